#pragma once
// Percent-encoding: character classes, escapers, query and URL builders,
// and the strict and lenient decoders. Everything works byte by byte.
// Threading: reentrant; the character classes are read-only after start-up.

#include "runtime/text/stringUtil.h"
#include "runtime/text/uniString.h"

#include <bitset>
#include <string>
#include <vector>

namespace urlUtil
{

// A set of single bytes.
using charClass = std::bitset<256>;

const charClass& unsafeChars();
const charClass& reservedChars();
const charClass& unsafeOrReservedChars();
const charClass& markChars();
const charClass& digitChars();
const charClass& lowerChars();
const charClass& upperChars();
const charClass& letterChars();
const charClass& letterOrDigitChars();
// Letters, digits and mark (RFC 2396).
const charClass& unreservedChars();
// Letters, digits and "-_.~" (RFC 3986).
const charClass& strictUnreservedChars();

// Name, then value.
using queryParameter = nameValuePair;
using queryList = std::vector<queryParameter>;

struct urlParts
{
    std::string scheme;
    uniString::utf8 host;
    std::string port;
    // May hold name:password.
    uniString::utf8 userInformation;
    uniString::utf8 path;
    queryList query;
};

enum class escapeRule
{
    keepMembers,
    encodeMembers,
};

// "%" and two upper-case hexadecimal digits.
std::string percentEncode(unsigned char byte);

std::string escapeWithSet(const uniString::utf8& text, const charClass& members, escapeRule rule);
std::string escapeWithSet(const std::string& text, const charClass& members, escapeRule rule);

// Keeps strict-unreserved bytes, encodes everything else.
std::string escape(const uniString::utf8& text);
// Encodes unsafe and reserved characters and control bytes (so a CR/LF
// cannot split a request line); copies the rest, bytes from 0x80 up included.
std::string escapeReserved(const std::string& text);

std::string nameValue(const queryParameter& item);
std::string joinQuery(const queryList& query);
std::string pathAndQuery(const urlParts& url);
// The authority: escaped user information and "@", host, ":" and port.
std::string userInfo(const urlParts& url);
std::string buildURL(const urlParts& url);

// Strict form decoding ("+" is a space); throws std::runtime_error on a bad
// or incomplete escape.
std::string unescape(const std::string& text);
// Decodes what it can and copies the rest; "+" stays "+". Never fails.
uniString::utf8 unescapeLenient(const std::string& text);

queryParameter parseQueryPair(const std::string& item);
void parseQueryString(const std::string& text, queryList& query);
void parseQueryString(queryList& query, const std::string& text);
queryList parseQueryString(const std::string& text);

} // namespace urlUtil
