/*
 * Adds a track gain to FLAC files on disk and checks what is left there. The fixture encodes a
 * file at path, addGain hands it to the writer by descriptor, and decodeChecked decodes the result
 * and compares the audio with the generated signal. Around that the tests watch size, inode, mode
 * and folder contents, which tell an update in place from a rewrite through a temporary file and
 * reveal leftovers. Refused and failed writes must leave the file's bytes as they were.
 */
#include "metadata/vorbis/flacReplayGain.h"

#include "tests/metadata/flacTestFiles.h"
#include "tests/metadata/tagWriteSupport.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{

// Scratch files are created as path + "_tmp_" and six characters, in the folder of the file
// itself, so namesIn finds one that was left behind.
void addGain(const std::string& path, const std::string& value)
{
    tagWriteSupport::writeThroughDescriptor(path, [&](tagFile& file) { FLAC_addReplayGain(file, value); });
}

class flacReplayGainTest : public ::testing::Test
{
protected:
    std::string make(const flacTest::flacFixture& fixture)
    {
        flacTest::encodeFlac(path, fixture);
        return path;
    }

    // The audio must come back sample for sample, with a valid MD5.
    flacTest::decoded decodeChecked(const flacTest::flacFixture& fixture)
    {
        // The expected signal is computed again from the fixture, so this must be the one that was
        // given to make.
        flacTest::decoded result = flacTest::decodeFlac(path);
        EXPECT_TRUE(result.complete);
        EXPECT_EQ(result.samples, flacTest::testSignal(fixture));
        return result;
    }

    testSupport::tempDir dir;
    // Declared after dir because members are initialised in order and this one asks dir for the
    // path.
    const std::string path = dir.file("song.flac");
};

struct paddingCase
{
    const char* name;
    unsigned padding;
    // Whether the gain fits into the padding, so that the file keeps its size.
    bool inPlace;
};

class flacPadding : public flacReplayGainTest, public ::testing::WithParamInterface<paddingCase>
{
};

// The new entry takes 34 bytes, 4 for its length and 30 for "REPLAYGAIN_TRACK_GAIN=-3.45 db".
// Padding of 4096 bytes absorbs that; 8 or 0 bytes cannot, and the audio has to move.
TEST_P(flacPadding, AppendsTheGainAfterTheOtherComments)
{
    const flacTest::flacFixture fixture{.comments = {"TITLE=Song", "ARTIST=Someone"},
                                        .padding = GetParam().padding};
    make(fixture);
    ::chmod(path.c_str(), 0640);
    const struct stat before = tagWriteSupport::statusOf(path);
    const std::string vendor = flacTest::decodeFlac(path).commentBlocks.at(0).vendor;

    addGain(path, "-3.45 db");

    const struct stat after = tagWriteSupport::statusOf(path);
    // Compares two truth values, so a size that stays the same where it should change fails as
    // well.
    EXPECT_EQ(after.st_size == before.st_size, GetParam().inPlace) << before.st_size << " " << after.st_size;
    // The inode must survive the rewrite through a temporary file too: renaming that file over the
    // original would change it.
    EXPECT_EQ(after.st_ino, before.st_ino);
    // The mask removes the file type bits. A file made by mkostemp has mode 0600, so its mode
    // would be noticed here.
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(tagWriteSupport::namesIn(dir.path()), std::vector<std::string>{"song.flac"});
    const flacTest::decoded result = decodeChecked(fixture);
    ASSERT_EQ(result.commentBlocks.size(), 1u);
    EXPECT_EQ(result.commentBlocks[0].vendor, vendor);
    EXPECT_EQ(result.commentBlocks[0].comments,
              (std::vector<std::string>{"TITLE=Song", "ARTIST=Someone", "REPLAYGAIN_TRACK_GAIN=-3.45 db"}));
}

