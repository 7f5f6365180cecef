/*
 * Runs the ID3v2 reader over tags built byte by byte and checks what it stores, logs and reports.
 * The tests separate four outcomes: an invalid header is ignored without a log line, an
 * unsupported or badly formed tag is refused with one "E" line, a broken frame is skipped with one
 * "W" line while reading goes on, and a good tag is read in full. Each tag is read through the
 * fixture, which returns the flag, length, offset, log and values together. The last test checks
 * the size coders that the frame header relies on, without a file.
 */
#include "metadata/id3/id3v2Header.h"
#include "metadata/id3/id3v2Reader.h"
#include "metadata/model/metaValue.h"

#include "tests/metadata/id3Fixtures.h"
#include "tests/support/logCapture.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using namespace id3Fixtures;
using namespace std::string_literals;
using uniString::utf8;

class id3v2Reader : public ::testing::Test
{
protected:
    readResult read(const std::string& bytes) { return readFile(m_path, bytes, readID3V2); }

    // Declared first because m_path is initialised from it.
    testSupport::tempDir m_dir;
    const std::string m_path = m_dir.file("song.mp3");
};

TEST_F(id3v2Reader, headersThatAreNotValidAreIgnoredQuietly)
{
    const std::string frames = textFrame("TIT2", "Song", 3);
    // The rows below each spoil one thing in the ten-byte header: "ID3" at 0, major version at 3,
    // revision at 4, flags at 5 and the size at 6 to 9. The size bytes hold seven bits each, so
    // 0x80 cannot occur in a valid one.
    const std::string valid = tag(3, frames);
    struct
    {
        const char* what;
        std::string bytes;
    } const cases[] = {
        {"no ID3", "ID4" + valid.substr(3)},
        {"size byte 0x80", valid.substr(0, 6) + "\x80"s + valid.substr(7)},
        {"major 0xFF", valid.substr(0, 3) + "\xFF"s + valid.substr(4)},
        {"revision 0xFF", valid.substr(0, 4) + "\xFF"s + valid.substr(5)},
        {"footer flag", tag(4, frames, 0, 0x10)},
        {"flag bit 0", tag(3, frames, 0, 0x01)},
        {"empty file", ""},
    };
    for (const auto& c : cases)
    {
        const readResult result = read(c.bytes);
        EXPECT_FALSE(result.ok) << c.what;
        EXPECT_TRUE(result.log.empty()) << c.what;
        // No real tag gives -7, so the outputs are not filled in here, unlike for the refused tags
        // in the next test, where the length is already set.
        EXPECT_EQ(result.length, -7) << c.what;
        EXPECT_EQ(result.offset, -7) << c.what;
    }
}

TEST_F(id3v2Reader, unsupportedTagsAreLoggedAndRefused)
{
    const std::string frames = textFrame("TIT2", "Song", 3);
    struct
    {
        std::string bytes;
        // Only the unsynchronisation message names the file; the two version messages do not.
        std::string line;
    } const cases[] = {
        {tag(2, frames), "E [ID3V2] Version 2 not supported"},
        {tag(5, frames), "E [ID3V2] Version 5 not supported"},
        {tag(3, frames, 0, 0x80), "E [ID3V2] Unsync not yet supported. File " + m_path},
    };
    for (const auto& c : cases)
    {
        const readResult result = read(c.bytes + mp3Audio());
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.log, std::vector<std::string>{c.line});
        EXPECT_EQ(result.length, static_cast<int>(c.bytes.size())); // set before the refusal
        EXPECT_EQ(result.offset, 0);
    }
}

