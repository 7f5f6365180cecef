#pragma once
// The date and time of "TDRC" and "TDOR": year of four digits, the other
// parts of one or two digits, each possibly empty.
// Threading: a plain value; every function is reentrant.

#include "metadata/model/id3v2Values.h"

namespace ID3V2
{

struct timestamp_t
{
    uniString::utf8 year;
    uniString::utf8 month;
    uniString::utf8 day;
    uniString::utf8 hour;
    uniString::utf8 minute;
    uniString::utf8 second;

    // 2011-07-29T21:05:09, stopping before the first empty part.
    uniString::utf8 toString() const;
    uniString::utf8 toXMLBody(const uniString::utf8& name) const;
};

// Parses the first text as YYYY-MM-DDTHH:MM:SS or a leading piece of it;
// throws std::runtime_error naming the part that is wrong.
void fromStringList(const fieldList& fields, timestamp_t& value);

} // namespace ID3V2
