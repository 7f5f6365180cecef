/*
 * Turns values into text for XML replies. The escapes make a single value fit inside an element,
 * while validXmlText works on bytes and leaves markup alone, so it can also run over text that
 * already holds tags.
 */
#include "admin/api/xmlText.h"

#include "runtime/text/stringUtil.h"
#include "runtime/text/utf8Check.h"
#include "runtime/text/xmlEscape.h"

const std::string& xmlDeclaration()
{
    static const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";
    return declaration;
}

std::string boolToString(bool value)
{
    return value ? "1" : "0";
}

std::string xmlEscapeCString(const char* text)
{
    return xmlEscape(std::string(text, safeStrlen(text)), false);
}

std::string xmlEscapeCString(const std::string& text)
{
    return xmlEscape(text, false);
}

std::string xmlEscapeToStdString(const uniString::utf8& text)
{
    return uniString::escapeXML(text).toStdString();
}

namespace
{

bool allowedControl(unsigned char c)
{
    return c == '\t' || c == '\n' || c == '\r';
}

} // namespace

std::string validXmlText(const std::string& text)
{
    static const std::string replacement = "\xEF\xBF\xBD";
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size();)
    {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t length = wellFormedUTF8Length(text, i);
        // A length of 0 marks a byte that starts no well-formed sequence. Just that one byte is
        // replaced and the scan resumes at the next, so two stray bytes 0x80 0x80 become two
        // replacement characters, six bytes in all.
        if (length == 0 || (c < 0x20 && !allowedControl(c)) || c == 0x7F)
        {
            result += replacement;
            ++i;
            continue;
        }
        result.append(text, i, length);
        i += length;
    }
    return result;
}
