/*
 * Tests, folds, trims and looks up text byte by byte. The character tests compare with ASCII
 * ranges themselves, so their answers do not depend on the C locale. The overloads for C strings
 * and uniString::utf8 convert their input and end in the std::string version, which is the one
 * place to change the behaviour.
 */
#include "runtime/text/stringUtil.h"

#include <algorithm>
#include <cstring>

bool isSpaceChar(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isAsciiSpace(char c)
{
    return isSpaceChar(c);
}

bool isAlphaChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char toLowerChar(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isDigitChar(char c)
{
    // Characters below '0' wrap round to large values, so one comparison checks both ends: '/'
    // gives 255, '9' gives 9 and ':' gives 10.
    return static_cast<unsigned char>(c - '0') < 10;
}

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string stripWhitespace(const std::string& text)
{
    // Only the ends are trimmed: " a b " gives "a b", and text of nothing but white space gives an
    // empty string.
    return stripChars(text, isSpaceCharPredicate(), true, true);
}

uniString::utf8 stripWhitespace(const uniString::utf8& text)
{
    return uniString::utf8(stripWhitespace(text.toStdString()));
}

std::string stripWhitespace(const char* text)
{
    // The pointer must not be null, because a std::string is built from it; the same holds for
    // toLower below.
    return stripWhitespace(std::string(text));
}

// Only A to Z change, so the bytes of multi-byte UTF-8 sequences stay as they are and the length
// is kept.
std::string toLower(const std::string& text)
{
    std::string result(text);
    for (char& c : result)
        if (isAlphaChar(c))
            c = toLowerChar(c);
    return result;
}

uniString::utf8 toLower(const uniString::utf8& text)
{
    return uniString::utf8(toLower(text.toStdString()));
}

std::string toLower(const char* text)
{
    return toLower(std::string(text));
}

std::size_t safeStrlen(const char* text)
{
    return text == nullptr ? 0 : std::strlen(text);
}

// A linear scan. The iterator points into the vector, so adding or removing entries may invalidate
// it.
nameValueList::const_iterator mapFind(const nameValueList& list, const uniString::utf8& key)
{
    return std::find_if(list.begin(), list.end(),
                        [&key](const nameValuePair& entry) { return entry.first == key; });
}

// The same search for callers that change the entry in place.
nameValueList::iterator mapFind(nameValueList& list, const uniString::utf8& key)
{
    return std::find_if(list.begin(), list.end(),
                        [&key](const nameValuePair& entry) { return entry.first == key; });
}

uniString::utf8 mapEntryKey(const nameValuePair& entry)
{
    // Returned as a copy, which stays usable after the list changes.
    return entry.first;
}

uniString::utf8 mapEntryValue(const nameValuePair& entry)
{
    return entry.second;
}

const std::string& eol()
{
    // Built at the first call; concurrent first calls wait until it is ready, and later ones get
    // the same object.
    static const std::string lineEnd("\n");
    return lineEnd;
}
