#pragma once
// Byte-oriented text helpers: numbers to text, splitting, trimming, case
// folding, character tests and name/value lookups. Bytes from 0x80 up are
// never white space, letters or digits.
// Threading: every function is reentrant and shares no state.

#include "runtime/text/uniString.h"

#include <cstddef>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// Text of a number in a standard stream's default format: decimal integers,
// floating point as printf's %g (6 significant digits).
template <typename T> std::string tos(const T& value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

// A name/value list in insertion order; duplicates allowed.
using nameValuePair = std::pair<uniString::utf8, uniString::utf8>;
using nameValueList = std::vector<nameValuePair>;

bool isSpaceChar(char c);
bool isAsciiSpace(char c);
bool isAlphaChar(char c);
char toLowerChar(char c);
bool isDigitChar(char c);
// 0 to 15 for a hexadecimal digit of either case, -1 for any other byte.
int hexDigitValue(char c);

struct isSpaceCharPredicate
{
    bool operator()(char c) const { return isSpaceChar(c); }
};

template <typename Iterator> bool allDigits(Iterator begin, Iterator end)
{
    for (; begin != end; ++begin)
        if (!isDigitChar(static_cast<char>(*begin)))
            return false;
    return true;
}

// The maximal runs of units for which the predicate is false; empty pieces
// never appear.
template <typename Text, typename Predicate>
std::vector<Text> tokenizeIf(const Text& text, Predicate isSeparator)
{
    std::vector<Text> pieces;
    Text current;
    for (auto unit : text)
    {
        if (!isSeparator(unit))
        {
            current.push_back(unit);
            continue;
        }
        if (!current.empty())
            pieces.push_back(std::move(current));
        current = Text();
    }
    if (!current.empty())
        pieces.push_back(std::move(current));
    return pieces;
}

template <typename Text> std::vector<Text> tokenize(const Text& text, typename Text::value_type separator)
{
    return tokenizeIf(text, [separator](typename Text::value_type unit) { return unit == separator; });
}

// Copy of text without the leading (stripFront) and/or trailing (stripBack)
// characters for which the predicate holds.
template <typename Predicate>
std::string stripChars(const std::string& text, Predicate strip, bool stripFront, bool stripBack)
{
    std::size_t first = 0;
    std::size_t last = text.size();
    if (stripFront)
        while (first < last && strip(text[first]))
            ++first;
    if (stripBack)
        while (last > first && strip(text[last - 1]))
            --last;
    return text.substr(first, last - first);
}

template <typename Predicate>
std::string stripCharsForwarder(const std::string& text, Predicate strip, bool stripFront, bool stripBack)
{
    return stripChars(text, strip, stripFront, stripBack);
}

std::string stripWhitespace(const std::string& text);
uniString::utf8 stripWhitespace(const uniString::utf8& text);
std::string stripWhitespace(const char* text);
std::string toLower(const std::string& text);
uniString::utf8 toLower(const uniString::utf8& text);
std::string toLower(const char* text);

// 0 for a null pointer.
std::size_t safeStrlen(const char* text);

// First pair whose name equals key byte for byte, or the end of the list.
nameValueList::const_iterator mapFind(const nameValueList& list, const uniString::utf8& key);
nameValueList::iterator mapFind(nameValueList& list, const uniString::utf8& key);
uniString::utf8 mapEntryKey(const nameValuePair& entry);
uniString::utf8 mapEntryValue(const nameValuePair& entry);

// The line end of every line-oriented writer.
const std::string& eol();
