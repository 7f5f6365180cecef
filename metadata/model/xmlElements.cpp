/*
 * Assembles XML elements by joining strings. Both element builders get their opening tag from
 * startTag and differ in whether the content is escaped, so callers choose by what they hold:
 * plain text or finished markup.
 */
#include "metadata/model/xmlElements.h"

namespace xmlElements
{

namespace
{

// Escapes attribute values but not names, which must therefore already be valid XML names.
uniString::utf8 startTag(const uniString::utf8& name, std::initializer_list<attribute> attributes)
{
    uniString::utf8 tag = openBracket() + name;
    for (const attribute& a : attributes)
    {
        if (a.value.empty())
            continue;
        tag += " ";
        tag += a.name;
        tag += "=\"";
        tag += uniString::escapeXML(a.value);
        tag += "\"";
    }
    tag += closeBracket();
    return tag;
}

} // namespace

const uniString::utf8& openBracket()
{
    // Built on first use, so that it is ready even for a caller that runs during static
    // initialisation.
    static const uniString::utf8 text("<");
    return text;
}

const uniString::utf8& closeBracket()
{
    static const uniString::utf8 text(">");
    return text;
}

const uniString::utf8& endBracket()
{
    static const uniString::utf8 text("</");
    return text;
}

uniString::utf8 element(const uniString::utf8& name, const uniString::utf8& content,
                        std::initializer_list<attribute> attributes)
{
    return startTag(name, attributes) + uniString::escapeXML(content) + endBracket() + name + closeBracket();
}

uniString::utf8 elementWithMarkup(const uniString::utf8& name, const uniString::utf8& markup)
{
    return startTag(name, {}) + markup + endBracket() + name + closeBracket();
}

} // namespace xmlElements
