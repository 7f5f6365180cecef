/*
 * Adds a track gain to Ogg Vorbis files on disk through a descriptor and checks both the stream
 * and its surroundings. Successful runs compare comments, vendor and samples before and after,
 * together with inode, mode and folder contents. Failing runs compare the error text and require
 * the same bytes and the same names as before.
 */
#include "metadata/vorbis/oggReplayGain.h"

#include "tests/metadata/oggTestFiles.h"
#include "tests/metadata/tagWriteSupport.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{

void addGain(const std::string& path, const std::string& value)
{
    tagWriteSupport::writeThroughDescriptor(path, [&](tagFile& file) { OGG_addReplayGain(file, value); });
}

class oggReplayGainTest : public ::testing::Test
{
protected:
    testSupport::tempDir dir;
    const std::string path = dir.file("song.ogg");
};

// existing is encoded into the file; expected is the complete list after the edit, in order.
struct commentsCase
{
    const char* name;
    std::vector<std::string> existing;
    std::vector<std::string> expected;
};

class oggComments : public oggReplayGainTest, public ::testing::WithParamInterface<commentsCase>
{
};

TEST_P(oggComments, GainComesLastAndTheAudioStays)
{
    const commentsCase& c = GetParam();
    testSupport::writeFile(path, oggTest::encodeVorbis({c.existing}));
    ::chmod(path.c_str(), 0604);
    const struct stat before = tagWriteSupport::statusOf(path);
    const oggTest::decoded was = oggTest::decodeVorbis(path);

    addGain(path, "-3.45 db");

    const oggTest::decoded now = oggTest::decodeVorbis(path);
    EXPECT_EQ(now.comments, c.expected);
    EXPECT_EQ(now.vendor, was.vendor);
    // Rules out that the comparison below holds merely because both decodes are empty.
    EXPECT_FALSE(was.samples.empty());
    EXPECT_EQ(now.samples, was.samples);
    const struct stat after = tagWriteSupport::statusOf(path);
    // The output must end up in the existing file, whose inode and mode stay, and not in a new one
    // put in its place.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0604u);
    EXPECT_EQ(tagWriteSupport::namesIn(dir.path()), std::vector<std::string>{"song.ogg"});
}

// 70007 bytes, more than the 65025 that fit on an Ogg page, so the comment header spans pages.
// Defined above the table because that is built from it, and initialisation follows the order in
// the file.
const std::string lyrics = "LYRICS=" + std::string(70000, 'l');

// In the last case the key is matched without regard to case but in full: "ReplayGain_Track_Gain"
// is removed, while "REPLAYGAIN_TRACK_GAINX", which merely begins with the key, stays.
INSTANTIATE_TEST_SUITE_P(
    oggReplayGain, oggComments,
    ::testing::Values(commentsCase{"noComments", {}, {"REPLAYGAIN_TRACK_GAIN=-3.45 db"}},
                      commentsCase{"someComments",
                                   {"TITLE=Song", "ARTIST=Someone"},
                                   {"TITLE=Song", "ARTIST=Someone", "REPLAYGAIN_TRACK_GAIN=-3.45 db"}},
                      commentsCase{"headerSpanningPages",
                                   {"TITLE=Song", lyrics},
                                   {"TITLE=Song", lyrics, "REPLAYGAIN_TRACK_GAIN=-3.45 db"}},
                      commentsCase{"existingGainReplaced",
                                   {"REPLAYGAIN_TRACK_GAIN=+1 db", "TITLE=Song", "ReplayGain_Track_Gain=2 db",
                                    "REPLAYGAIN_TRACK_GAINX=3", "REPLAYGAIN_ALBUM_GAIN=4 db"},
                                   {"TITLE=Song", "REPLAYGAIN_TRACK_GAINX=3", "REPLAYGAIN_ALBUM_GAIN=4 db",
                                    "REPLAYGAIN_TRACK_GAIN=-3.45 db"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct errorCase
{
    const char* name;
    // Null: no file at all.
    const char* content;
    // How many times content is written in a row; it has no effect when content is null.
    std::size_t repeat;
    std::string prefix;
    std::string suffix;
};

class oggErrors : public oggReplayGainTest, public ::testing::WithParamInterface<errorCase>
{
};

TEST_P(oggErrors, LeaveTheFileAndNoTemporaryFile)
{
    const errorCase& c = GetParam();
    std::string content;
    // An empty content still creates a file, of zero bytes; only null leaves the path without one.
    if (c.content != nullptr)
    {
        for (std::size_t i = 0; i < c.repeat; ++i)
            content += c.content;
        testSupport::writeFile(path, content);
    }
    const auto names = tagWriteSupport::namesIn(dir.path());
    try
    {
        addGain(path, "-1 db");
        ADD_FAILURE() << "no error";
    }
    catch (const std::runtime_error& e)
    {
        // An empty suffix means that the message ends with the path; otherwise the editor's own
        // text follows the prefix and the path is not mentioned.
        EXPECT_EQ(e.what(), c.prefix + (c.suffix.empty() ? path : "") + c.suffix);
    }
    EXPECT_EQ(tagWriteSupport::namesIn(dir.path()), names);
    if (c.content != nullptr)
    {
        EXPECT_EQ(testSupport::readFile(path), content);
    }
}

// The text file has 10 times 11, so 110 bytes, and ends before the search for a page gives up; the
// 52000 bytes of the large file are enough to be told apart from a short input.
INSTANTIATE_TEST_SUITE_P(
    oggReplayGain, oggErrors,
    ::testing::Values(errorCase{"missingFile", nullptr, 0, "OGG_addReplayGain Could not open file ", ""},
                      errorCase{"emptyFile", "", 1, "OGG_addReplayGain vcedit_open() ",
                                "Input truncated or empty."},
                      errorCase{"textFile", "title=Song\n", 10, "OGG_addReplayGain vcedit_open() ",
                                "Input truncated or empty."},
                      errorCase{"largeNonOggFile", "fLaC-not-ogg-", 4000, "OGG_addReplayGain vcedit_open() ",
                                "Input is not an Ogg bitstream."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(oggReplayGainTest, FailedWriteRemovesTheTemporaryFileAndKeepsTheFile)
{
    testSupport::writeFile(path, oggTest::encodeVorbis({{"TITLE=Song"}}));
    const std::string before = testSupport::readFile(path);
    // The child leaves through _exit, which runs no destructors, but the exception has by then
    // unwound addGain, and with it the scratch file that unlinks itself.
    const std::string error =
        tagWriteSupport::inChildWithFileSizeLimit(before.size() / 2, [&] { addGain(path, "-3.45 db"); });
    // The whole text can be compared, as it contains no temporary name.
    EXPECT_EQ(error, "OGG_addReplayGain vcedit_write() Error writing stream to output. Output stream may be "
                     "corrupted or truncated.");
    EXPECT_EQ(testSupport::readFile(path), before);
    EXPECT_EQ(tagWriteSupport::namesIn(dir.path()), std::vector<std::string>{"song.ogg"});
}

} // namespace