TEST_F(id3v2Reader, readsTextFramesOfBothVersions)
{
    // All bodies here are shorter than 128 bytes, where the plain and the seven-bit size codings
    // give the same bytes; readAndWriteSizes covers the sizes where they differ.
    for (int version : {3, 4})
    {
        const std::string frames = textFrame("TIT2", "Song", version) + textFrame("TPE1", "Band", version) +
                                   frame("COMM", "\0engfirst\0one"s, version) +
                                   frame("COMM", "\0engsecond\0two"s, version) +
                                   frame("TXXX", "\0replaygain_track_gain\0-3.5 dB"s, version);
        // The 64 bytes of padding count towards the tag's length, and the reader must stop at them
        // without a warning.
        const std::string tagBytes = tag(version, frames, 64);
        const readResult result = read(tagBytes + mp3Audio());
        ASSERT_TRUE(result.ok) << version;
        EXPECT_TRUE(result.log.empty());
        EXPECT_EQ(result.length, static_cast<int>(tagBytes.size()));
        EXPECT_EQ(result.offset, 0);
        EXPECT_EQ(result.tags.valueText("TIT2"), utf8("Song"));
        EXPECT_EQ(result.tags.valueText("TPE1"), utf8("Band"));
        // Repeated COMM frames are all kept, in file order; a second one does not replace the
        // first.
        const auto comments = result.tags.findValues("COMM");
        ASSERT_EQ(comments.size(), 2u);
        // Only the comment's text is given, without its language and description.
        EXPECT_EQ(comments[0]->toString(), utf8("one"));
        EXPECT_EQ(comments[1]->toString(), utf8("two"));
        double gain = 0;
        EXPECT_TRUE(result.tags.replayGain(gain));
        // Exact comparison works because -3.5 has an exact binary form; the " dB" after the number
        // is ignored.
        EXPECT_EQ(gain, -3.5);
    }
}

TEST_F(id3v2Reader, emptyFrameAreaOnlyDerivesDates)
{
    // Just the ten-byte header. It counts as a good read, and with no TYER frame there is nothing
    // to derive TDRC from.
    const readResult result = read(tag(3, ""));
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.length, 10);
    EXPECT_FALSE(result.tags.hasKey("TDRC"));
}

TEST_F(id3v2Reader, frameLargerThanTheRestOfTheTagEndsTheRead)
{
    const std::string first = textFrame("TIT2", "Song", 3);
    // The second frame claims 100 bytes in a tag that has 20 left.
    const std::string second = "TPE1"s + bigEndian32(100) + "\0\0"s + std::string(10, 'x');
    // The 200 bytes after the tag would be enough for the claimed 100, so the read fails only if
    // the size is checked against the tag and not the file.
    const readResult result = read(tag(3, first + second) + std::string(200, 'a'));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.log, std::vector<std::string>{"E [ID3V2] Very badly formed data in file " + m_path +
                                                   " TPE1 frame size of 100 exceeds the 20 bytes left in the tag"});
    // Frames read before the failure stay in the container; this reader does not clear them, so a
    // caller that wants all or nothing must do so.
    EXPECT_EQ(result.tags.valueText("TIT2"), utf8("Song"));
    EXPECT_FALSE(result.tags.hasKey("TPE1"));
}

TEST_F(id3v2Reader, sizeCheckHoldsForSizesNearTheLimitOf32Bits)
{
    // 0xFFFFFFF8 plus the 10-byte frame header is 2^32 + 2, which in 32 bits wraps to 2 and would
    // seem to fit into the 30 bytes left. The check has to be done without that overflow.
    const std::string huge = "TPE1"s + bigEndian32(0xFFFFFFF8) + "\0\0"s;
    const readResult result = read(tag(3, huge + std::string(20, '\0')));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.log, std::vector<std::string>{"E [ID3V2] Very badly formed data in file " + m_path +
                                                   " TPE1 frame size of 4294967288 exceeds the 30 bytes left in "
                                                   "the tag"});
}

TEST_F(id3v2Reader, frameAreaPastTheEndOfTheFileEndsLikePadding)
{
    std::string bytes = tag(3, textFrame("TIT2", "Song", 3), 500);
    // The header still counts the 500 bytes cut off here, so the reader runs into the end of the
    // file while it expects more frames.
    bytes.resize(bytes.size() - 500);
    const readResult result = read(bytes);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.tags.valueText("TIT2"), utf8("Song"));
}

