/*
 * Maps the ordered texts of a frame onto named record fields, and those fields onto XML elements
 * and attributes. The fromStringList overloads differ mainly in the order of the targets they pass
 * to takeFields, and that order is the field order of the frame. The XML side decides per type
 * whether an empty record still yields an element.
 */
#include "metadata/model/id3v2Values.h"

#include "metadata/model/xmlElements.h"
#include "runtime/text/stringUtil.h"

namespace ID3V2
{

namespace
{

// Copies the texts into the given fields as far as the list reaches.
void takeFields(const fieldList& fields, std::initializer_list<uniString::utf8*> targets)
{
    // The shorter of the two lists ends the copying: surplus texts are ignored, and targets not
    // reached keep what they held.
    std::size_t position = 0;
    for (uniString::utf8* target : targets)
    {
        if (position >= fields.size())
            break;
        *target = fields[position++];
    }
}

} // namespace

void fromStringList(const fieldList& fields, comment_t& value)
{
    // With only two texts the second would land in description and leave text empty, so a short
    // list is refused as a whole.
    if (fields.size() >= 3)
        takeFields(fields, {&value.language, &value.description, &value.text});
}

void fromStringList(const fieldList& fields, unsyncLyrics_t& value)
{
    if (fields.size() >= 3)
        takeFields(fields, {&value.language, &value.description, &value.text});
}

void fromStringList(const fieldList& fields, userUrl_t& value)
{
    takeFields(fields, {&value.description, &value.url});
}

void fromStringList(const fieldList& fields, userText_t& value)
{
    takeFields(fields, {&value.description, &value.value});
}

void fromStringList(const fieldList& fields, popularimeter_t& value)
{
    takeFields(fields, {&value.email, &value.rating, &value.counter});
}

void fromStringList(const fieldList& fields, picture_t& value)
{
    takeFields(fields, {&value.mime, &value.pictureType, &value.description, &value.data});
}

void fromStringList(const fieldList& fields, mcdi_t& value)
{
    takeFields(fields, {&value.data});
}

void fromStringList(const fieldList& fields, ufid_t& value)
{
    takeFields(fields, {&value.owner, &value.identifier});
}

void fromStringList(const fieldList& fields, part_t& value)
{
    if (fields.empty())
        return;
    // "3/12" gives part 3 and total 12, while "3" leaves total as it was. The pieces are copied,
    // so nothing refers to the token list afterwards.
    takeFields(tokenize(fields[0], static_cast<unsigned char>('/')), {&value.part, &value.total});
}

void fromStringList(const fieldList& fields, geob_t& value)
{
    // The filename comes before the description here; swapping the targets would still compile, as
    // all of them are plain texts.
    takeFields(fields, {&value.mime, &value.filename, &value.description, &value.object});
}

void fromStringList(const fieldList& fields, priv_t& value)
{
    takeFields(fields, {&value.owner, &value.data});
}

// Keeps every text, so a frame without a record type loses nothing.
void fromStringList(const fieldList& fields, fieldList& value)
{
    value = fields;
}

// As a non-template this overload wins over the toString template in metaValue.h, which would call
// a member that a vector does not have.
uniString::utf8 toString(const fieldList& value)
{
    return value.empty() ? uniString::utf8() : value.front();
}

uniString::utf8 comment_t::toXMLBody(const uniString::utf8& name) const
{
    // There is no test for emptiness, so a comment without text still yields an element, unlike
    // lyrics.
    return xmlElements::element(name, text, {{"language", language}, {"id", description}});
}

uniString::utf8 userUrl_t::toXMLBody(const uniString::utf8& name) const
{
    // A description alone is enough for an element here, whereas user text needs its value.
    if (description.empty() && url.empty())
        return {};
    return xmlElements::element(name, url, {{"id", description}});
}

uniString::utf8 userText_t::toXMLBody(const uniString::utf8& name) const
{
    if (value.empty())
        return {};
    return xmlElements::element(name, value, {{"id", description}});
}

uniString::utf8 popularimeter_t::toXMLBody(const uniString::utf8& name) const
{
    // One filled field is enough; the element then holds all three children, including the empty
    // ones.
    if (email.empty() && rating.empty() && counter.empty())
        return {};
    return xmlElements::elementWithMarkup(name, xmlElements::element("email", email) +
                                                    xmlElements::element("rating", rating) +
                                                    xmlElements::element("counter", counter));
}

uniString::utf8 unsyncLyrics_t::toXMLBody(const uniString::utf8& name) const
{
    if (text.empty())
        return {};
    return xmlElements::element(name, text, {{"language", language}, {"id", description}});
}

uniString::utf8 picture_t::toXMLBody(const uniString::utf8& name) const
{
    return xmlElements::element(name, data, {{"mime", mime}, {"id", description}, {"type", pictureType}});
}

uniString::utf8 mcdi_t::toXMLBody(const uniString::utf8& name) const
{
    return xmlElements::element(name, data);
}

uniString::utf8 ufid_t::toXMLBody(const uniString::utf8& name) const
{
    return xmlElements::element(name, identifier, {{"id", owner}});
}

uniString::utf8 part_t::toXMLBody(const uniString::utf8& name) const
{
    return xmlElements::element(name, part, {{"total", total}});
}

uniString::utf8 geob_t::toXMLBody(const uniString::utf8& name) const
{
    // The description travels as "id", as in the other records that have one.
    return xmlElements::element(name, object, {{"mime", mime}, {"id", description}, {"filename", filename}});
}

uniString::utf8 priv_t::toXMLBody(const uniString::utf8& name) const
{
    return xmlElements::element(name, data, {{"id", owner}});
}

uniString::utf8 toXMLBody(const fieldList& value, const uniString::utf8& name)
{
    // An empty list gives an empty body, but an empty text inside the list still gets its element.
    uniString::utf8 body;
    for (const uniString::utf8& text : value)
        body += xmlElements::element(name, text);
    return body;
}

} // namespace ID3V2
