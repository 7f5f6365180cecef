/*
 * Turns single comment values into typed metadata entries under a frame id. Text and rating values
 * are stored at once; numbers, totals and cover art halves go through takeHalf, which keeps the
 * first value and reports when the partner is already there, so a pair is stored once, whichever
 * half comes first. storeInto has to follow the last comment to store what stayed alone, and reset
 * has to come before the next file, because the seen flags carry over.
 */
#include "metadata/vorbis/vorbisCommentExtras.h"

#include "config/options/optionText.h"
#include "metadata/id3/frameFields.h"
#include "metadata/model/frameIds.h"
#include "metadata/model/id3v2Values.h"
#include "metadata/model/metaValue.h"
#include "runtime/text/stringUtil.h"

#include <memory>
#include <vector>

namespace
{

constexpr int frontCover = 3;
const char* const coverArtDescription = "Cover Art";
constexpr int highestRating = 255;

// T decides how the fields are understood, so the caller's type and the order of its fields have
// to agree.
template <typename T>
void store(metadata& target, const std::string& frameId, std::vector<uniString::utf8> fields)
{
    target.set(frameId, std::make_unique<metadata::metaValue<T>>(fields));
}

// Only the first comment for each half counts; true when this half
// completes the pair.
template <typename T> bool takeHalf(bool& seen, T& half, const T& value, bool otherSeen)
{
    // A repeat returns false even when the other half is known, so the pair is not stored again:
    // after TRACKNUMBER=3 and TOTALTRACKS=12, a later TRACK=4 changes nothing.
    if (seen)
        return false;
    seen = true;
    half = value;
    return otherSeen;
}

} // namespace

void storePartValue(metadata& target, const std::string& frameId, int number, const int* total)
{
    // Number 3 with total 12 gives "3/12".
    std::string text = tos(number);
    if (total != nullptr)
        text += "/" + tos(*total);
    store<ID3V2::part_t>(target, frameId, {uniString::utf8(text)});
}

void storeCoverArt(metadata& target, const uniString::utf8& mimeType, int pictureType,
                   const uniString::utf8& description, const uniString::utf8& data, bool encode)
{
    uniString::utf8 picture = data;
    // FLAC pictures arrive as raw bytes and are encoded here; COVERART comments already hold
    // base64 text and pass false, so the stored form is the same.
    if (encode)
    {
        std::string encoded;
        ID3V2::base64Encode(data.data(), data.size(), encoded);
        picture = uniString::utf8(encoded);
    }
    store<ID3V2::picture_t>(target, ID3V2::APIC(),
                            {mimeType, uniString::utf8(tos(pictureType)), description, picture});
}

void vorbisCommentExtras::setText(const std::string&, const uniString::utf8& value,
                                  const vorbisCommentMapEntry& entry, metadata& target)
{
    store<std::vector<uniString::utf8>>(target, entry.frameId, {value});
}

void vorbisCommentExtras::setRating(const std::string&, const uniString::utf8& value,
                                    const vorbisCommentMapEntry& entry, metadata& target)
{
    // Negative numbers, read as unsigned, are beyond the top as well.
    int rating = leadingInt(value);
    // 300 becomes 255, while 0 to 255 pass unchanged.
    if (static_cast<unsigned>(rating) > highestRating)
        rating = highestRating;
    store<ID3V2::popularimeter_t>(target, entry.frameId, {"", uniString::utf8(tos(rating)), ""});
}

void vorbisCommentExtras::setTrackNumber(const std::string&, const uniString::utf8& value,
                                         const vorbisCommentMapEntry& entry, metadata& target)
{
    if (takeHalf(trackNumberSeen, trackNumber, leadingInt(value), trackTotalSeen))
        storePartValue(target, entry.frameId, trackNumber, &trackTotal);
}

// The frame id comes from the total's own row. The table gives both rows TRCK, so the pair lands
// in the same place in either order.
void vorbisCommentExtras::setTrackTotal(const std::string&, const uniString::utf8& value,
                                        const vorbisCommentMapEntry& entry, metadata& target)
{
    if (takeHalf(trackTotalSeen, trackTotal, leadingInt(value), trackNumberSeen))
        storePartValue(target, entry.frameId, trackNumber, &trackTotal);
}

// The disc pair has its own flags, so track and disc comments may be mixed freely.
void vorbisCommentExtras::setDiscNumber(const std::string&, const uniString::utf8& value,
                                        const vorbisCommentMapEntry& entry, metadata& target)
{
    if (takeHalf(discNumberSeen, discNumber, leadingInt(value), discTotalSeen))
        storePartValue(target, entry.frameId, discNumber, &discTotal);
}

void vorbisCommentExtras::setDiscTotal(const std::string&, const uniString::utf8& value,
                                       const vorbisCommentMapEntry& entry, metadata& target)
{
    if (takeHalf(discTotalSeen, discTotal, leadingInt(value), discNumberSeen))
        storePartValue(target, entry.frameId, discNumber, &discTotal);
}

// The row is not used, as storeCoverArt writes under APIC itself. Neither half carries a picture
// type or a description, hence the constants.
void vorbisCommentExtras::setCoverArtMime(const std::string&, const uniString::utf8& value,
                                          const vorbisCommentMapEntry&, metadata& target)
{
    if (takeHalf(coverArtMimeSeen, coverArtMime, value, coverArtDataSeen))
        storeCoverArt(target, coverArtMime, frontCover, coverArtDescription, coverArtData, false);
}

void vorbisCommentExtras::setCoverArtData(const std::string&, const uniString::utf8& value,
                                          const vorbisCommentMapEntry&, metadata& target)
{
    if (takeHalf(coverArtDataSeen, coverArtData, value, coverArtMimeSeen))
        storeCoverArt(target, coverArtMime, frontCover, coverArtDescription, coverArtData, false);
}

// Complete pairs were stored by the converters, so each test picks a half whose partner never
// came. A total without a number, or a type without data, gives no entry.
void vorbisCommentExtras::storeInto(metadata& target)
{
    if (discNumberSeen && !discTotalSeen)
        storePartValue(target, ID3V2::TPOS(), discNumber, nullptr);
    if (trackNumberSeen && !trackTotalSeen)
        storePartValue(target, ID3V2::TRCK(), trackNumber, nullptr);
    if (coverArtDataSeen && !coverArtMimeSeen)
        storeCoverArt(target, "", frontCover, coverArtDescription, coverArtData, false);
}

// Clearing the flags is enough: old values remain, but takeHalf overwrites a half before its flag
// lets it be read.
void vorbisCommentExtras::reset()
{
    trackNumberSeen = false;
    trackTotalSeen = false;
    discNumberSeen = false;
    discTotalSeen = false;
    coverArtMimeSeen = false;
    coverArtDataSeen = false;
}