TEST_F(id3v2Reader, brokenFramesAreSkippedWithAWarning)
{
    // The compression and encryption bits sit in different places per version: 0x80 and 0x40 in
    // version 3, 0x08 and 0x04 in version 4. Testing the wrong pair would let such a body be
    // decoded as plain text.
    struct
    {
        const char* what;
        int version;
        // Literals are split where an escape would take in the next characters: "\x01abc" is one
        // hex escape, and "\020111" starts with the octal escape \020.
        std::string badFrame;
        std::string warning;
    } const cases[] = {
        {"compressed v3", 3, frame("APIC", bigEndian32(100) + "xx", 3, "\0\x80"s),
         "APIC tag cannot handle compressed frame"},
        {"encrypted v3", 3,
         frame("TALB",
               "\x01"
               "abc"s,
               3, "\0\x40"s),
         "TALB tag cannot handle encrypted frame"},
        {"compressed v4", 4, frame("APIC", bigEndian32(100) + "xx", 4, "\0\x08"s),
         "APIC tag cannot handle compressed frame"},
        {"encrypted v4", 4,
         frame("TALB",
               "\x01"
               "abc"s,
               4, "\0\x04"s),
         "TALB tag cannot handle encrypted frame"},
        {"unknown id", 3, frame("XYZ1", "data", 3), "XYZ1 tag not supported"},
        {"unknown encoding", 3,
         frame("TALB",
               "\x04"
               "abc"s,
               3),
         "TALB tag unknown encoding 4"},
        {"short comment", 3, frame("COMM", "\0en"s, 3), "COMM tag not enough data"},
        {"bad utf-8", 4, frame("TALB", "\x03\xC3"s, 4),
         "TALB tag Bad UTF-8 data. Ending sequence is incomplete"},
        {"bad date", 4,
         frame("TDRC",
               "\0"
               "20111"s,
               4),
         "TDRC tag Year has too many digits"},
    };
    for (const auto& c : cases)
    {
        // The bad frame stands between two good ones. Finding TPE1 afterwards shows that the
        // reader moved on by the frame's stated size, wherever decoding had stopped.
        const std::string frames =
            textFrame("TIT2", "Song", c.version) + c.badFrame + textFrame("TPE1", "Band", c.version);
        const readResult result = read(tag(c.version, frames));
        EXPECT_TRUE(result.ok) << c.what;
        // Comparing the whole log also proves that one bad frame gives exactly one line.
        EXPECT_EQ(result.log, std::vector<std::string>{"W " + c.warning + " in file " + m_path}) << c.what;
        EXPECT_EQ(result.tags.valueText("TIT2"), utf8("Song")) << c.what;
        EXPECT_EQ(result.tags.valueText("TPE1"), utf8("Band")) << c.what;
    }
}

// Here the position of the next frame cannot be relied on, so the whole read fails instead of
// skipping one frame.
TEST_F(id3v2Reader, badlyFormedTagsAreLoggedAsErrors)
{
    const std::string song = textFrame("TIT2", "Song", 3);
    const std::string song4 = textFrame("TIT2", "Song", 4);
    struct
    {
        // The over-limit row pads the tag by 10240001 bytes so that the frame fits into it and the
        // size limit itself is what refuses it. The two-byte row has the compression flag, which
        // needs a four-byte field in front of the data, so 2 is too small.
        const char* what;
        std::string bytes;
        // The extended header sizes show the limits: version 4 takes 6 to 100 as long as the
        // header fits into the tag, and version 3 takes only 6 or 10. In the last row 10 is a
        // permitted size, but only 6 bytes follow it.
        std::string reason;
    } const cases[] = {
        {"space in id", tag(3, frame("TI T", "\0x"s, 3)), "Bad frame ID"},
        {"lower-case id", tag(3, frame("tit2", "\0x"s, 3)), "Bad frame ID"},
        {"markup in id", tag(3, frame("A<B>", "\0x"s, 3)), "Bad frame ID"},
        {"body above the limit", tag(3, "TIT2"s + bigEndian32(10240001) + "\0\0"s, 10240001),
         "Bad frame size of 10240001"},
        {"size below the extra fields", tag(3, frame("TIT2", "xy", 3, "\0\x80"s)), "Bad frame size of 2"},
        {"v4 extended header of 101", tag(4, song4, 0, 0x40, synchsafe32(101) + std::string(97, '\0')),
         "Suspicious extended header size of 101"},
        {"v4 extended header below 6", tag(4, song4, 0, 0x40, synchsafe32(5) + "\x01"s),
         "Bad extended header size of 5"},
        {"v4 extended header larger than the tag", tag(4, "", 0, 0x40, synchsafe32(60) + "\x01\0"s),
         "Bad extended header size of 60"},
        {"v3 extended size 8", tag(3, song, 0, 0x40, bigEndian32(8) + std::string(8, '\0')),
         "Bad extended header size of 8"},
        {"v3 extended size past the tag", tag(3, "", 0, 0x40, bigEndian32(10) + std::string(6, '\0')),
         "Bad extended header size of 10"},
    };
    for (const auto& c : cases)
    {
        const readResult result = read(c.bytes);
        EXPECT_FALSE(result.ok) << c.what;
        EXPECT_EQ(result.log, std::vector<std::string>{"E [ID3V2] Very badly formed data in file " + m_path +
                                                       " " + c.reason})
            << c.what;
    }
}

