/*
 * The fixed XML declaration line and the conversions to XML text: a flag becomes 1 or 0, and the
 * escape functions return what xmlEscape or uniString's escapeXML makes of their text.
 */
#include "admin/xmlText.h"

#include "runtime/stringUtil.h"
#include "runtime/xmlEscape.h"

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
