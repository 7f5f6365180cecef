#pragma once
// The record types of the ID3v2 frames that carry more than one text. Each
// is filled from a frame's field list and shown as one display text; raw
// bytes travel as base64 text and numbers as decimal text.
// Threading: plain values; every function is reentrant.

#include "runtime/text/uniString.h"

#include <vector>

namespace ID3V2
{

// The ordered texts of one frame.
using fieldList = std::vector<uniString::utf8>;

struct comment_t
{
    uniString::utf8 language;
    uniString::utf8 description;
    uniString::utf8 text;

    uniString::utf8 toString() const { return text; }
    uniString::utf8 toXMLBody(const uniString::utf8& name) const;
};

struct userUrl_t
{
    uniString::utf8 description;
    uniString::utf8 url;

    uniString::utf8 toString() const { return url; }
    uniString::utf8 toXMLBody(const uniString::utf8& name) const;
};

struct userText_t
{
    uniString::utf8 description;
    uniString::utf8 value;

    uniString::utf8 toString() const { return value; }
    uniString::utf8 toXMLBody(const uniString::utf8& name) const;
};

struct popularimeter_t
{
    uniString::utf8 email;
    uniString::utf8 rating;
    uniString::utf8 counter;

    uniString::utf8 toString() const { return rating; }
    uniString::utf8 toXMLBody(const uniString::utf8& name) const;
};

struct unsyncLyrics_t
{
    uniString::utf8 language;
    uniString::utf8 description;
    uniString::utf8 text;

    uniString::utf8 toString() const { return text; }
    uniString::utf8 toXMLBody(const uniString::utf8& name) const;
};

struct picture_t
{
    uniString::utf8 mime;
    uniString::utf8 pictureType;
    uniString::utf8 description;
    uniString::utf8 data;

    uniString::utf8 toString() const { return data; }
    uniString::utf8 toXMLBody(const uniString::utf8& name) const;
};

struct mcdi_t
{
    uniString::utf8 data;

    uniString::utf8 toString() const { return data; }
    uniString::utf8 toXMLBody(const uniString::utf8& name) const;
};

struct ufid_t
{
    uniString::utf8 owner;
    uniString::utf8 identifier;

    uniString::utf8 toString() const { return identifier; }
    uniString::utf8 toXMLBody(const uniString::utf8& name) const;
};

// Track or disc number with its optional total.
struct part_t
{
    uniString::utf8 part;
    uniString::utf8 total;

    uniString::utf8 toString() const { return part; }
    uniString::utf8 toXMLBody(const uniString::utf8& name) const;
};

struct geob_t
{
    uniString::utf8 mime;
    uniString::utf8 filename;
    uniString::utf8 description;
    uniString::utf8 object;

    uniString::utf8 toString() const { return object; }
    uniString::utf8 toXMLBody(const uniString::utf8& name) const;
};

struct priv_t
{
    uniString::utf8 owner;
    uniString::utf8 data;

    uniString::utf8 toString() const { return data; }
    uniString::utf8 toXMLBody(const uniString::utf8& name) const;
};

// Comments and lyrics need all three texts; shorter lists fill nothing.
void fromStringList(const fieldList& fields, comment_t& value);
void fromStringList(const fieldList& fields, unsyncLyrics_t& value);
// The others take what the list reaches; missing fields stay empty.
void fromStringList(const fieldList& fields, userUrl_t& value);
void fromStringList(const fieldList& fields, userText_t& value);
void fromStringList(const fieldList& fields, popularimeter_t& value);
void fromStringList(const fieldList& fields, picture_t& value);
void fromStringList(const fieldList& fields, mcdi_t& value);
void fromStringList(const fieldList& fields, ufid_t& value);
// The first text split at "/", empty pieces dropped: part, then total.
void fromStringList(const fieldList& fields, part_t& value);
void fromStringList(const fieldList& fields, geob_t& value);
void fromStringList(const fieldList& fields, priv_t& value);

// The value type of every frame without a record of its own: the texts.
void fromStringList(const fieldList& fields, fieldList& value);
// The first text; empty for an empty list.
uniString::utf8 toString(const fieldList& value);
// One name element per text.
uniString::utf8 toXMLBody(const fieldList& value, const uniString::utf8& name);

} // namespace ID3V2