// One byte below the size refused in the test above, so the limit itself is allowed. The first 20
// bytes are the tag header and the frame header; the padding is there only to make the tag's size
// field large enough before the cut.
TEST_F(id3v2Reader, largestBodyIsRead)
{
    // The file ends after the frame header; the body reads as zeros.
    const readResult result = read(tag(3, "TIT2"s + bigEndian32(10240000) + "\0\0"s, 10240000).substr(0, 20));
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.log.empty());
}

TEST_F(id3v2Reader, extendedHeadersAreSkipped)
{
    struct
    {
        const char* what;
        int version;
        // The version 4 size counts its own four bytes and the version 3 size does not: 6 means 4
        // + 2 bytes in version 4 but 4 + 6 in version 3. Skipping by the wrong rule would start
        // the frames four bytes off.
        std::string extended;
    } const cases[] = {
        {"v4 of 100 bytes", 4, synchsafe32(100) + "\x01\0"s + std::string(94, '\0')},
        {"v4 of 6 bytes", 4, synchsafe32(6) + "\x01\0"s},
        {"v3 without CRC", 3, bigEndian32(6) + std::string(6, '\0')},
        {"v3 with CRC", 3, bigEndian32(10) + "\x80\0"s + std::string(8, '\0')},
    };
    for (const auto& c : cases)
    {
        const readResult result =
            read(tag(c.version, textFrame("TIT2", "Song", c.version), 0, 0x40, c.extended));
        EXPECT_TRUE(result.ok) << c.what;
        EXPECT_TRUE(result.log.empty()) << c.what;
        EXPECT_EQ(result.tags.valueText("TIT2"), utf8("Song")) << c.what;
    }
}

TEST_F(id3v2Reader, dataLengthIndicatorIsNotPartOfTheBody)
{
    // The frame's size is 9, four for the length field and five for this body. If those four bytes
    // were left in, the first zero would be taken as the encoding and the next as the end of an
    // empty text.
    const std::string body = "\0Song"s;
    const readResult result = read(tag(4, frame("TIT2", bigEndian32(5) + body, 4, "\0\x01"s)));
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.tags.valueText("TIT2"), utf8("Song"));
}

TEST_F(id3v2Reader, unicodeTextsBecomeUtf8)
{
    // The last two bytes are the little-endian unit 0x0101, which is C4 81 in UTF-8. This frame is
    // built for version 3 inside a version 4 tag; with a body of 7 bytes the size is coded the
    // same in both.
    const std::string frames = frame("TIT2",
                                     "\x01\xFF\xFE"
                                     "A\0\x01\x01"s,
                                     3) +
                               frame("TPE1", "\x03\xC3\xA9"s, 4);
    const readResult result = read(tag(4, frames));
    EXPECT_EQ(result.tags.valueText("TIT2"), utf8("A\xC4\x81"));
    EXPECT_EQ(result.tags.valueText("TPE1"), utf8("\xC3\xA9"));
}

