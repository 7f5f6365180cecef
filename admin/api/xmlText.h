#pragma once
// The text pieces of the XML API's replies: the declaration line, the two
// escapes and the one-element writer. Threading: reentrant.

#include "runtime/text/stringUtil.h"
#include "runtime/text/uniString.h"

#include <string>
#include <type_traits>

// "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
const std::string& xmlDeclaration();

// "1" or "0".
std::string boolToString(bool value);

// The five entities, plus "&#N;" for control bytes (tab, line feed and
// carriage return stay) and for every byte from 0x80 up.
std::string xmlEscapeCString(const char* text);
std::string xmlEscapeCString(const std::string& text);
// The five entities only; every other byte is copied.
std::string xmlEscapeToStdString(const uniString::utf8& text);

// The text with every byte that does not belong to well-formed UTF-8, and
// every control byte XML forbids (all below 0x20 but tab, line feed and
// carriage return, and 0x7F), replaced by U+FFFD, so that a reply declared
// UTF-8 parses whatever a request or a stored text held.
std::string validXmlText(const std::string& text);

// "<name>" + the value's text + "</name>": bools as boolToString, numbers as
// tos, C texts through xmlEscapeCString, utf8 through xmlEscapeToStdString.
// The name is written as given, so it must be one of the program's own.
template <typename T> std::string xmlTag(const std::string& name, const T& value)
{
    std::string text;
    if constexpr (std::is_same_v<T, bool>)
    {
        text = boolToString(value);
    }
    else if constexpr (std::is_arithmetic_v<T>)
    {
        text = tos(value);
    }
    else if constexpr (std::is_same_v<T, uniString::utf8>)
    {
        text = xmlEscapeToStdString(value);
    }
    else
    {
        text = xmlEscapeCString(value);
    }
    return "<" + name + ">" + text + "</" + name + ">";
}
