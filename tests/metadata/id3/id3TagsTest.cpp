/*
 * Checks how a file's ID3 tags are chosen: a readable version two tag at the front is used alone,
 * and otherwise the 128-byte version one tag at the end is read. Each test puts audio and tag
 * bytes together, runs a reader over them through the fixture, and looks at the success flag, the
 * tag's length and offset, the log and the stored values. The version one reader is also called
 * directly for an all-zero tag. Values from a failed version two read must be gone before version
 * one values go in.
 */
#include "metadata/id3/id3Tags.h"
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

class id3Tags : public ::testing::Test
{
protected:
    // Goes through the reader that tries both tag versions; readVersionOne below calls the version
    // one reader alone.
    readResult read(const std::string& bytes) { return readFile(m_path, bytes, readID3Tags); }
    readResult readVersionOne(const std::string& bytes) { return readFile(m_path, bytes, readID3V1); }

    // Must stay above m_path: members are initialised in the order of declaration, and m_path is
    // built from this one.
    testSupport::tempDir m_dir;
    const std::string m_path = m_dir.file("song.mp3");
    const std::string m_audio = mp3Audio();
};

TEST_F(id3Tags, emptyVersionOneTagStoresEmptyValues)
{
    // "TAG" plus 125 zero bytes makes the full 128, so every text field is empty and the genre
    // byte is 0.
    const std::string file = m_audio + "TAG"s + std::string(125, '\0');
    const readResult result = readVersionOne(file);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.length, 128);
    EXPECT_EQ(result.offset, static_cast<int>(m_audio.size()));
    // Empty fields are stored, not left out: the key exists and its text is "".
    for (const char* key : {"TIT2", "TPE1", "TALB", "TYER"})
    {
        EXPECT_TRUE(result.tags.hasKey(key)) << key;
        EXPECT_EQ(result.tags.valueText(key), utf8("")) << key;
    }
    // The cast gives null both when the key is absent and when the value has another type, so the
    // assertion below covers both.
    const auto* comment =
        dynamic_cast<const metadata::metaValue<ID3V2::comment_t>*>(result.tags.findValue("COMM"));
    ASSERT_NE(comment, nullptr);
    EXPECT_EQ(comment->fields(), (ID3V2::fieldList{"", "", ""}));
    // Genre byte 0 stores no genre at all, while 255 is stored as "(255)" in the next test.
    EXPECT_FALSE(result.tags.hasKey("TCON"));
}

TEST_F(id3Tags, versionOneFieldsAreTakenAsTheyStand)
{
    // In the track row the comment is 28 letters, a zero and a 5. The text ends at the zero, so
    // the 5 is neither part of the comment nor stored as anything else. Spaces at the end of a
    // title are not trimmed.
    struct
    {
        const char* what;
        std::string title;
        std::string comment;
        std::uint8_t genre;
        std::string expectedTitle;
        std::string expectedComment;
        const char* genreText; // null: no genre
    } const cases[] = {
        {"full title", std::string(30, 'T'), "c", 17, std::string(30, 'T'), "c", "(17)"},
        {"trailing spaces kept", "Song" + std::string(26, ' '), "", 255, "Song" + std::string(26, ' '), "",
         "(255)"},
        {"track byte not read", "x", std::string(28, 'c') + "\0\x05"s, 0, "x", std::string(28, 'c'), nullptr},
        {"latin-1 byte kept", "Caf\xE9", "", 1, "Caf\xE9", "", "(1)"},
    };
    for (const auto& c : cases)
    {
        // There is no version two tag in front, so this also proves that the combined reader goes
        // on to the end of the file.
        const readResult result = read(m_audio + id3v1(c.title, "Band", "Album", "1999", c.comment, c.genre));
        ASSERT_TRUE(result.ok) << c.what;
        EXPECT_EQ(result.tags.valueText("TIT2"), utf8(c.expectedTitle)) << c.what;
        EXPECT_EQ(result.tags.valueText("TPE1"), utf8("Band")) << c.what;
        EXPECT_EQ(result.tags.valueText("TALB"), utf8("Album")) << c.what;
        EXPECT_EQ(result.tags.valueText("TYER"), utf8("1999")) << c.what;
        EXPECT_EQ(result.tags.valueText("COMM"), utf8(c.expectedComment)) << c.what;
        if (c.genreText == nullptr)
        {
            EXPECT_FALSE(result.tags.hasKey("TCON")) << c.what;
            continue;
        }
        const auto* genre =
            dynamic_cast<const metadata::metaValue<ID3V2::genreList>*>(result.tags.findValue("TCON"));
        ASSERT_NE(genre, nullptr) << c.what;
        EXPECT_EQ(genre->fields(), ID3V2::fieldList{c.genreText}) << c.what;
    }
}