TEST_F(id3v2Reader, derivesDateFramesBothWays)
{
    // Dates are derived in both directions, but only where the target is absent: with TYER 1990
    // and TDRC 2004 both stay. TDAT is day then month, so 3112 becomes 12-31, and seconds are
    // filled in as 00. The time is used only if the date was good, and a year must have four
    // digits.
    struct
    {
        const char* what;
        std::vector<std::pair<const char*, const char*>> frames;
        std::vector<std::pair<const char*, const char*>> expected; // text "" means absent
    } const cases[] = {
        {"year, date and time",
         {{"TYER", "2004"}, {"TDAT", "3112"}, {"TIME", "2359"}},
         {{"TDRC", "2004-12-31T23:59:00"}, {"TYER", "2004"}}},
        {"year and date", {{"TYER", "2004"}, {"TDAT", "3112"}}, {{"TDRC", "2004-12-31"}}},
        {"bad date ignores time", {{"TYER", "2004"}, {"TDAT", "31-1"}, {"TIME", "2359"}}, {{"TDRC", "2004"}}},
        {"short year", {{"TYER", "04"}}, {{"TDRC", ""}}},
        {"year only", {{"TYER", "1999"}}, {{"TDRC", "1999"}}},
        {"recording date", {{"TDRC", "2004-12-31"}}, {{"TYER", "2004"}}},
        {"recording date too short", {{"TDRC", "2004"}}, {{"TYER", "2004"}}},
        {"both present", {{"TYER", "1990"}, {"TDRC", "2004"}}, {{"TYER", "1990"}, {"TDRC", "2004"}}},
        {"original year", {{"TORY", "1999"}}, {{"TDOR", "1999"}}},
        {"original year not digits", {{"TORY", "199x"}}, {{"TDOR", ""}}},
    };
    for (const auto& c : cases)
    {
        std::string frames;
        // Written as version 4 frames even for TYER, TDAT and TIME, since the reader accepts these
        // IDs in either version.
        for (const auto& [id, text] : c.frames)
            frames += textFrame(id, text, 4);
        const readResult result = read(tag(4, frames));
        ASSERT_TRUE(result.ok) << c.what;
        for (const auto& [id, text] : c.expected)
        {
            // For an absent key valueText gives an empty text, so the check below holds for the ""
            // rows as well.
            EXPECT_EQ(result.tags.hasKey(id), *text != '\0') << c.what << " " << id;
            EXPECT_EQ(result.tags.valueText(id), utf8(text)) << c.what << " " << id;
        }
    }
}

TEST(id3v2Coders, readAndWriteSizes)
{
    // As groups of seven bits this is 1 * 128 + 72 = 200; as plain bytes it is 1 * 256 + 72 = 328.
    const std::uint8_t bytes[] = {0x00, 0x00, 0x01, 0x48};
    EXPECT_EQ(readSynchsafe32(bytes), 200u);
    EXPECT_EQ(readUInt32BE(bytes), 328u);
    const std::uint8_t unmasked[] = {0x00, 0x00, 0x00, 0x80};
    EXPECT_EQ(readSynchsafe32(unmasked), 0x80u);
    // The groups are joined with OR: 1 << 7 and 0x80 are the same bit, so the result is 128, where
    // an addition would give 256.
    const std::uint8_t overlapping[] = {0x00, 0x00, 0x01, 0x80};
    EXPECT_EQ(readSynchsafe32(overlapping), 0x80u); // the high bit overlaps its neighbour's group

    std::uint8_t out[4];
    // Four groups of seven hold 28 bits and this value has 29, so its top bit is dropped without
    // an error.
    writeSynchsafe32(0x1FFFFFFF, out);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 4), (std::vector<std::uint8_t>{0x7F, 0x7F, 0x7F, 0x7F}));
    writeSynchsafe32(202, out);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 4), (std::vector<std::uint8_t>{0, 0, 1, 0x4A}));
    writeUInt32BE(0x01020304, out);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 4), (std::vector<std::uint8_t>{1, 2, 3, 4}));

    // The same four bytes in both headers: size() picks the decoding by the version given to the
    // constructor.
    ID3V2::frameHeader v4(4);
    ID3V2::frameHeader v3(3);
    std::copy(bytes, bytes + 4, v4.sizeBytes);
    std::copy(bytes, bytes + 4, v3.sizeBytes);
    EXPECT_EQ(v4.size(), 200u);
    EXPECT_EQ(v3.size(), 328u);
}

} // namespace
