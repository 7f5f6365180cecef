/*
 * Checks the bytes that the ID3v2 writer produces, from single frames up to whole replay gain
 * tags. The layout tests compare against literal bytes, with sizes chosen so that the version 3
 * and version 4 size codings differ. Later tests build a tag from metadata values, and one writes
 * it to disk and reads it back with readID3V2 to show that no characters are lost. The last one
 * covers the size limit of the buffer that the frames are made in.
 */
#include "metadata/model/frameFactory.h"
#include "metadata/id3/id3v2Reader.h"
#include "metadata/id3/id3v2Writer.h"

#include "tests/metadata/id3Fixtures.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace
{

using namespace std::string_literals;
using uniString::utf8;

// The size is passed explicitly because frames are full of zero bytes, and a C string would end at
// the first.
std::string bytesOf(const ID3V2::frameBuffer& buffer)
{
    return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size());
}

// Builds the value through the factory map from its frame ID; the fields go in the order of the
// frame's format, so a comment needs language, description and text.
metadata::valuePtr value(const std::string& id, const ID3V2::fieldList& fields)
{
    return createMetaValue(frameFactoryMap, id, fields);
}

TEST(id3v2Writer, textFrameLayout)
{
    // Size 6 is the encoding byte, four letters and a terminator; the ten-byte frame header is not
    // counted.
    EXPECT_EQ(bytesOf(ID3V2::makeTextFrame("TIT2", "Song", 3)), "TIT2\0\0\0\x06\0\0\0Song\0"s);
    // The body is 200 + 2 = 202 bytes: 1 * 128 + 0x4A in version 4, plain 0xCA in version 3.
    const std::string text(200, 'a');
    EXPECT_EQ(bytesOf(ID3V2::makeTextFrame("TIT2", text, 4)).substr(4, 4), "\0\0\x01\x4A"s);
    EXPECT_EQ(bytesOf(ID3V2::makeTextFrame("TIT2", text, 3)).substr(4, 4), "\0\0\0\xCA"s);
}

TEST(id3v2Writer, commentAndUserTextLayouts)
{
    // 0x0F is 1 for the encoding, 3 for the language, 8 for "comment" and 3 for "hi", terminators
    // included.
    EXPECT_EQ(bytesOf(ID3V2::makeCommentFrame("comment", "hi", 3)), "COMM\0\0\0\x0F\0\0\0XXXcomment\0hi\0"s);
    const std::string frame = bytesOf(ID3V2::makeUserTextFrame("replaygain_track_gain", "-6.2 db", 3));
    EXPECT_EQ(frame.size(), 41u);
    EXPECT_EQ(frame, "TXXX\0\0\0\x1F\0\0\0replaygain_track_gain\0-6.2 db\0"s);
}

TEST(id3v2Writer, tagHeaderSizeIsAlwaysSynchsafe)
{
    // The frame is 10 + 1 + 300 + 1 = 312 bytes, coded as 02 38 in the tag header for both
    // versions. The frame's own size, 302, is 02 2E in version 4 but 01 2E in version 3.
    const std::string big(300, 'b');
    for (int version : {3, 4})
    {
        const auto tag = ID3V2::makeTag({ID3V2::makeTextFrame("TIT2", big, version)}, version);
        const std::string bytes = bytesOf(tag);
        ASSERT_EQ(bytes.size(), 10u + 312u);
        EXPECT_EQ(bytes.substr(0, 10), "ID3"s + char(version) + "\0\0"s + "\0\0\x02\x38"s) << version;
        EXPECT_EQ(bytes.substr(14, 4), version == 4 ? "\0\0\x02\x2E"s : "\0\0\x01\x2E"s);
    }
}

TEST(id3v2Writer, replayGainTagForEmptyMetadataHoldsOnlyTheGain)
{
    const std::string gain = "-6.20 db";
    const std::string tag = bytesOf(ID3V2::makeReplayGainTag(3, gain, metadata()));
    // 44 is two ten-byte headers, the encoding byte, the 21-letter description and two
    // terminators.
    EXPECT_EQ(tag.size(), 44 + gain.size());
    EXPECT_EQ(tag.substr(10), bytesOf(ID3V2::makeUserTextFrame("replaygain_track_gain", gain, 3)));
}

