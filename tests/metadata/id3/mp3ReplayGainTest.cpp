/*
 * Runs addReplayGain on real files in a temporary folder and compares the resulting bytes with
 * tags built by hand in id3Fixtures. Most tests follow one path: write a file, add a gain through
 * the fixture, then check the raw bytes and the tags that readID3Tags finds. Raw offsets show
 * where the frame went and that the audio did not change, while reading back shows that a decoder
 * finds the gain. Further tests cover refused files, a write that fails half-way, and the mode,
 * owner and inode of a rewritten file.
 */
#include "metadata/id3/id3Tags.h"
#include "metadata/id3/id3v2Header.h"
#include "metadata/id3/id3v2Writer.h"
#include "metadata/model/metaValue.h"
#include "metadata/id3/mp3ReplayGain.h"

#include "tests/metadata/id3Fixtures.h"
#include "tests/metadata/tagWriteSupport.h"
#include "tests/support/logCapture.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <unistd.h>

namespace
{

using namespace id3Fixtures;
using namespace std::string_literals;
using uniString::utf8;

// Expected bytes of a gain frame, taken from the library's own builder. Comparing with it shows
// where a frame was put; frameSizeFollowsTheTagsVersion checks the size bytes against fixed
// numbers.
std::string gainFrame(const std::string& gain, int version)
{
    const auto frame = ID3V2::makeUserTextFrame("replaygain_track_gain", gain, version);
    return std::string(reinterpret_cast<const char*>(frame.data()), frame.size());
}

// The size sits in bytes 6 to 9 of the tag header, seven bits per byte, and leaves out the ten
// header bytes themselves. The file must hold at least those ten bytes.
std::uint32_t tagSizeOf(const std::string& file)
{
    return readSynchsafe32(reinterpret_cast<const std::uint8_t*>(file.data() + 6));
}

// Each test gets its own folder with a single path in it, so a file count of 1 after a call means
// that no temporary copy was left beside the song.
class mp3ReplayGain : public ::testing::Test
{
protected:
    void write(const std::string& bytes) { testSupport::writeFile(m_path, bytes); }
    void addGain(const std::string& gain)
    {
        tagWriteSupport::writeThroughDescriptor(m_path, [&](tagFile& file) { addReplayGain(file, gain); });
    }
    std::string contents() const { return testSupport::readFile(m_path); }

    // Reads the tags back as the decoder does.
    metadata tagsRead(int& tagLength)
    {
        // On return tagLength covers the whole tag with its header, so it is also the position of
        // the first audio byte. The offset the reader reports is not used here.
        metadata tags;
        int offset = -1;
        testSupport::logCapture capture;
        const auto file = openForReading(m_path);
        EXPECT_TRUE(readID3Tags(utf8(m_path), file.get(), tagLength, offset, tags));
        // A tag that can be read but makes the reader log something fails too. Calling lines()
        // stops the capture, so it has to come after the read.
        EXPECT_TRUE(capture.lines().empty());
        return tags;
    }

    // Collects every track gain in file order, not just the first, so that a leftover old frame
    // shows up as a second element.
    std::vector<double> gainsRead()
    {
        int length = 0;
        std::vector<double> gains;
        const metadata tags = tagsRead(length);
        for (const auto* value : tags.findValues("TXXX"))
        {
            // The cast to a reference throws std::bad_cast if a TXXX entry holds another type,
            // which fails the test instead of skipping the entry.
            const auto& text = dynamic_cast<const metadata::metaValue<ID3V2::userText_t>&>(*value).value();
            if (text.description == "replaygain_track_gain")
                gains.push_back(std::atof(text.value.toStdString().c_str()));
        }
        return gains;
    }

    std::size_t filesInFolder() const
    {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(m_dir.path()))
            ++count;
        return count;
    }

    // Turns the outcome into text, so one comparison checks both that the call failed and why.
    // Exceptions not derived from std::runtime_error pass through and fail the test.
    std::string errorOf(const std::string& gain = "-1 db")
    {
        try
        {
            addGain(gain);
        }
        catch (const std::runtime_error& e)
        {
            return e.what();
        }
        return "no error";
    }

