/*
 * Walks the text one UTF-8 sequence at a time, turns each into its shown form and adds it until
 * the next would not fit. Short text of plain ASCII skips the walk and is returned as it is. The
 * two public functions differ only in whether line feeds and tabs stay.
 */
#include "runtime/text/logSafeText.h"

#include "runtime/text/utf8Check.h"

#include <cstdio>

namespace
{

std::string byteEscape(unsigned char byte)
{
    if (byte == '\r')
    {
        return "\\r";
    }
    if (byte == '\n')
    {
        return "\\n";
    }
    // Room for the backslash, the x, two hexadecimal digits and the closing zero.
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
    return escaped;
}

// The shown form of the well-formed sequence of `length` bytes at text[i].
std::string shownSequence(const std::string& text, std::size_t i, std::size_t length, bool keepLineBreaks)
{
    const auto first = static_cast<unsigned char>(text[i]);
    if (length == 1)
    {
        // A carriage return is escaped even when line breaks are kept, since a terminal would go
        // back and write over the line.
        const bool kept = keepLineBreaks && (first == '\n' || first == '\t');
        return (first < 0x20 || first == 0x7F) && !kept ? byteEscape(first) : std::string(1, text[i]);
    }
    // U+0080 to U+009F: C2 80 to C2 9F.
    const auto second = static_cast<unsigned char>(text[i + 1]);
    if (length == 2 && first == 0xC2 && second < 0xA0)
    {
        char escaped[7];
        std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(second));
        return escaped;
    }
    return text.substr(i, length);
}

// Decides whether shownText may take its short way. Bytes from 0x80 up answer false even in
// well-formed text, because only the walk checks sequences.
bool plainAscii(const std::string& text, bool keepLineBreaks)
{
    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        const bool kept = keepLineBreaks && (byte == '\n' || byte == '\t');
        if ((byte < 0x20 || byte >= 0x7F) && !kept)
        {
            return false;
        }
    }
    return true;
}

std::string shownText(const std::string& text, std::size_t longest, bool keepLineBreaks)
{
    if (text.size() <= longest && plainAscii(text, keepLineBreaks))
    {
        return text;
    }
    std::string out;
    out.reserve(text.size() < longest ? text.size() : longest);
    std::size_t i = 0;
    while (i < text.size())
    {
        const std::size_t length = wellFormedUTF8Length(text, i);
        const std::string piece =
            length == 0 ? byteEscape(static_cast<unsigned char>(text[i]))
                        : shownSequence(text, i, length, keepLineBreaks);
        // A piece goes in whole or not at all, so neither a character nor an escape is split. The
        // dots come on top of the limit: with longest 256 the result can have 259 bytes.
        if (out.size() + piece.size() > longest)
        {
            return out + "...";
        }
        out += piece;
        // An ill-formed byte is passed alone, so that a good sequence starting right after it is
        // still recognised.
        i += length == 0 ? 1 : length;
    }
    return out;
}

} // namespace

std::string logSafeText(const std::string& text, std::size_t longest)
{
    return shownText(text, longest, false);
}

std::string logSafeMessage(const std::string& text, std::size_t longest)
{
    return shownText(text, longest, true);
}
