/*
 * Expands a display pattern into a track's title in one left-to-right pass. The
 * configuration-backed function gathers track and station texts into a displayFields and passes
 * them to the general one, which looks up each percent code through substitution(). One flag,
 * whether the latest substitution was empty, decides if a bracketed part is kept.
 */
#include "broadcast/calyxtone/displayMetadataPattern.h"

#include "config/access/config.h"

namespace
{
const uniString::utf8* substitution(unsigned char code, const displayFields& fields)
{
    switch (code)
    {
    case 'R':
        return &fields.artist;
    case 'A':
        return &fields.album;
    case 'N':
        return &fields.title;
    case 'Y':
        return &fields.year;
    case 'G':
        return &fields.genre;
    case 'g':
        return &fields.stationGenre;
    case 't':
        return &fields.streamTitle;
    case 'u':
        return &fields.streamUrl;
    default:
        return nullptr;
    }
}
} // namespace

uniString::utf8 expandDisplayPattern(const uniString::utf8& pattern, const displayFields& fields)
{
    uniString::utf8 out;
    // For "%R[ - ]%N" with title "Song", an empty artist gives "Song" and artist "Band" gives
    // "Band - Song"; literal characters leave the flag alone.
    bool lastEmpty = true; // nothing substituted yet counts as empty
    for (std::size_t i = 0; i < pattern.size(); ++i)
    {
        const unsigned char c = pattern[i];
        if (c == '%')
        {
            if (++i == pattern.size())
            {
                break;
            }
            const unsigned char code = pattern[i];
            if (const uniString::utf8* text = substitution(code, fields))
            {
                out += *text;
                lastEmpty = text->empty();
            }
            else
            {
                // An unknown code yields its own character, so "%[" writes a bracket without
                // opening a group.
                out += code;
            }
        }
        else if (c == '[')
        {
            if (lastEmpty)
            {
                // The first "]" ends the skip, so groups do not nest; without one, the rest of the
                // pattern is dropped.
                const std::size_t close = pattern.find(static_cast<unsigned char>(']'), i + 1);
                if (close == uniString::utf8::npos)
                {
                    break;
                }
                i = close;
            }
        }
        else if (c != ']')
        {
            out += c;
        }
    }
    return out;
}

uniString::utf8 expandDisplayMetadataPattern(const uniString::utf8& artist, const uniString::utf8& album,
                                             const uniString::utf8& title, const uniString::utf8& year,
                                             const uniString::utf8& genre)
{
    // Filled by position: the order must match displayFields, whose members share one type, so the
    // compiler would accept a swap.
    const displayFields fields{
        artist, album, title, year, genre, gConfig.genre(), gConfig.streamtitle(), gConfig.streamurl()};
    return expandDisplayPattern(gConfig.displaymetadatapattern(), fields);
}
