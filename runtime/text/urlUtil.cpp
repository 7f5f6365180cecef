/*
 * Turns URL parts into percent-encoded text and reads encoded text back, byte by byte. On the way
 * out, buildURL joins the parts; user information, path and query go through escapeBytes with a
 * character set for each, while scheme, host and port are copied as given. On the way in,
 * parseQueryString cuts at "&", then parseQueryPair at the first "=", and only then does
 * unescapeLenient decode the pieces, so an encoded "%26" stays data. The sets are function-local
 * statics built on first use, so a set combined from others finds them ready.
 */
#include "runtime/text/urlUtil.h"

#include <cstdio>
#include <stdexcept>

namespace urlUtil
{

namespace
{

// The terminating zero ends the list, so byte 0 cannot be made a member here.
charClass classOf(const char* members)
{
    charClass result;
    // Without the cast, a byte from 0x80 up could be a negative char and turn into an index
    // outside the set.
    for (; *members != 0; ++members)
        result.set(static_cast<unsigned char>(*members));
    return result;
}

// Set by number because byte 0 cannot stand in a classOf list.
charClass controlBytes()
{
    charClass result;
    for (int b = 0; b < 0x20; ++b)
        result.set(b);
    result.set(0x7F);
    return result;
}

template <typename Text> std::string escapeBytes(const Text& text, const charClass& members, escapeRule rule)
{
    std::string result;
    result.reserve(text.size());
    const bool encodeMembers = rule == escapeRule::encodeMembers;
    for (auto unit : text)
    {
        const auto byte = static_cast<unsigned char>(unit);
        // A byte is encoded when its membership agrees with the rule: members under encodeMembers,
        // non-members under keepMembers.
        if (members.test(byte) == encodeMembers)
            result += percentEncode(byte);
        else
            result += static_cast<char>(byte);
    }
    return result;
}

} // namespace

const charClass& unsafeChars()
{
    static const charClass members = classOf(" <>#%\"{}|\\^[]`");
    return members;
}

const charClass& reservedChars()
{
    static const charClass members = classOf(";/?:@&=+$,");
    return members;
}

const charClass& unsafeOrReservedChars()
{
    static const charClass members = unsafeChars() | reservedChars();
    return members;
}

const charClass& markChars()
{
    static const charClass members = classOf("-_.!~*'()");
    return members;
}

const charClass& digitChars()
{
    static const charClass members = classOf("0123456789");
    return members;
}

const charClass& lowerChars()
{
    static const charClass members = classOf("abcdefghijklmnopqrstuvwxyz");
    return members;
}

const charClass& upperChars()
{
    static const charClass members = classOf("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    return members;
}

const charClass& letterChars()
{
    static const charClass members = lowerChars() | upperChars();
    return members;
}

const charClass& letterOrDigitChars()
{
    static const charClass members = letterChars() | digitChars();
    return members;
}

const charClass& unreservedChars()
{
    static const charClass members = letterOrDigitChars() | markChars();
    return members;
}

const charClass& strictUnreservedChars()
{
    static const charClass members = letterOrDigitChars() | classOf("-_.~");
    return members;
}

std::string percentEncode(unsigned char byte)
{
    // Room for "%", two digits and the terminating zero; byte 0x0A gives "%0A".
    char text[4];
    std::snprintf(text, sizeof text, "%%%02X", byte);
    return text;
}

std::string escapeWithSet(const uniString::utf8& text, const charClass& members, escapeRule rule)
{
    return escapeBytes(text, members, rule);
}

std::string escapeWithSet(const std::string& text, const charClass& members, escapeRule rule)
{
    return escapeBytes(text, members, rule);
}

std::string escape(const uniString::utf8& text)
{
    return escapeWithSet(text, strictUnreservedChars(), escapeRule::keepMembers);
}

// "%" is itself in the encoded set, so text that is already escaped is escaped once more: "%20"
// becomes "%2520".
std::string escapeReserved(const std::string& text)
{
    static const charClass encoded = unsafeOrReservedChars() | controlBytes();
    return escapeWithSet(text, encoded, escapeRule::encodeMembers);
}

// An empty value drops the "=" as well, so the queries "a" and "a=" both come out as "a" after
// parsing and rebuilding.
std::string nameValue(const queryParameter& item)
{
    std::string result = escapeReserved(item.first.toStdString());
    if (!item.second.empty())
    {
        result += '=';
        result += escapeReserved(item.second.toStdString());
    }
    return result;
}

std::string joinQuery(const queryList& query)
{
    std::string result;
    bool first = true;
    for (const auto& item : query)
    {
        if (!first)
            result += "&";
        result += nameValue(item);
        first = false;
    }
    return result;
}

std::string pathAndQuery(const urlParts& url)
{
    // "/" stays, so the path keeps its segments, while "?" and "#" are encoded and cannot end the
    // path early.
    const charClass pathChars = unreservedChars() | classOf("/;:@&=+$,");
    std::string result = escapeWithSet(url.path, pathChars, escapeRule::keepMembers);
    if (!url.query.empty())
    {
        result += '?';
        result += joinQuery(url.query);
    }
    return result;
}

std::string userInfo(const urlParts& url)
{
    std::string result;
    if (!url.userInformation.empty())
    {
        // ":" is kept because it parts name from password; "@" is encoded as "%40", so the "@"
        // appended here is the one that ends the user information.
        const charClass userChars = unreservedChars() | classOf(";:&=+$,");
        result = escapeWithSet(url.userInformation, userChars, escapeRule::keepMembers) + "@";
    }
    result += url.host.toStdString();
    if (!url.port.empty())
        result += ":" + url.port;
    return result;
}

std::string buildURL(const urlParts& url)
{
    return url.scheme + "://" + userInfo(url) + pathAndQuery(url);
}

std::string unescape(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (c == '+')
        {
            result += ' ';
            continue;
        }
        if (c != '%')
        {
            result += c;
            continue;
        }
        int value = 0;
        for (int digit = 0; digit < 2; ++digit)
        {
            // The index moves on before each digit, so the loop's own step then passes the last
            // digit. "a%4" runs out at index 3 and reports position 3, the text's size.
            if (++i >= text.size())
                throw std::runtime_error("Bad data encoding. Incomplete escape sequence at position " +
                                         std::to_string(text.size()));
            const int nibble = hexDigitValue(text[i]);
            if (nibble < 0)
                throw std::runtime_error("Bad data encoding. Expected hex digit at position " +
                                         std::to_string(i));
            // The first digit is the high one: "%4A" gives 4, then 4 * 16 + 10 = 74.
            value = value * 16 + nibble;
        }
        result += static_cast<char>(value);
    }
    return result;
}

// An escape under way is collected in pending, from its "%" until it has two digits or breaks;
// while pending is empty, bytes are copied directly.
uniString::utf8 unescapeLenient(const std::string& text)
{
    uniString::utf8 result;
    std::string pending;
    for (char c : text)
    {
        if (pending.empty())
        {
            if (c == '%')
                pending += c;
            else
                result += static_cast<unsigned char>(c);
            continue;
        }
        // A broken escape is given back unchanged together with the byte that broke it: "%4x"
        // stays "%4x".
        if (hexDigitValue(c) < 0)
        {
            result += pending;
            result += static_cast<unsigned char>(c);
            pending.clear();
            continue;
        }
        pending += c;
        if (pending.size() == 3)
        {
            result += static_cast<unsigned char>(hexDigitValue(pending[1]) * 16 + hexDigitValue(pending[2]));
            pending.clear();
        }
    }
    // An escape cut short by the end of the text is copied as it stands.
    result += pending;
    return result;
}

queryParameter parseQueryPair(const std::string& item)
{
    // Only the first "=" separates, so "a=b=c" gives the name "a" and the value "b=c".
    const auto equalsSign = item.find('=');
    if (equalsSign == std::string::npos)
        return {unescapeLenient(item), uniString::utf8()};
    return {unescapeLenient(item.substr(0, equalsSign)), unescapeLenient(item.substr(equalsSign + 1))};
}

// Replaces the former content of query. An empty item between two "&" gives a pair of empty
// strings, but a trailing "&" adds nothing: "a=1&&b&" gives three pairs, the second one empty.
void parseQueryString(const std::string& text, queryList& query)
{
    query.clear();
    std::size_t start = 0;
    while (start < text.size())
    {
        const auto ampersand = text.find('&', start);
        // Without a further "&", the count is still larger than what is left, and substr stops at
        // the end of the text.
        query.push_back(parseQueryPair(text.substr(start, ampersand - start)));
        if (ampersand == std::string::npos)
            break;
        start = ampersand + 1;
    }
}

void parseQueryString(queryList& query, const std::string& text)
{
    parseQueryString(text, query);
}

queryList parseQueryString(const std::string& text)
{
    queryList query;
    parseQueryString(text, query);
    return query;
}

} // namespace urlUtil
