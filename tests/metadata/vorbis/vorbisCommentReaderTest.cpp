/*
 * Runs comment lines, comment blocks and whole encoded files through the comment readers and
 * compares the resulting tags as plain strings. Each reader fills a metadata object directly but
 * parks numbers, totals and cover art in a vorbisCommentExtras, so storeInto has to follow the
 * last comment or a half without its partner is lost. describeAs and entries flatten the typed
 * values, which lets one vector comparison cover key, stored type, fields and order. The file
 * tests encode a real file first, read it through the same calls a decoder would make, and one of
 * them rewrites the gain in between.
 */
#include "metadata/vorbis/vorbisCommentReader.h"

#include "metadata/vorbis/flacReplayGain.h"
#include "metadata/model/frameIds.h"
#include "metadata/model/id3v2Values.h"
#include "metadata/model/metaValue.h"
#include "metadata/vorbis/oggReplayGain.h"

#include "tests/metadata/flacTestFiles.h"
#include "tests/support/logCapture.h"
#include "tests/metadata/oggTestFiles.h"
#include "tests/metadata/tagWriteSupport.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>
#include <vorbis/vorbisfile.h>

#include <cstring>

namespace
{

// Succeeds only when the value's dynamic type is metaValue<T>; a null value fails the cast as
// well. On failure `out` is untouched, so the caller can try one type after another on the same
// string.
template <typename T>
bool describeAs(const metadata::metaValue_base* value, const char* type, std::string& out)
{
    const auto* typed = dynamic_cast<const metadata::metaValue<T>*>(value);
    if (typed == nullptr)
        return false;
    out = type;
    // The first field follows a colon and later ones a bar. An empty text value therefore prints
    // as "text:", while a value with no fields at all would print as "text", and the two stay
    // distinguishable.
    const char* separator = ":";
    for (const auto& field : typed->fields())
    {
        out += separator + field.toStdString();
        separator = "|";
    }
    return true;
}

// Every entry under the system's keys, in key order, as
// "KEY type:field|field...".
std::vector<std::string> entries(const metadata& tags)
{
    // Only the keys listed here are looked up: an entry stored under another key would go
    // unnoticed, so a newly mapped frame has to be added. The list is alphabetical, which fixes
    // the order of the expected strings whatever order the comments came in.
    std::vector<const std::string*> keys = {
        &ID3V2::APIC(), &ID3V2::COMM(), &ID3V2::POPM(), &ID3V2::TALB(), &ID3V2::TBPM(), &ID3V2::TCOM(),
        &ID3V2::TCON(), &ID3V2::TCOP(), &ID3V2::TIT2(), &ID3V2::TOWN(), &ID3V2::TPE1(), &ID3V2::TPE2(),
        &ID3V2::TPE3(), &ID3V2::TPE4(), &ID3V2::TPOS(), &ID3V2::TPUB(), &ID3V2::TRCK(), &ID3V2::TSRC(),
        &ID3V2::TSSE(), &ID3V2::TXXX(), &ID3V2::TYER(), &ID3V2::USLT()};
    std::vector<std::string> result;
    for (const std::string* key : keys)
    {
        // Values under one key keep the order in which findValues returns them; the tests rely on
        // that being the order of storing, as with TPE2 "Two" before "Three".
        for (const metadata::metaValue_base* value : tags.findValues(*key))
        {
            std::string text;
            // The chain stops at the first type that matches. If all five fail, the entry still
            // appears as "unexpected type", so a wrongly typed value breaks the comparison instead
            // of vanishing from it.
            if (!describeAs<std::vector<uniString::utf8>>(value, "text", text) &&
                !describeAs<ID3V2::part_t>(value, "part", text) &&
                !describeAs<ID3V2::picture_t>(value, "picture", text) &&
                !describeAs<ID3V2::popularimeter_t>(value, "rating", text) &&
                !describeAs<ID3V2::userText_t>(value, "user", text))
                text = "unexpected type";
            result.push_back(*key + " " + text);
        }
    }
    return result;
}

// One row: the lines go in order through a single vorbisCommentExtras, so a row can show how an
// earlier line affects a later one. Empty entries or logs mean that nothing may be stored or
// logged.
struct lineCase
{
    // Becomes part of the generated test name, so it must be unique and made of letters and
    // digits, without spaces.
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> entries;
    std::vector<std::string> logs;
};

// Needs no members: the tags, extras and log capture are created inside the test body, so rows
// share none of them.
class commentLines : public ::testing::TestWithParam<lineCase>
{
};

TEST_P(commentLines, StoreTheirEntriesAndLogTheirWarnings)
{
    const lineCase& c = GetParam();
    // Has to exist before the first line is parsed, or the warnings of that line would be missed.
    testSupport::logCapture log;
    metadata tags;
    // No file is set here, so the once per file and key rule for unmapped keys does not apply and
    // a row gets its warning whatever ran before it.
    vorbisCommentExtras extras;
    for (const std::string& line : c.lines)
        parseVorbisCommentLine(extras, line, tags, "[OGG]");
    // Writes the halves still waiting: TRACKNUMBER=3 alone becomes "3" here, whereas
    // TOTALTRACKS=12 alone or a cover art type without its picture leaves no entry.
    extras.storeInto(tags);
    EXPECT_EQ(entries(tags), c.entries);
    EXPECT_EQ(log.lines(), c.logs);
}

// Some results are less obvious than their rows. RATING=300 and RATING=-1 both end at 255.
// TRACKNUMBER=3/12 gives 3 without a total, and an unreadable number gives 0. With TRACKNUMBER=3,
// TRACK=5 and TOTALTRACKS=9 the first number wins, giving 3/9. An album gain is kept as a user
// text yet still logged as unmapped, unlike a track gain. Upper-casing a key changes ASCII letters
// only, so the two bytes of the accented letter survive.
INSTANTIATE_TEST_SUITE_P(
    vorbisComments, commentLines,
    ::testing::Values(
        lineCase{"lowerCaseKey", {"title=Song"}, {"TIT2 text:Song"}, {}},
        lineCase{"mixedCaseKey", {"Title=Song"}, {"TIT2 text:Song"}, {}},
        lineCase{"upperCaseKey", {"TITLE=Song"}, {"TIT2 text:Song"}, {}},
        lineCase{"keyWithSpace", {"ALBUM ARTIST=X"}, {"TPE2 text:X"}, {}},
        lineCase{"equalsInValue", {"COMMENT=a=b"}, {"COMM text:a=b"}, {}},
        lineCase{"emptyValue", {"GENRE="}, {"TCON text:"}, {}},
        lineCase{"sameFrameTwice",
                 {"ARTIST=One", "ALBUMARTIST=Two", "BAND=Three"},
                 {"TPE1 text:One", "TPE2 text:Two", "TPE2 text:Three"},
                 {}},
        lineCase{"trackThenTotal", {"TRACKNUMBER=3", "TOTALTRACKS=12"}, {"TRCK part:3/12"}, {}},
        lineCase{"totalThenTrack", {"TOTALTRACKS=12", "TRACKNUMBER=3"}, {"TRCK part:3/12"}, {}},
        lineCase{"trackAlone", {"TRACKNUMBER=3"}, {"TRCK part:3"}, {}},
        lineCase{"totalAlone", {"TOTALTRACKS=12"}, {}, {}},
        lineCase{"trackWithSlash", {"TRACKNUMBER=3/12"}, {"TRCK part:3"}, {}},
        lineCase{"unreadableTrack", {"TRACK=x"}, {"TRCK part:0"}, {}},
        lineCase{"secondTrackIgnored", {"TRACKNUMBER=3", "TRACK=5", "TOTALTRACKS=9"}, {"TRCK part:3/9"}, {}},
        lineCase{"discAlone", {"DISCNUMBER=2"}, {"TPOS part:2"}, {}},
        lineCase{"discWithTotal", {"DISK=1", "TOTALDISCS=3"}, {"TPOS part:1/3"}, {}},
        lineCase{"ratingAboveTop", {"RATING=300"}, {"POPM rating:|255|"}, {}},
        lineCase{"negativeRating", {"RATING=-1"}, {"POPM rating:|255|"}, {}},
        lineCase{"rating", {"RATING=80"}, {"POPM rating:|80|"}, {}},
        lineCase{"coverArtWithType",
                 {"COVERARTMIME=image/jpeg", "COVERART=QUJD"},
                 {"APIC picture:image/jpeg|3|Cover Art|QUJD"},
                 {}},
        lineCase{"coverArtAlone", {"COVERART=QUJD"}, {"APIC picture:|3|Cover Art|QUJD"}, {}},
        lineCase{"coverArtTypeAlone", {"COVERARTMIME=image/png"}, {}, {}},
        lineCase{"trackGain",
                 {"REPLAYGAIN_TRACK_GAIN=-2.50 dB"},
                 {"TXXX user:REPLAYGAIN_TRACK_GAIN|-2.50 dB"},
                 {}},
        lineCase{"lowerCaseTrackGain",
                 {"replaygain_track_gain=-3.1 dB"},
                 {"TXXX user:REPLAYGAIN_TRACK_GAIN|-3.1 dB"},
                 {}},
        lineCase{"albumGain",
                 {"REPLAYGAIN_ALBUM_GAIN=-1 dB"},
                 {"TXXX user:REPLAYGAIN_ALBUM_GAIN|-1 dB"},
                 {"W [OGG] Metadata key=REPLAYGAIN_ALBUM_GAIN value=-1 dB cannot be mapped"}},
        lineCase{"totalKeysNotInTable",
                 {"TRACKTOTAL=12"},
                 {"TXXX user:TRACKTOTAL|12"},
                 {"W [OGG] Metadata key=TRACKTOTAL value=12 cannot be mapped"}},
        lineCase{"nonAsciiKeyKeepsItsBytes",
                 {"t\xc3\xaftle=x"},
                 {"TXXX user:T\xc3\xafTLE|x"},
                 {"W [OGG] Metadata key=T\xc3\xafTLE value=x cannot be mapped"}},
        lineCase{"noEqualsSign",
                 {"no equals sign", "TITLE=Kept"},
                 {"TIT2 text:Kept"},
                 {"W [FLAC] Bad metadata line in FLAC file no equals sign"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(vorbisCommentExtras, ResetForgetsTheHalvesSeen)
{
    metadata tags;
    vorbisCommentExtras extras;
    parseVorbisCommentLine(extras, "TRACKNUMBER=3", tags, "[OGG]");
    parseVorbisCommentLine(extras, "COVERART=QUJD", tags, "[OGG]");
    // Drops both the waiting track number and the waiting cover art, so the storeInto that follows
    // finds nothing to write.
    extras.reset();
    extras.storeInto(tags);
    EXPECT_TRUE(entries(tags).empty());
    // The same object is usable again after the reset. No storeInto follows this time: the track
    // entry is written as soon as both halves are known, here when the total arrives.
    parseVorbisCommentLine(extras, "TRACKNUMBER=4", tags, "[OGG]");
    parseVorbisCommentLine(extras, "TOTALTRACKS=5", tags, "[OGG]");
    EXPECT_EQ(entries(tags), std::vector<std::string>{"TRCK part:4/5"});
}

TEST(oggComments, NullOrEmptyBlockReadsNothing)
{
    metadata tags;
    vorbisCommentExtras extras;
    EXPECT_FALSE(readOggComments(extras, nullptr, tags));
    // An initialised block holds zero comments, which takes a different path from the null pointer
    // above but must give the same answer, false.
    vorbis_comment empty;
    vorbis_comment_init(&empty);
    EXPECT_FALSE(readOggComments(extras, &empty, tags));
    vorbis_comment_clear(&empty);
    EXPECT_TRUE(entries(tags).empty());
}

TEST(oggComments, CommentEndsAtAnEmbeddedZeroByte)
{
    char text[] = "TITLE=ab\0cd";
    char* comments[] = {text, nullptr};
    // The length covers 11 bytes, six for "TITLE=" and five for ab, the zero and cd, leaving out
    // the literal's own terminator. The value still ends at "ab", so the reader does not take the
    // declared length as the end of the text.
    int lengths[] = {static_cast<int>(sizeof text - 1)};
    // Points at arrays on the stack, so this block must not go to vorbis_comment_clear, which
    // would try to free them.
    vorbis_comment block{comments, lengths, 1, nullptr};
    metadata tags;
    vorbisCommentExtras extras;
    EXPECT_TRUE(readOggComments(extras, &block, tags));
    EXPECT_EQ(entries(tags), std::vector<std::string>{"TIT2 text:ab"});
}

// What the Ogg Vorbis decoder does: the stream's comment block, then the
// extras.
metadata readOggFile(const std::string& path, bool& found)
{
    metadata tags;
    OggVorbis_File file;
    if (ov_fopen(path.c_str(), &file) != 0)
    {
        // ASSERT macros need a void function, so the failure is recorded and empty tags are
        // returned; `found` then keeps the caller's value.
        ADD_FAILURE() << "vorbisfile cannot open " << path;
        return tags;
    }
    vorbisCommentExtras extras;
    // The index -1 asks for the current logical stream. The returned block belongs to `file`, so
    // everything needed from it must be read before ov_clear.
    found = readOggComments(extras, ov_comment(&file, -1), tags);
    extras.storeInto(tags);
    ov_clear(&file);
    return tags;
}

// What the FLAC decoder does: every comment of a comment block, every
// picture, and the extras after the last block.
metadata readFlacFile(const std::string& path)
{
    metadata tags;
    vorbisCommentExtras extras;
    flacTest::decodeFlac(path,
                         [&](const FLAC__StreamMetadata& block)
                         {
                             // Comments may leave halves in the extras, whereas pictures further
                             // down go straight into the tags.
                             if (block.type == FLAC__METADATA_TYPE_VORBIS_COMMENT)
                                 for (FLAC__uint32 i = 0; i < block.data.vorbis_comment.num_comments; ++i)
                                     readFLACComments(extras, block.data.vorbis_comment.comments[i], tags);
                             if (block.type == FLAC__METADATA_TYPE_PICTURE)
                                 readFLACPicture(block.data.picture, tags);
                             // The extras can only be complete once the last metadata block has
                             // been seen; storing earlier could split a number from its total.
                             if (block.is_last)
                                 extras.storeInto(tags);
                         });
    return tags;
}

TEST(oggComments, FileCommentsBecomeEntries)
{
    testSupport::tempDir dir;
    const std::string path = dir.file("song.ogg");
    testSupport::writeFile(path, oggTest::encodeVorbis({{"TITLE=Song", "ARTIST=Someone", "TRACKNUMBER=7",
                                                         "COVERARTMIME=image/png", "COVERART=UE5H",
                                                         "REPLAYGAIN_TRACK_GAIN=-4.2 dB"}}));
    testSupport::logCapture log;
    bool found = false;
    const metadata tags = readOggFile(path, found);
    EXPECT_TRUE(found);
    EXPECT_EQ(entries(tags), (std::vector<std::string>{"APIC picture:image/png|3|Cover Art|UE5H",
                                                       "TIT2 text:Song", "TPE1 text:Someone", "TRCK part:7",
                                                       "TXXX user:REPLAYGAIN_TRACK_GAIN|-4.2 dB"}));
    // The gain is kept as the text "-4.2 dB" and turned into a number on request, with the unit
    // ignored.
    double gain = 0;
    EXPECT_TRUE(tags.replayGain(gain));
    EXPECT_DOUBLE_EQ(gain, -4.2);
    EXPECT_TRUE(log.lines().empty());
}

TEST(flacComments, CommentsAndEveryPictureBecomeEntriesInBlockOrder)
{
    testSupport::tempDir dir;
    const std::string path = dir.file("song.flac");
    // The explicit length is needed because the ninth byte is zero: built from the pointer alone,
    // the string would stop after eight bytes.
    const std::string binary("\x89PNG\r\n\x1a\n\0\xff", 10);
    flacTest::flacFixture fixture;
    fixture.comments = {"TITLE=Song", "DISCNUMBER=2", "TOTALDISKS=4", "MOOD=calm"};
    fixture.pictures = {{"image/png", "front", FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER, binary},
                        {"image/jpeg", "back", FLAC__STREAM_METADATA_PICTURE_TYPE_BACK_COVER, "ABC"}};
    flacTest::encodeFlac(path, fixture);
    testSupport::logCapture log;
    const metadata tags = readFlacFile(path);
    // Picture data is stored as base64: the 10 bytes become 16 characters with two padding signs,
    // and "ABC" becomes QUJD. The 3 and 4 are the FLAC picture types for front and back cover.
    EXPECT_EQ(entries(tags),
              (std::vector<std::string>{
                  "APIC picture:image/png|3|front|iVBORw0KGgoA/w==", "APIC picture:image/jpeg|4|back|QUJD",
                  "TIT2 text:Song", "TPOS part:2/4", "TXXX user:MOOD|calm"}));
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"W [FLAC] Metadata key=MOOD value=calm cannot be mapped"});
}

// The gain the writers store is the gain the readers find, also where an
// older gain stood before it.
TEST(writtenGain, IsReadBackFromFlacAndOgg)
{
    testSupport::tempDir dir;
    const std::string flac = dir.file("song.flac");
    const std::string ogg = dir.file("song.ogg");
    flacTest::flacFixture fixture;
    // The older gain differs from the new one in sign and size, so reading 9 afterwards would show
    // that the old comment still wins. The Ogg file spells its key in lower case, which the writer
    // has to match too.
    fixture.comments = {"TITLE=Song", "REPLAYGAIN_TRACK_GAIN=+9.00 dB"};
    flacTest::encodeFlac(flac, fixture);
    testSupport::writeFile(ogg, oggTest::encodeVorbis({{"TITLE=Song", "replaygain_track_gain=+9.00 dB"}}));

    tagWriteSupport::writeThroughDescriptor(flac, [](tagFile& file) { FLAC_addReplayGain(file, "-3.45 db"); });
    tagWriteSupport::writeThroughDescriptor(ogg, [](tagFile& file) { OGG_addReplayGain(file, "-3.45 db"); });

    bool found = false;
    for (const metadata& tags : {readFlacFile(flac), readOggFile(ogg, found)})
    {
        double gain = 0;
        EXPECT_TRUE(tags.replayGain(gain));
        EXPECT_DOUBLE_EQ(gain, -3.45);
        // Replacing the gain must leave the neighbouring comments alone.
        EXPECT_EQ(tags.valueText(ID3V2::TIT2()), "Song");
    }
}

} // namespace