INSTANTIATE_TEST_SUITE_P(flacReplayGain, flacPadding,
                         ::testing::Values(paddingCase{"roomyPadding", 4096, true},
                                           paddingCase{"paddingTooSmall", 8, false},
                                           paddingCase{"noPadding", 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(flacReplayGainTest, FileWithoutCommentBlockGainsOneAsItsLastBlock)
{
    flacTest::flacFixture fixture;
    // Without a comment block the writer has to create one instead of extending it.
    fixture.commentBlock = false;
    fixture.padding = 1024;
    make(fixture);
    ASSERT_TRUE(flacTest::decodeFlac(path).commentBlocks.empty());

    addGain(path, "-3.45 db");

    const flacTest::decoded result = decodeChecked(fixture);
    // The padding stays a block of its own and the new one goes behind it, even though 1024 bytes
    // would have room for the entry.
    EXPECT_EQ(result.blockTypes,
              (std::vector<FLAC__MetadataType>{FLAC__METADATA_TYPE_STREAMINFO, FLAC__METADATA_TYPE_PADDING,
                                               FLAC__METADATA_TYPE_VORBIS_COMMENT}));
    ASSERT_EQ(result.commentBlocks.size(), 1u);
    // A new block has no vendor text to preserve, unlike in the padding test, where the encoder's
    // text must stay.
    EXPECT_EQ(result.commentBlocks[0].vendor, "vendor=mirolane");
    EXPECT_EQ(result.commentBlocks[0].comments, std::vector<std::string>{"REPLAYGAIN_TRACK_GAIN=-3.45 db"});
    EXPECT_EQ(tagWriteSupport::namesIn(dir.path()), std::vector<std::string>{"song.flac"});
}

// Both spellings of the track gain go and a single new entry is appended at the end, not in the
// place of the first; the album gain has another key and stays.
TEST_F(flacReplayGainTest, ExistingGainIsReplacedWhateverTheCaseOfItsKey)
{
    const flacTest::flacFixture fixture{.comments = {"REPLAYGAIN_TRACK_GAIN=-1.00 db", "TITLE=Song",
                                                     "replaygain_track_gain=+5 db",
                                                     "REPLAYGAIN_ALBUM_GAIN=2 db"},
                                        .padding = 4096};
    make(fixture);

    addGain(path, "-6.2 db");

    const flacTest::decoded result = decodeChecked(fixture);
    ASSERT_EQ(result.commentBlocks.size(), 1u);
    EXPECT_EQ(result.commentBlocks[0].comments,
              (std::vector<std::string>{"TITLE=Song", "REPLAYGAIN_ALBUM_GAIN=2 db",
                                        "REPLAYGAIN_TRACK_GAIN=-6.2 db"}));
}

struct errorCase
{
    const char* name;
    // Makes the input at path; the result says whether a file stands there
    // whose bytes must stay.
    bool (*prepare)(const std::string& path);
    // The gain text passed to the writer.
    std::string value;
    // The text is prefix, the path, suffix.
    std::string prefix;
    std::string suffix;
};

class flacErrors : public flacReplayGainTest, public ::testing::WithParamInterface<errorCase>
{
};

TEST_P(flacErrors, LeaveTheFileAsItWas)
{
    const errorCase& c = GetParam();
    const bool exists = c.prepare(path);
    const std::string before = exists ? testSupport::readFile(path) : "";
    // Taken after prepare, so the list includes what prepare made, and anything extra later comes
    // from the writer.
    const auto names = tagWriteSupport::namesIn(dir.path());
    try
    {
        addGain(path, c.value);
        ADD_FAILURE() << "no error";
    }
    catch (const std::runtime_error& e)
    {
        // Only std::runtime_error is caught; an exception of another type leaves the test body and
        // fails the test.
        EXPECT_EQ(e.what(), c.prefix + path + c.suffix);
    }
    if (exists)
    {
        EXPECT_EQ(testSupport::readFile(path), before);
    }
    EXPECT_EQ(tagWriteSupport::namesIn(dir.path()), names);
}

// With no file both attempts to open it fail, so the writer is handed an invalid descriptor.
bool nothing(const std::string&)
{
    return false;
}

bool textFile(const std::string& path)
{
    testSupport::writeFile(path, "not a FLAC file at all\n");
    return true;
}

// A folder cannot be opened for writing but can for reading, so the writer gets a valid descriptor
// and still has to refuse it. The result is false because there are no bytes to compare.
bool folder(const std::string& path)
{
    std::filesystem::create_directory(path);
    return false;
}

// A sound file with ample padding, which leaves the value as the only reason for a refusal; the
// bytes 0xff and 0xfe never occur in UTF-8.
bool flacFile(const std::string& path)
{
    flacTest::encodeFlac(path, {.comments = {"TITLE=Song"}, .padding = 4096});
    return true;
}

INSTANTIATE_TEST_SUITE_P(
    flacReplayGain, flacErrors,
    ::testing::Values(errorCase{"missingFile", nothing, "-1 db", "FLAC_addReplayGain Could not open file ",
                                ""},
                      errorCase{"folder", folder, "-1 db", "FLAC_addReplayGain Could not open file ", ""},
                      errorCase{"notFlac", textFile, "-1 db", "FLAC_addReplayGain read failed for file ",
                                " FLAC__METADATA_CHAIN_STATUS_NOT_A_FLAC_FILE"},
                      errorCase{"valueNotUtf8", flacFile, "\xff\xfe db",
                                "FLAC_addReplayGain Could not create replay gain entry for file ", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(flacReplayGainTest, FailedWriteIntoTheTemporaryFileRemovesItAndKeepsTheFile)
{
    const flacTest::flacFixture fixture{.comments = {"TITLE=Song"}};
    make(fixture);
    const std::string before = testSupport::readFile(path);
    // The limit is set in a child because it holds for the whole process and, with its hard part
    // lowered too, could not be raised again. Half the file's size is too little for a full copy,
    // so the write to the temporary file breaks off.
    const std::string error =
        tagWriteSupport::inChildWithFileSizeLimit(before.size() / 2, [&] { addGain(path, "-3.45 db"); });
    // rfind with position 0 matches only at the start of the text; the random end of the temporary
    // name is left open.
    EXPECT_EQ(error.rfind("FLACwritechain write with temp file failed inFile=" + path + " tmpFile=" + path +
                              "_tmp_",
                          0),
              0u)
        << error;
    EXPECT_EQ(testSupport::readFile(path), before);
    EXPECT_EQ(tagWriteSupport::namesIn(dir.path()), std::vector<std::string>{"song.flac"});
}

} // namespace
