/*
 * Lets callers pass a possibly null pointer, such as the result of metadata::findValue, straight
 * to the virtual text and XML calls without testing it first.
 */
#include "metadata/model/metaValue.h"

uniString::utf8 metaValueText(const metadata::metaValue_base* value)
{
    return value == nullptr ? uniString::utf8() : value->toString();
}

uniString::utf8 metaValueXmlBody(const std::string& name, const metadata::metaValue_base* value)
{
    return value == nullptr ? uniString::utf8() : value->toXMLBody(name);
}

uniString::utf8 metaValueXml(const std::string& name, const metadata::metaValue_base* value)
{
    return value == nullptr ? uniString::utf8() : value->toXML(name);
}