TEST(id3v2Writer, replayGainTagCarriesTheFilesValuesInOrder)
{
    // Stored in an order other than the one expected, so the order of the frames must come from
    // makeReplayGainTag. TPE2 is not among the frames it carries over, and the comment is written
    // with its own language and description, not the empty ones given here.
    metadata tags;
    tags.set("COMM", value("COMM", {"", "", "nice"}));
    tags.set("TCON", value("TCON", {"(17)Rock"}));
    tags.set("TYER", value("TYER", {"1999"}));
    tags.set("TALB", value("TALB", {"Album"}));
    tags.set("TPE1", value("TPE1", {"Band"}));
    tags.set("TIT2", value("TIT2", {"Song"}));
    tags.set("TPE2", value("TPE2", {"not written"}));
    const std::string expected = ""s + bytesOf(ID3V2::makeTextFrame("TIT2", "Song", 3)) +
                                 bytesOf(ID3V2::makeTextFrame("TPE1", "Band", 3)) +
                                 bytesOf(ID3V2::makeTextFrame("TALB", "Album", 3)) +
                                 bytesOf(ID3V2::makeTextFrame("TYER", "1999", 3)) +
                                 bytesOf(ID3V2::makeTextFrame("TCON", "(17)Rock", 3)) +
                                 bytesOf(ID3V2::makeCommentFrame("comment", "nice", 3)) +
                                 bytesOf(ID3V2::makeUserTextFrame("replaygain_track_gain", "1 db", 3));
    EXPECT_EQ(bytesOf(ID3V2::makeReplayGainTag(3, "1 db", tags)).substr(10), expected);
}

TEST(id3v2Writer, newTagKeepsCharactersOutsideAscii)
{
    struct
    {
        const char* what;
        const char* title;
        // 0 is chosen while every character fits into Latin-1, 1 for UTF-16 as soon as one does
        // not.
        std::uint8_t encoding;
    } const cases[] = {
        {"ascii", "Song", 0},
        {"latin-1", "Caf\xC3\xA9", 0},
        {"beyond latin-1",
         "\xC5\x81\xC3\xB3"
         "d\xC5\xBA",
         1},
        {"beyond the basic plane", "\xF0\x9F\x8E\xB5", 1},
        {"raw latin-1 bytes of a version one tag", "Caf\xE9", 0},
    };
    testSupport::tempDir dir;
    for (const auto& c : cases)
    {
        metadata tags;
        tags.set("TIT2", value("TIT2", {c.title}));
        tags.set("COMM", value("COMM", {"", "", c.title}));
        const std::string tag = bytesOf(ID3V2::makeReplayGainTag(3, "0 db", tags));
        // Byte 20 follows the tag header and the first frame header, so it is the encoding of
        // TIT2, which is written first.
        EXPECT_EQ(static_cast<std::uint8_t>(tag[20]), c.encoding) << c.what;
        testSupport::writeFile(dir.file("t.mp3"), tag);
        metadata readBack;
        int length = 0;
        int offset = 0;
        const auto file = id3Fixtures::openForReading(dir.file("t.mp3"));
        ASSERT_TRUE(readID3V2("t.mp3", file.get(), length, offset, readBack)) << c.what;
        // A lone E9 is not valid UTF-8; it is written as a Latin-1 byte and comes back as C3 A9.
        // The s suffix makes this compare text rather than pointers.
        const std::string expected = c.title == "Caf\xE9"s ? "Caf\xC3\xA9" : c.title;
        EXPECT_EQ(readBack.valueText("TIT2"), utf8(expected)) << c.what;
        EXPECT_EQ(readBack.valueText("COMM"), utf8(expected)) << c.what;
    }
}

TEST(id3v2Writer, buffersAboveTheLimitAreRefused)
{
    EXPECT_NO_THROW(ID3V2::frameBuffer(10240000));
    try
    {
        ID3V2::frameBuffer tooBig(10240001);
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Size too big. 10240001");
    }
    // The text alone is exactly at the limit; the header, encoding byte and terminator take the
    // frame over it.
    EXPECT_THROW(ID3V2::makeTextFrame("TIT2", std::string(10240000, 'a'), 3), std::runtime_error);
    ID3V2::frameBuffer buffer(16);
    buffer.release();
    EXPECT_EQ(buffer.size(), 0u);
}

} // namespace
