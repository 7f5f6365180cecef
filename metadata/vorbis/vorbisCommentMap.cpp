/*
 * Builds the fixed table from comment key to frame id and converter, and hands out one shared
 * instance. Different spellings lead to the same target, and a number and its total carry the same
 * frame id because they are stored as one value. Lookups compare keys exactly, so the caller has
 * to upper-case them first.
 */
#include "metadata/vorbis/vorbisCommentMap.h"

#include "metadata/model/frameIds.h"

namespace
{

vorbisCommentMap buildMap()
{
    using extras = vorbisCommentExtras;
    // These are member pointers, bound to no object; the reader applies them to the extras of the
    // file it is reading.
    const auto text = &extras::setText;
    const auto trackNumber = &extras::setTrackNumber;
    const auto trackTotal = &extras::setTrackTotal;
    const auto discNumber = &extras::setDiscNumber;
    const auto discTotal = &extras::setDiscTotal;
    // A new key has to be written in upper case and appear once, since the map keeps one row per
    // key.
    return {
        {"TITLE", {ID3V2::TIT2(), text}},
        {"VERSION", {ID3V2::TPE4(), text}},
        {"ALBUM", {ID3V2::TALB(), text}},
        {"TRACKNUMBER", {ID3V2::TRCK(), trackNumber}},
        {"TRACK", {ID3V2::TRCK(), trackNumber}},
        {"TOTALTRACKS", {ID3V2::TRCK(), trackTotal}},
        {"ARTIST", {ID3V2::TPE1(), text}},
        {"PERFORMER", {ID3V2::TPE2(), text}},
        {"COPYRIGHT", {ID3V2::TCOP(), text}},
        {"LICENSE", {ID3V2::TOWN(), text}},
        {"ORGANIZATION", {ID3V2::TPUB(), text}},
        {"ORGANISATION", {ID3V2::TPUB(), text}},
        {"GENRE", {ID3V2::TCON(), text}},
        {"DATE", {ID3V2::TYER(), text}},
        {"ISRC", {ID3V2::TSRC(), text}},
        {"ALBUMARTIST", {ID3V2::TPE2(), text}},
        {"ALBUM ARTIST", {ID3V2::TPE2(), text}},
        {"COMMENT", {ID3V2::COMM(), text}},
        {"COMPOSER", {ID3V2::TCOM(), text}},
        {"PUBLISHER", {ID3V2::TPUB(), text}},
        {"DISCNUMBER", {ID3V2::TPOS(), discNumber}},
        {"DISKNUMBER", {ID3V2::TPOS(), discNumber}},
        {"DISC", {ID3V2::TPOS(), discNumber}},
        {"DISK", {ID3V2::TPOS(), discNumber}},
        {"TOTALDISKS", {ID3V2::TPOS(), discTotal}},
        {"TOTALDISCS", {ID3V2::TPOS(), discTotal}},
        {"BAND", {ID3V2::TPE2(), text}},
        {"LYRICS", {ID3V2::USLT(), text}},
        {"CONDUCTOR", {ID3V2::TPE3(), text}},
        {"ENCODING SETTINGS", {ID3V2::TSSE(), text}},
        {"ENCODER SETTINGS", {ID3V2::TSSE(), text}},
        {"ENCODERSETTINGS", {ID3V2::TSSE(), text}},
        {"BPM", {ID3V2::TBPM(), text}},
        {"RATING", {ID3V2::POPM(), &extras::setRating}},
        {"COVERARTMIME", {ID3V2::APIC(), &extras::setCoverArtMime}},
        {"COVERART", {ID3V2::APIC(), &extras::setCoverArtData}},
    };
}

} // namespace

const vorbisCommentMap& vorbisCommentKeys()
{
    // The first caller builds the table, and C++ makes other threads wait until it is complete.
    // Being const afterwards, it needs no lock.
    static const vorbisCommentMap keys = buildMap();
    return keys;
}

void initVorbisCommentMap()
{
    vorbisCommentKeys();
}