    // Must stay in front of m_path, whose initialiser calls it; members are initialised in the
    // order of their declaration.
    testSupport::tempDir m_dir;
    const std::string m_path = m_dir.file("song.mp3");
    const std::string m_audio = mp3Audio();
};

TEST_F(mp3ReplayGain, fileWithOnlyVersionOneGetsANewTagWithItsValues)
{
    // 0xE9 is é in Latin-1; the new tag has to give it back as the UTF-8 pair C3 A9.
    const std::string v1 = id3v1("Caf\xE9 song", "Band", "Album", "1999", "Nice", 17);
    write(m_audio + v1);
    addGain("-6.20 db");

    const std::string file = contents();
    int tagLength = 0;
    const metadata tags = tagsRead(tagLength);
    // The s suffix keeps the zero byte in the literal, so five bytes are compared: the mark,
    // version 3 and revision 0.
    ASSERT_EQ(file.substr(0, 5), "ID3\x03\0"s);
    // The old version 1 block stays at the end of the file; its values are copied into the new
    // tag, not moved.
    EXPECT_EQ(file.substr(tagLength), m_audio + v1);
    EXPECT_EQ(tags.valueText("TIT2"), utf8("Caf\xC3\xA9 song"));
    EXPECT_EQ(tags.valueText("TPE1"), utf8("Band"));
    EXPECT_EQ(tags.valueText("TALB"), utf8("Album"));
    EXPECT_EQ(tags.valueText("TYER"), utf8("1999"));
    EXPECT_EQ(tags.valueText("TCON"), utf8("17"));
    EXPECT_EQ(tags.valueText("COMM"), utf8("Nice"));
    double gain = 0;
    EXPECT_TRUE(tags.replayGain(gain));
    EXPECT_DOUBLE_EQ(gain, -6.2);
    EXPECT_EQ(filesInFolder(), 1u);
}

TEST_F(mp3ReplayGain, fileWithoutTagsGetsOnlyTheGain)
{
    write(m_audio);
    addGain("3.5 db");
    const std::string file = contents();
    // 44 is 10 bytes of tag header, 10 of frame header and 24 of frame body besides the gain text;
    // "3.5 db" adds the other 6. The audio therefore starts at byte 50, and the new tag has no
    // padding.
    ASSERT_EQ(file.size(), m_audio.size() + 44 + 6);
    EXPECT_EQ(file.substr(10, 44 + 6 - 10), gainFrame("3.5 db", 3));
    EXPECT_EQ(file.substr(50), m_audio);
    EXPECT_EQ(gainsRead(), std::vector<double>{3.5});
    EXPECT_EQ(filesInFolder(), 1u);
}

TEST_F(mp3ReplayGain, frameGoesIntoThePaddingWhenItFits)
{
    const std::string gain = "-2.5 db";
    const std::size_t frameLength = gainFrame(gain, 3).size();
    // The second padding is exactly as long as the frame, the smallest that still takes it without
    // moving the audio.
    for (std::size_t padding : {std::size_t(1024), frameLength})
    {
        const std::string frames = textFrame("TIT2", "Song", 3);
        const std::string original = tag(3, frames, padding) + m_audio;
        write(original);
        addGain(gain);
        const std::string file = contents();
        EXPECT_EQ(file.size(), original.size()) << padding;
        // The size in the header counts padding as well, so using some of it up must not change
        // the number.
        EXPECT_EQ(tagSizeOf(file), tagSizeOf(original)) << padding;
        EXPECT_EQ(file.substr(10 + frames.size(), frameLength), gainFrame(gain, 3)) << padding;
        EXPECT_EQ(file.substr(file.size() - m_audio.size()), m_audio) << padding;
        EXPECT_EQ(gainsRead(), std::vector<double>{-2.5}) << padding;
    }
}