TEST_F(id3Tags, versionTwoWinsAndTheTagsNeverMix)
{
    // The version two tag has no artist but the version one tag does; TPE1 must stay absent rather
    // than be filled in from the older tag.
    const std::string v2 = tag(3, textFrame("TIT2", "New title", 3));
    const readResult result = read(v2 + m_audio + id3v1("Old title", "Old band", "", "", "", 3));
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.length, static_cast<int>(v2.size()));
    EXPECT_EQ(result.offset, 0);
    EXPECT_EQ(result.tags.valueText("TIT2"), utf8("New title"));
    EXPECT_FALSE(result.tags.hasKey("TPE1"));
}

TEST_F(id3Tags, versionOneStandsInForAnUnreadableVersionTwoTag)
{
    // In the second row the broken frame is only a 10-byte header claiming 500 bytes. The log says
    // 10 bytes are left, so that count starts at the frame header, not after it.
    struct
    {
        const char* what;
        std::string v2;
        std::vector<std::string> log;
    } const cases[] = {
        {"unsynchronised",
         tag(3, textFrame("TIT2", "New", 3), 0, 0x80),
         {"E [ID3V2] Unsync not yet supported. File " + m_path}},
        // The first frame is stored before the second one breaks the read.
        {"broken after a frame",
         tag(3, textFrame("TIT2", "New", 3) + "TPE1"s + bigEndian32(500) + "\0\0"s),
         {"E [ID3V2] Very badly formed data in file " + m_path +
          " TPE1 frame size of 500 exceeds the 10 bytes left in the tag"}},
    };
    for (const auto& c : cases)
    {
        const std::string file = c.v2 + m_audio + id3v1("Old", "Band", "", "", "", 0);
        const readResult result = read(file);
        ASSERT_TRUE(result.ok) << c.what;
        EXPECT_EQ(result.log, c.log) << c.what;
        EXPECT_EQ(result.length, 128) << c.what;
        EXPECT_EQ(result.offset, static_cast<int>(file.size() - 128)) << c.what;
        // "New" was already stored in the second case, so "Old" here shows that the partial result
        // was replaced.
        EXPECT_EQ(result.tags.valueText("TIT2"), utf8("Old")) << c.what;
        EXPECT_EQ(result.tags.valueText("TPE1"), utf8("Band")) << c.what;
    }
}

TEST_F(id3Tags, noTagLeavesTheContainerEmpty)
{
    // Apart from the audio alone, these files are shorter than 128 bytes and cannot hold a version
    // one tag, even where they begin with "TAG".
    for (const std::string& file : {m_audio, "TAG"s, "TAG"s + std::string(100, 'x'), ""s})
    {
        testSupport::writeFile(m_path, file);
        metadata tags;
        // Set before the call, so the last check shows that a failed read also removes what the
        // caller had put in.
        tags.set("TIT2", nullptr);
        int length = 0;
        int offset = 0;
        // Opened after the file is written; this owner keeps the stream open while the reader uses
        // the raw pointer.
        const auto stream = openForReading(m_path);
        EXPECT_FALSE(readID3Tags(utf8(m_path), stream.get(), length, offset, tags)) << file.size();
        EXPECT_FALSE(tags.hasKey("TIT2"));
    }
}

} // namespace
