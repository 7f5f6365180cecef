#pragma once
// The display title of a track: the option displaymetadatapattern expanded
// with the track's fields. "%R" artist, "%A" album, "%N" title, "%Y" year,
// "%G" genre, "%g" the station genre, "%t" the stream title, "%u" the stream
// URL, "%%" a percent sign; "[...]" is left out when the substitution before
// it (or the lack of any) gave an empty text.
// Threading: reentrant; the option reads take the configuration's own lock.

#include "runtime/text/uniString.h"

struct displayFields
{
    uniString::utf8 artist;
    uniString::utf8 album;
    uniString::utf8 title;
    uniString::utf8 year;
    uniString::utf8 genre;
    // The station-wide texts behind %g, %t and %u.
    uniString::utf8 stationGenre;
    uniString::utf8 streamTitle;
    uniString::utf8 streamUrl;
};

uniString::utf8 expandDisplayPattern(const uniString::utf8& pattern, const displayFields& fields);

// With the pattern and station texts of the configuration.
uniString::utf8 expandDisplayMetadataPattern(const uniString::utf8& artist, const uniString::utf8& album,
                                             const uniString::utf8& title, const uniString::utf8& year,
                                             const uniString::utf8& genre);