TEST_F(mp3ReplayGain, tagGrowsWhenThePaddingIsTooSmall)
{
    const std::string gain = "-2.5 db";
    const std::string frame = gainFrame(gain, 3);
    // One byte too few is the largest padding that still forces the tag to grow. For "-2.5 db" the
    // frame has 41 bytes, so the paddings are 0 and 40.
    for (std::size_t padding : {std::size_t(0), frame.size() - 1})
    {
        const std::string frames = textFrame("TIT2", "Song", 3) + textFrame("TPE1", "Band", 3);
        const std::string v1 = id3v1("Old", "", "", "", "", 0);
        const std::string original = tag(3, frames, padding) + m_audio + v1;
        write(original);
        addGain(gain);
        const std::string file = contents();
        // The tag grows by the whole frame, not just by the missing bytes: with 40 bytes of
        // padding the file still gains 41, and the old padding follows the new frame.
        ASSERT_EQ(file.size(), original.size() + frame.size()) << padding;
        EXPECT_EQ(tagSizeOf(file), tagSizeOf(original) + frame.size()) << padding;
        // Only the mark, version and flags are compared, because the four size bytes behind them
        // have to change.
        EXPECT_EQ(file.substr(0, 6), original.substr(0, 6));
        EXPECT_EQ(file.substr(10, frames.size()), frames);
        EXPECT_EQ(file.substr(10 + frames.size(), frame.size()), frame) << padding;
        EXPECT_EQ(file.substr(10 + frames.size() + frame.size(), padding), std::string(padding, '\0'));
        EXPECT_EQ(file.substr(file.size() - m_audio.size() - v1.size()), m_audio + v1) << padding;
        EXPECT_EQ(gainsRead(), std::vector<double>{-2.5}) << padding;
        int length = 0;
        EXPECT_EQ(tagsRead(length).valueText("TPE1"), utf8("Band"));
        EXPECT_EQ(filesInFolder(), 1u);
    }
}

TEST_F(mp3ReplayGain, aNewGainReplacesTheOldOne)
{
    // Readers take the first gain they find, so a second calculation must
    // not leave the first one in front of it.
    write(tag(4, textFrame("TIT2", "Song", 4), 10) + m_audio);
    addGain("-1 db");
    addGain("-12.25 db");
    EXPECT_EQ(gainsRead(), (std::vector<double>{-12.25}));
    EXPECT_EQ(contents().substr(contents().size() - m_audio.size()), m_audio);
}

TEST_F(mp3ReplayGain, framesAfterAnOldGainMoveUpAndTheTagKeepsItsSize)
{
    // The old gain is found in upper case as well. Its text is as long as the new one, so without
    // padding the new frame fits exactly into the room that the removed one leaves.
    const auto upperCaseGain = ID3V2::makeUserTextFrame("REPLAYGAIN_TRACK_GAIN", "-4 db", 3);
    const std::string oldGain(reinterpret_cast<const char*>(upperCaseGain.data()), upperCaseGain.size());
    const std::string frames = textFrame("TIT2", "Song", 3) + oldGain + textFrame("TPE1", "Band", 3);
    const std::string original = tag(3, frames, 0) + m_audio;
    write(original);
    addGain("-3 db");
    const std::string file = contents();
    // gainsRead looks for the lower-case name only, so it is the unchanged size, with the frame
    // order below, that shows the upper-case frame is gone.
    EXPECT_EQ(file.size(), original.size());
    EXPECT_EQ(tagSizeOf(file), tagSizeOf(original));
    EXPECT_EQ(file.substr(10, frames.size() - oldGain.size()),
              textFrame("TIT2", "Song", 3) + textFrame("TPE1", "Band", 3));
    EXPECT_EQ(file.substr(file.size() - m_audio.size()), m_audio);
    EXPECT_EQ(gainsRead(), (std::vector<double>{-3}));
    int length = 0;
    EXPECT_EQ(tagsRead(length).valueText("TPE1"), utf8("Band"));
    EXPECT_EQ(filesInFolder(), 1u);
}

// Replacing an old gain moves the frames after it: that goes through a
// temporary file, so a write that fails part-way (here: the file size limit
// hit while the copy is written) leaves the user's file as it was.
TEST_F(mp3ReplayGain, anInterruptedReplacementLeavesTheFileAsItWas)
{
    struct replaceCase
    {
        const char* what;
        int version;
        std::string before; // frames in front of the old gain
        std::string after;  // frames behind it
        std::uint32_t padding;
    };
    const replaceCase cases[] = {
        {"old gain between frames", 3, textFrame("TIT2", "Song", 3), textFrame("TPE1", "Band", 3), 0},
        {"old gain last, with padding", 4, textFrame("TIT2", "Song", 4), "", 40},
        {"old gain first", 3, "", textFrame("TALB", "Album", 3), 5},
    };
    // The limit below falls in the middle of the audio, so there must be enough of it for the copy
    // to fail after the tag has been written.
    ASSERT_GT(m_audio.size(), 1000u);
    for (const replaceCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string original =
            tag(c.version, c.before + gainFrame("-4 db", c.version) + c.after, c.padding) + m_audio;
        write(original);
        // The limit is set in a child process because a lowered hard limit cannot be raised again
        // by an ordinary user and would hit the later writes of this test.
        const pid_t pid = ::fork();
        if (pid == 0)
        {
            // By default this signal ends the process when the limit is passed. Ignored, it lets
            // the write fail with an error that addReplayGain can report.
            std::signal(SIGXFSZ, SIG_IGN);
            // The new file is as long as the original or longer, so a limit of the original size
            // less half the audio is reached while the audio is being copied.
            const auto bytes = rlim_t(original.size() - m_audio.size() / 2);
            const rlimit limit{bytes, bytes};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                ::_exit(3);
            try
            {
                addGain("-3 db");
                ::_exit(1);
            }
            catch (const std::runtime_error&)
            {
                ::_exit(0);
            }
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A child killed by a signal has no exit code, so this is checked before the code is read.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the replacement reported success within the limit";
        EXPECT_EQ(contents(), original) << "the user's file was written in place";
        EXPECT_EQ(filesInFolder(), 1u) << "the failed copy was removed";

        // Without the limit the same replacement completes.
        write(original);
        addGain("-3 db");
        EXPECT_EQ(gainsRead(), (std::vector<double>{-3}));
        EXPECT_EQ(contents().substr(contents().size() - m_audio.size()), m_audio);
        EXPECT_EQ(filesInFolder(), 1u) << "no temporary file is left behind";
    }
}

TEST_F(mp3ReplayGain, frameSizeFollowsTheTagsVersion)
{
    const std::string gain(150, '7'); // a size above 127 shows the coding
    for (int version : {3, 4})
    {
        const std::string frames = textFrame("TIT2", "Song", version);
        write(tag(version, frames, 1000) + m_audio);
        addGain(gain);
        const std::string file = contents();
        const std::string size = file.substr(10 + frames.size() + 4, 4);
        // The body has 150 + 24 = 174 bytes. Version 4 stores that in seven-bit groups as 00 00 01
        // 2E, version 3 as the plain number 00 00 00 AE. Below 128 both forms are the same.
        EXPECT_EQ(size, version == 4 ? synchsafe32(174) : bigEndian32(174)) << version;
        // 184 is the 174 bytes of the body and the 10 of the frame header.
        EXPECT_EQ(gainFrame(gain, version), file.substr(10 + frames.size(), 184)) << version;
    }
}

TEST_F(mp3ReplayGain, extendedHeaderAndFramesAreKeptWhenGrowing)
{
    // A version 4 extended header counts its own four size bytes, so 6 stands for these and the
    // two bytes after them. The flag 0x40 in the tag header announces it.
    const std::string extended = synchsafe32(6) + "\x01\0"s;
    const std::string frames = textFrame("TIT2", "Song", 4);
    const std::string original = tag(4, frames, 0, 0x40, extended) + m_audio;
    write(original);
    addGain("-4 db");
    const std::string file = contents();
    // The ten header bytes are left out of the comparison since the size in them grows.
    EXPECT_EQ(file.substr(0, 10 + extended.size() + frames.size()).substr(10),
              original.substr(10, extended.size() + frames.size()));
    EXPECT_EQ(gainsRead(), std::vector<double>{-4});
    EXPECT_EQ(file.substr(file.size() - m_audio.size()), m_audio);
}

// Each case breaks one property of the tag. The exact message shows which check turned the file
// down, and the unchanged bytes show that it did so before writing.
TEST_F(mp3ReplayGain, refusedFilesStayUnchanged)
{
    const std::string song3 = textFrame("TIT2", "Song", 3);
    struct
    {
        const char* what;
        std::string bytes;
        std::string error;
    } const cases[] = {
        {"version 2", tag(2, song3) + m_audio, "addReplayGain version 2 not supported"},
        {"unsynchronised", tag(3, song3, 0, 0x80) + m_audio,
         "addReplayGain Unsync not yet supported. File " + m_path},
        {"footer", tag(4, song3, 0, 0x10) + m_audio,
         "addReplayGain unsupported ID3V2 header in file " + m_path},
        {"size byte with high bit", "ID3\x03\0\0\0\0\x80\0"s + m_audio,
         "addReplayGain unsupported ID3V2 header in file " + m_path},
        {"frame past the tag", tag(3, song3 + "TPE1"s + bigEndian32(400) + "\0\0"s) + m_audio,
         "addReplayGain Corrupt ID3V2 tag, frame size exceeds total length of tag"},
        {"bad frame id", tag(3, frame("TI T", "\0x"s, 3)) + m_audio, "Bad frame ID"},
        {"v4 extended header of 101", tag(4, "", 0, 0x40, synchsafe32(101) + std::string(97, '\0')) + m_audio,
         "Suspicious extended header size of 101"},
        {"v3 extended header of 7", tag(3, "", 0, 0x40, bigEndian32(7) + std::string(7, '\0')) + m_audio,
         "Bad extended header size of 7"},
    };
    for (const auto& c : cases)
    {
        write(c.bytes);
        EXPECT_EQ(errorOf(), c.error) << c.what;
        EXPECT_EQ(contents(), c.bytes) << c.what;
        EXPECT_EQ(filesInFolder(), 1u) << c.what;
    }
}

TEST_F(mp3ReplayGain, aDescriptorItCannotWriteThroughIsReported)
{
    // Nothing has been written yet, so the path does not exist; the second call meets a folder
    // under the same name.
    EXPECT_EQ(errorOf(), "addReplayGain Could not open file " + m_path);
    std::filesystem::create_directory(m_path);
    EXPECT_EQ(errorOf(), "addReplayGain Could not open file " + m_path);
}

TEST_F(mp3ReplayGain, readOnlyFileIsRefused)
{
    // Permission bits do not stop root, so the call would succeed and the test would fail for the
    // wrong reason.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write to read-only files";
    write(m_audio);
    ASSERT_EQ(::chmod(m_path.c_str(), 0444), 0);
    EXPECT_EQ(errorOf(), "addReplayGain Could not open file " + m_path);
    EXPECT_EQ(contents(), m_audio);
}

TEST_F(mp3ReplayGain, rewrittenFilesKeepTheirModeAndOwner)
{
    // Neither file has room for the frame, one having no tag and the other no padding, so both
    // have to be rewritten at a greater length.
    for (const std::string& original : {m_audio, tag(3, textFrame("TIT2", "Song", 3)) + m_audio})
    {
        write(original);
        // An unusual mode, so that a file created anew with default permissions would be noticed.
        ASSERT_EQ(::chmod(m_path.c_str(), 0604), 0);
        if (::geteuid() == 0)
        {
            // Only root may give a file away. With a foreign owner, a file newly created by this
            // process would show a different one.
            ASSERT_EQ(::chown(m_path.c_str(), 65534, 65534), 0);
        }
        struct stat before
        {
        };
        ASSERT_EQ(::stat(m_path.c_str(), &before), 0);
        addGain("-1 db");
        struct stat after
        {
        };
        ASSERT_EQ(::stat(m_path.c_str(), &after), 0);
        EXPECT_GT(after.st_size, before.st_size);
        // The same inode means that the content was written back into the existing file and no
        // other file was renamed over it.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(filesInFolder(), 1u);
    }
}

// The helper puts the file's content at the given offset in the copy, and the gap in front reads
// as zeros. Three bytes at offset 5 give eight, which copyOver then writes back over the original.
TEST_F(mp3ReplayGain, copyHelperWritesZerosBeforeTheOffset)
{
    write("abc");
    tagWriteSupport::writeThroughDescriptor(m_path,
                                            [&](tagFile& file)
                                            {
                                                tagTempFile copy("test", file);
                                                addReplayGain_copyFile(file, copy, 5);
                                                copy.copyOver("test", file);
                                            });
    EXPECT_EQ(contents(), "\0\0\0\0\0abc"s);
}

} // namespace
