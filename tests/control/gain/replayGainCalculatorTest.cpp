// The replay-gain calculator on real FLAC, Ogg Vorbis, MP3 and WAV files in
// a playlist folder: the tag it writes, what the rewrite keeps, the files it
// refuses and leaves as they were, and its thread with the playback head
// start.
#include "control/gain/gainFileAnalysis.h"
#include "control/playlists/playlistManager.h"
#include "control/playlists/playlistManagerInstance.h"
#include "control/gain/gainFileReplacement.h"
#include "control/gain/replayGainCalculator.h"
#include "metadata/model/metadata.h"
#include "runtime/threads/Tthread.h"
#include "runtime/files/fileUtil.h"
#include "runtime/files/leftoverFiles.h"
#include "runtime/sync/quitFlag.h"
#include "sources/decoders/abstractDecoder.h"
#include "tests/control/playlistTestSupport.h"
#include "tests/sources/audioFixtures.h"
#include "tests/support/errorText.h"
#include "tests/support/logCapture.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using playlistTest::mediaFolder;
using playlistTest::optionScope;

// Stereo 600 Hz sine with amplitude 9000. The length is rate times seconds in frames, so the
// defaults give 44100 * 2.0 = 88200 frames, and tone(44100, 0.02) gives 882.
audioFixtures::pcm tone(int rate = 44100, double seconds = 2.0)
{
    return audioFixtures::sine(rate, 2, static_cast<std::size_t>(rate * seconds), 600.0, 9000.0);
}

// The type doubles as the file extension in audioFile(). A type that is none of the three
// compressed ones falls through to WAV, so a misspelt type yields WAV bytes under the wrong
// extension instead of an error.
std::string encoded(const std::string& type, const audioFixtures::pcm& audio)
{
    if (type == "flac")
    {
        return audioFixtures::encodeFlac(audio);
    }
    if (type == "ogg")
    {
        return audioFixtures::encodeOgg(audio);
    }
    if (type == "mp3")
    {
        return audioFixtures::encodeMp3(audio);
    }
    return audioFixtures::wavFile(audio);
}

// Reads the gain back through the decoder's own tag parsing instead of asking the calculator, so a
// test can check the stored number and not just that a tag exists. Returns false when the tags
// carry no gain. The file must exist and have an extension the factory knows, because the decoder
// is used without a check.
bool storedGain(const std::string& path, double& gain)
{
    std::unique_ptr<abstractDecoder> decoder = decoderFactory().make(fileExtension(path));
    fileUtil::cFile file = fileUtil::fopen(path, "rb");
    metadata tags;
    int64_t size = 0;
    double seconds = 0.0;
    // Ownership of the FILE depends on the decoder. One that owns its file takes it over through
    // release(); otherwise the local handle keeps it and closes it on return. Mixing the two up
    // would close the file twice or leak it.
    if (decoder->ownsFile())
    {
        decoder->calculateFileLength(path, file.release(), tags, size, seconds);
    }
    else
    {
        decoder->calculateFileLength(path, file.get(), tags, size, seconds);
    }
    return tags.replayGain(gain);
}

// Names in the folder, not in its subfolders, that look like a temporary file of the rewrite. The
// match is on a substring anywhere in the name, so a test's own audio files must not contain
// "vbk", "tmp" or "XXXXXX", or they would be reported as leftovers.
std::vector<std::string> leftovers(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
    {
        const std::string name = entry.path().filename().string();
        if (name.find("vbk") != std::string::npos || name.find("XXXXXX") != std::string::npos ||
            name.find("tmp") != std::string::npos)
        {
            names.push_back(name);
        }
    }
    return names;
}

// A playlist manager whose main playlist lives in the media folder, as the
// cycle's manager.
class ReplayGainCalculator : public ::testing::Test
{
protected:
    // The extra lines go after the defaults, so a derived fixture can add options or repeat a key
    // with another value, as ReplayGainCalculatorOff does with calculatereplaygain. The run-ahead
    // of 2 is the figure the thread test relies on.
    explicit ReplayGainCalculator(const std::string& lines = "")
        : options("calculatereplaygain=1\nreplaygainrunahead=2\n" + lines)
    {
        // The main playlist is empty, so the feed holds nothing until a test registers a playlist
        // of its own.
        mainPath = media.write("main.lst", "");
        manager.setDirectories(mainPath, media.file("priority"), media.file("priority/archived"));
        thePlaylistManager.set(&manager);
    }
    ~ReplayGainCalculator() override
    {
        // The global pointer is cleared in the destructor body, before the members are destroyed,
        // so it never points at a dead manager. The quit flag is process-wide as well; left set,
        // it would end the work of the next test.
        thePlaylistManager.set(nullptr);
        setQuitRequested(false);
    }

    // Writes name.type into the media folder and returns its full path. The file lies inside the
    // playlist folders, which is a condition for the calculator to rewrite it.
    std::string audioFile(const std::string& name, const std::string& type,
                          const audioFixtures::pcm& audio = tone())
    {
        return media.write(name + "." + type, encoded(type, audio));
    }

    // Declaration order matters here: the log capture and the options are in place before the
    // manager and the calculator are built, and as members are destroyed in reverse, the
    // calculator goes first while the manager still exists.
    testSupport::logCapture log;
    optionScope options;
    mediaFolder media;
    std::string mainPath;
    playlistManager manager;
    replayGainCalculator calculator;
};

TEST_F(ReplayGainCalculator, TagsTheMeasuredGainAndKeepsModeTimesAndAudio)
{
    for (const std::string type : {"flac", "ogg", "mp3"})
    {
        const std::string path = audioFile("track", type);
        ::chmod(path.c_str(), 0640);
        // Access time first, then modification time. The odd 500 nanoseconds are there to catch a
        // rewrite that restores whole seconds only.
        const struct timespec old[2] = {{1000000000, 0}, {1200000000, 500}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
        // Measured before the tag is written, as the reference both for the stored number and for
        // the second measurement after the rewrite.
        const float measured = measureFileGain(path, type, decoderFactory(), {false, false}).gain;
        // The file must start without a gain, or the checks after calcFileGain() would prove
        // nothing.
        ASSERT_FALSE(replayGainCalculator::hasGain(path, true)) << type;

        calculator.calcFileGain(path);

        double stored = 0.0;
        ASSERT_TRUE(storedGain(path, stored)) << type;
        // The tolerance is what rounding to two decimals can move a value: a gain of -3.127 stored
        // as -3.13 is off by 0.003, and the most it can be is 0.005.
        EXPECT_NEAR(stored, measured, 0.005) << type;
        EXPECT_TRUE(replayGainCalculator::hasGain(path, true)) << type;
        struct stat after
        {
        };
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, 0640u) << type;
        EXPECT_EQ(after.st_mtim.tv_sec, 1200000000) << type;
        EXPECT_EQ(after.st_mtim.tv_nsec, 500) << type;
        // The tagged file still plays the same audio.
        EXPECT_NEAR(measureFileGain(path, type, decoderFactory(), {false, false}).gain, measured, 0.005)
            << type;
        EXPECT_TRUE(leftovers(media.dir.path().string()).empty()) << type;
        std::filesystem::remove(path);
    }
}

TEST_F(ReplayGainCalculator, TheRewrittenFileKeepsItsOwner)
{
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "giving a file to another owner needs root";
    }
    const std::string path = audioFile("owned", "flac");
    // User and group get different numbers, so a rewrite that swaps the two or restores just one
    // of them is noticed.
    ASSERT_EQ(::chown(path.c_str(), 65534, 65533), 0);
    calculator.calcFileGain(path);
    struct stat after
    {
    };
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, 65534u);
    EXPECT_EQ(after.st_gid, 65533u);
    EXPECT_TRUE(replayGainCalculator::hasGain(path, true));
}

TEST_F(ReplayGainCalculator, WavIsMeasuredButNeverRewritten)
{
    // WAV takes the measuring path without a copy or a tag, so the file must come out as the very
    // same file, not as an equal one.
    const std::string path = audioFile("plain", "wav");
    const std::string before = testSupport::readFile(path);
    struct stat old
    {
    };
    ::stat(path.c_str(), &old);
    calculator.calcFileGain(path);
    struct stat now
    {
    };
    ::stat(path.c_str(), &now);
    EXPECT_EQ(testSupport::readFile(path), before);
    // Equal bytes alone would not show that a file was copied and renamed over the original. That
    // would give it a new inode number, so the inode is compared too.
    EXPECT_EQ(now.st_ino, old.st_ino);
    EXPECT_TRUE(leftovers(media.dir.path().string()).empty());
}

class ReplayGainDontWrite : public ReplayGainCalculator
{
protected:
    // Turns writing off and debug logging on. The second is needed for the "Result is" line, which
    // is logged at debug level.
    ReplayGainDontWrite() : ReplayGainCalculator("replaygaindontwrite=1\nrgcalcdebug=1\n") {}
};

TEST_F(ReplayGainDontWrite, NothingIsWrittenAndTheResultIsLogged)
{
    for (const std::string type : {"flac", "ogg", "mp3"})
    {
        const std::string path = audioFile("kept", type);
        // The whole file is compared, so a changed tag counts as much as changed audio. The
        // leftover check then covers a copy that was made and forgotten.
        const std::string before = testSupport::readFile(path);
        calculator.calcFileGain(path);
        EXPECT_EQ(testSupport::readFile(path), before) << type;
        EXPECT_TRUE(leftovers(media.dir.path().string()).empty()) << type;
    }
    EXPECT_TRUE(log.waitFor("I [RGCALC] DO NOT WRITE set. File not updated"));
    EXPECT_TRUE(log.waitFor("D [RGCALC] Result is "));
}

// Decodes with the real decoder, but first does something to the world.
class meddlingDecoder : public abstractDecoder
{
public:
    // Takes over the real decoder. An empty meddle function means nothing happens before decoding,
    // and changeRate asks for an extra block at another rate at the end of the file.
    meddlingDecoder(std::unique_ptr<abstractDecoder> real, std::function<void()> meddle, bool changeRate)
        : m_real(std::move(real)), m_meddle(std::move(meddle)), m_changeRate(changeRate)
    {
    }
    fileInfo getFileInfo(FILE* file, const uniString::utf8& path, metadata& tags, pcmCallback_t cb) override
    {
        // The callback is kept as well as passed on, so that diskDecode() can later feed samples
        // of its own into the same analysis.
        m_callback = cb;
        return m_real->getFileInfo(file, path, tags, cb);
    }
    // Runs the meddling once, at the first call, when getFileInfo() has already opened the way
    // into the file and the analysis is under way. The function is cleared afterwards, so later
    // blocks decode undisturbed.
    bool diskDecode() override
    {
        if (m_meddle)
        {
            m_meddle();
            m_meddle = nullptr;
        }
        const bool more = m_real->diskDecode();
        // The foreign block comes after the real decoder's last one, so the analysis has a full
        // file at the first rate behind it when the rate changes.
        if (!more && m_changeRate)
        {
            // A second part at another rate, long enough to fill blocks.
            const audioFixtures::pcm other = tone(48000, 0.5);
            // The last argument is a length in bytes: 0.5 s at 48000 Hz is 24000 frames, 48000
            // samples over two channels, and 96000 bytes at two bytes a sample.
            m_callback(48000, 2, other.samples.data(), static_cast<int>(other.samples.size() * 2));
            m_changeRate = false;
        }
        return more;
    }
    // Just the disk decoding is passed on to the real decoder. The other modes are empty because
    // the interface demands them.
    void djDecode() override {}
    bool djFinalize() override { return false; }
    void relayDecode() override {}
    bool relayFinalize() override { return false; }
    void captureDecode() override {}
    bool captureFinalize() override { return false; }
    // Must be the real decoder's answer, since the caller decides by it whether to hand the FILE
    // over or to close it itself.
    bool ownsFile() override { return m_real->ownsFile(); }
    void calculateFileLength(const uniString::utf8& path, FILE* file, metadata& tags, int64_t& size,
                             double& seconds) override
    {
        m_real->calculateFileLength(path, file, tags, size, seconds);
    }

private:
    std::unique_ptr<abstractDecoder> m_real;
    std::function<void()> m_meddle;
    bool m_changeRate;
    pcmCallback_t m_callback = nullptr;
};

// Wraps each decoder the real factory makes. The two public fields are set by the test before the
// calculator runs.
class meddlingFactory : public decoderFactory
{
public:
    std::function<void()> meddle;
    bool changeRate = false;
    // Each decoder gets its own copy of meddle, so a decoder that clears its function after use
    // leaves the factory's in place for the next one. The qualified call reaches the base factory;
    // an unqualified one would recurse.
    std::unique_ptr<abstractDecoder> make(const uniString::utf8& type) const override
    {
        return std::make_unique<meddlingDecoder>(decoderFactory::make(type), meddle, changeRate);
    }
};

TEST_F(ReplayGainCalculator, FilesItMustNotRewriteStayAsTheyWere)
{
    // A folder the playlist manager was not told about. The link inside the media folder points
    // here, so its name looks acceptable while the file it leads to is not.
    testSupport::tempDir elsewhere;
    const std::string outside = elsewhere.file("outside.flac");
    testSupport::writeFile(outside, encoded("flac", tone()));
    const std::string link = media.file("link.flac");
    std::filesystem::create_symlink(outside, link);
    // 0.02 s is 882 frames at 44100 Hz, too little for the analysis to give a level.
    const std::string shortFile = audioFile("short", "flac", tone(44100, 0.02));
    const std::string oddRate = audioFile("odd", "wav", tone(7000));
    const std::string changing = audioFile("changing", "flac");
    const std::string twoRates = audioFile("tworates", "flac");
    const std::string unstableRate = audioFile("unstable", "flac", tone(88200));

    meddlingFactory appends;
    // Appends four bytes to the original while it is being analysed, as an editor or an upload
    // might. The calculator must notice this before it puts its copy in the original's place, or
    // the other writer's change would be lost.
    appends.meddle = [&] { std::ofstream(changing, std::ios::app | std::ios::binary) << "more"; };
    meddlingFactory switchesRate;
    switchesRate.changeRate = true;

    const struct
    {
        std::string path;
        // Null stands for the plain factory; the two meddling ones are given by address.
        const decoderFactory* decoders;
        std::string error;
    } cases[] = {
        {outside, nullptr,
         "calcFileGain " + outside + " is not inside the playlist folders; it is never rewritten"},
        {link, nullptr,
         "calcFileGain " + link + " is not inside the playlist folders; it is never rewritten"},
        // Measured on the copy, named by the file the operator knows.
        {shortFile, nullptr, "calcFileGain " + shortFile + " not tagged, the file is unchanged: analyzeFile "},
        {oddRate, nullptr, "Unsupported sample rate (7000) (" + oddRate + ")"},
        {twoRates, &switchesRate,
         "calcFileGain " + twoRates +
             " not tagged, the file is unchanged: analyzeFile the sample rate changed in the middle of "},
        // The published filter row for 88200 Hz runs away; no gain is better than +64.82 dB.
        {unstableRate, nullptr,
         "calcFileGain " + unstableRate +
             " not tagged, the file is unchanged: analyzeFile the loudness filter for 88200 Hz gave no level for "},
        {changing, &appends, "calcFileGain " + changing + " changed while it was analysed; not written"},
    };
    for (const auto& c : cases)
    {
        const std::string before = testSupport::readFile(c.path);
        const std::string outsideBefore = testSupport::readFile(outside);
        const decoderFactory plain;
        // Both arms of the conditional are const decoderFactory objects, so the result refers to
        // the chosen factory without copying it. A copy would slice off the meddling make(). The
        // plain factory is declared first and so outlives the calculator.
        replayGainCalculator used(c.decoders != nullptr ? *c.decoders : plain);
        const std::string error = testSupport::errorText([&] { used.calcFileGain(c.path); });
        EXPECT_NE(error.find(c.error), std::string::npos) << c.path << ": " << error;
        // The temporary copy's name means nothing to an operator and is gone by the time the
        // message is read, so no message may contain it.
        EXPECT_EQ(error.find(".vbk.mirolane-tmp-"), std::string::npos) << error;
        if (c.decoders != &appends)
        {
            EXPECT_EQ(testSupport::readFile(c.path), before) << c.path;
        }
        else
        {
            // The appended bytes must survive: neither the state before the change nor a tagged
            // copy may replace them.
            EXPECT_EQ(testSupport::readFile(c.path), before + "more");
        }
        // Checked for every case, so a write that went through the link would show here.
        EXPECT_EQ(testSupport::readFile(outside), outsideBefore);
        EXPECT_FALSE(replayGainCalculator::hasGain(c.path, false)) << c.path;
        EXPECT_TRUE(leftovers(media.dir.path().string()).empty()) << c.path;
    }
}

// A FIFO in a file's place (what a dead network mount looks like to open())
// would hold the calculator's thread in open() until a writer turns up.
TEST_F(ReplayGainCalculator, SomethingThatIsNotAFileIsRefusedWithoutWaiting)
{
    // One name of a type that gets rewritten and one of a type that is just measured, because the
    // two open the file by different routes and each must refuse a FIFO.
    const std::string fifo = media.file("stalled.flac");
    const std::string measuredOnly = media.file("stalled.wav");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(measuredOnly.c_str(), 0600), 0);
    for (const std::string& path : {fifo, measuredOnly})
    {
        // Both entry points are tried. With no writer on the FIFO, a plain blocking open for
        // reading would not return, so a regression shows up as a hanging test.
        EXPECT_NE(testSupport::errorText([&] { replayGainCalculator::hasGain(path, true); })
                      .find(path + " skipped: is not a regular file"),
                  std::string::npos);
        EXPECT_NE(
            testSupport::errorText([&] { calculator.calcFileGain(path); }).find("is not a regular file"),
            std::string::npos)
            << path;
        EXPECT_TRUE(leftovers(media.dir.path().string()).empty()) << path;
    }
}

// Each file of the feed that fails names itself: the decoders and the
// analysis name the file they read (the copy, for a file that is rewritten)
// or none, and the operator looks for the music file.
TEST_F(ReplayGainCalculator, AFileThatFailsIsNamedAndItsCopyIsNot)
{
    // 64 KiB of one repeated byte, with no header that a decoder could recognise.
    const std::string noise(64 * 1024, '\x5a');
    const struct
    {
        std::string name;
        std::string bytes;
        std::string reason;
    } cases[] = {
        {"deep.flac", audioFixtures::encodeFlac(tone(), {24, false, {}, false}), "Bad FLAC bits per sample (24)"},
        {"noise.flac", noise, ""},
        {"noise.ogg", noise, ""},
        {"noise.mp3", noise, "No MPEG audio in the first "},
        {"noise.wav", noise, ""},
    };
    for (const auto& c : cases)
    {
        const std::string path = media.write(c.name, c.bytes);
        // The file is reached through a playlist of one line, as processNextFile() takes its file
        // from the feed and not from the caller. That way the message is tested as the running
        // thread would produce it.
        manager.registerPlaylist("one", media.write("one.lst", path + "\n"), true);
        const std::string error = testSupport::errorText([&] { calculator.processNextFile(); });
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find(path), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(error.find(".mirolane-tmp-"), std::string::npos) << c.name << ": " << error;
        // A file that cannot be decoded must keep its bytes, however broken they are.
        EXPECT_EQ(testSupport::readFile(path), c.bytes) << c.name;
        EXPECT_TRUE(leftovers(media.dir.path().string()).empty()) << c.name;
    }
}

// Caps the size of any file this process writes, as a full disk would; a
// write past it fails with EFBIG instead of raising SIGXFSZ.
class fileSizeCap
{
public:
    // SIGXFSZ is ignored before the limit drops; in the other order a write in between could kill
    // the process. The hard limit is kept as it was, because an unprivileged process could not
    // raise it again afterwards.
    explicit fileSizeCap(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_before);
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit capped{bytes, m_before.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &capped);
    }
    // Undoes the constructor in reverse: the limit is lifted while the signal is still ignored,
    // and then the old handler returns.
    ~fileSizeCap()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_before);
        std::signal(SIGXFSZ, m_signal);
    }
    // A copy would restore the limit and the handler a second time, perhaps in the middle of
    // another cap.
    fileSizeCap(const fileSizeCap&) = delete;
    fileSizeCap& operator=(const fileSizeCap&) = delete;

private:
    rlimit m_before{};
    void (*m_signal)(int) = nullptr;
};

TEST_F(ReplayGainCalculator, AFailedWriteLeavesNoTemporaryFile)
{
    // The cap stops the copy itself half-way; then, set at the file's own
    // size, the copy is made but the tag writer's scratch file (a new tag in
    // front of the whole file) is not.
    const std::string mp3 = audioFile("full", "mp3");
    const std::string before = testSupport::readFile(mp3);
    const struct
    {
        rlim_t cap;
        std::string error;
    } cases[] = {
        {before.size() / 2, "calcFileGain I/O error writing the copy of " + mp3 + " beside it: "},
        {before.size(), "addReplayGain_"},
    };
    for (const auto& c : cases)
    {
        std::string error;
        {
            // The cap holds for every file the process writes, so it lives just around the call
            // and is lifted before the results are checked.
            const fileSizeCap full(c.cap);
            error = testSupport::errorText([&] { calculator.calcFileGain(mp3); });
        }
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_NE(error.find(mp3), std::string::npos) << error;
        // The same file serves both cases, so it must be intact after the first for the second
        // cap, its exact size, to mean anything.
        EXPECT_EQ(testSupport::readFile(mp3), before);
        EXPECT_EQ(leftovers(media.dir.path().string()), std::vector<std::string>{});
    }
}

// What another process (or user, in a folder of theirs) may do to the copy
// while the file is analysed: take its name over with a link, or run the
// start-up clean-up of a second daemon over the folder.
TEST_F(ReplayGainCalculator, TheCopyIsKeptByItsDescriptorAndHeldWhileInUse)
{
    testSupport::tempDir elsewhere;
    const std::string outside = elsewhere.file("outside");
    testSupport::writeFile(outside, "not the daemon's");
    const std::string folder = media.dir.path().string();
    // Finds the copy by the prefix of its name while the analysis runs, since the rest of the name
    // is not known to the test. Gives an empty string when there is none.
    const auto copyIn = [&]
    {
        for (const auto& entry : std::filesystem::directory_iterator(folder))
        {
            if (entry.path().filename().string().rfind(".vbk.mirolane-tmp-", 0) == 0)
            {
                return entry.path().string();
            }
        }
        return std::string();
    };
    std::vector<std::string> removedByCleanUp;
    meddlingFactory takesTheNameOver;
    // After this the copy's name leads to the outside file, while the calculator still holds the
    // real copy open. Writing the tag by name would change the outside file, and renaming would
    // put a link in place of the music.
    takesTheNameOver.meddle = [&]
    {
        const std::string copy = copyIn();
        std::filesystem::remove(copy);
        std::filesystem::create_symlink(outside, copy);
    };
    meddlingFactory cleansUp;
    // Records what the clean-up removed. It runs during the analysis, when the copy exists and
    // carries a name the clean-up looks for.
    cleansUp.meddle = [&] { removedByCleanUp = removeLeftovers(folder, gainFileReplacement::leftoverNames()); };

    const std::string path = audioFile("held", "mp3");
    const std::string before = testSupport::readFile(path);
    {
        replayGainCalculator used(takesTheNameOver);
        EXPECT_NE(testSupport::errorText([&] { used.calcFileGain(path); })
                      .find("calcFileGain the copy of " + path +
                            " beside it was replaced while it was analysed; not written"),
                  std::string::npos);
        EXPECT_EQ(testSupport::readFile(outside), "not the daemon's");
        EXPECT_EQ(testSupport::readFile(path), before);
        // The planted link is still there after the refusal. It is removed here so that the second
        // half starts from a clean folder and its leftover check holds.
        std::filesystem::remove(copyIn());
    }
    {
        replayGainCalculator used(cleansUp);
        used.calcFileGain(path);
        // The clean-up must have passed over the copy in use, and the tagging must then have
        // finished as usual.
        EXPECT_EQ(removedByCleanUp, std::vector<std::string>{});
        EXPECT_TRUE(replayGainCalculator::hasGain(path, true));
        EXPECT_TRUE(leftovers(folder).empty());
    }
}

// The MP3 decoder's length scan logs the file it reads: the music file, not
// the copy the calculator reads it from.
TEST_F(ReplayGainCalculator, TheLengthScanNamesTheMusicFile)
{
    const std::string reservedLayer = "\xFF\xF9\x90\x44";
    // The four bytes in front of a valid stream make the length scan give up and log it. The audio
    // after them is still measured and tagged, as the last check shows.
    const std::string path = media.write("junk.mp3", reservedLayer + encoded("mp3", tone()));
    calculator.calcFileGain(path);
    EXPECT_TRUE(log.waitFor(" Could not calculate file length (" + path + ")")) << log.text();
    EXPECT_EQ(log.text().find(".mirolane-tmp-"), std::string::npos) << log.text();
    EXPECT_TRUE(replayGainCalculator::hasGain(path, true));
}

TEST_F(ReplayGainCalculator, FeedSkipsFilesThatCarryAGain)
{
    audioFixtures::flacOptions tagged;
    // The value itself does not matter to the feed; a gain being present is what makes it pass the
    // file over.
    tagged.comments = {"REPLAYGAIN_TRACK_GAIN=-2.5 dB"};
    const std::string done = media.write("done.flac", audioFixtures::encodeFlac(tone(), tagged));
    const std::string before = testSupport::readFile(done);
    struct stat old
    {
    };
    ::stat(done.c_str(), &old);
    manager.registerPlaylist("list", media.write("list.lst", done + "\n"), true);
    calculator.processNextFile();
    struct stat now
    {
    };
    ::stat(done.c_str(), &now);
    EXPECT_EQ(testSupport::readFile(done), before);
    EXPECT_EQ(now.st_ino, old.st_ino);
    // This line must not come, so a passing test spends the whole timeout here. Hence 200 ms
    // instead of the default wait.
    EXPECT_FALSE(log.waitFor("I [RGCALC] Calculating replay gain for", std::chrono::milliseconds(200)));
}

TEST_F(ReplayGainCalculator, ThreadTagsTheFeedAndEndsTheHeadStart)
{
    std::string lines;
    std::vector<std::string> files;
    for (const std::string name : {"a", "b", "c"})
    {
        files.push_back(audioFile(name, "flac", tone(44100, 1.0)));
        lines += files.back() + "\n";
    }
    // The thread works through the list in order, which lets the test take the appearance of the
    // third file in the log as proof that the first two are finished.
    manager.registerPlaylist("three", media.write("three.lst", lines), true);
    ASSERT_FALSE(manager.replayGainHeadStartIsDone());
    {
        Tthread<replayGainCalculator> thread;
        thread.start();
        // The head start ends once two files are done, when the third is asked for.
        ASSERT_TRUE(
            log.waitFor("I [RGCALC] Calculating replay gain for " + files[2], std::chrono::seconds(120)));
        EXPECT_TRUE(manager.replayGainHeadStartIsDone());
        double gain = 0.0;
        EXPECT_TRUE(storedGain(files[0], gain));
        EXPECT_TRUE(storedGain(files[1], gain));
        // Asked for while the third file may still be in work. The join has to come before the
        // fixture's destructor, which resets the flag and takes down the manager the thread uses.
        setQuitRequested(true);
        thread.join();
    }
    EXPECT_TRUE(log.waitFor("I [RGCALC] Thread exiting"));
    // A quit in the middle of a file ends its analysis, and nothing else fails.
    EXPECT_EQ(log.count('E', "[RGCALC]"), log.count('E', "[RGCALC] analyzeFile killed")) << log.text();
}

class ReplayGainCalculatorOff : public ReplayGainCalculator
{
protected:
    // Sets the key a second time, after the fixture's calculatereplaygain=1, and relies on the
    // later line counting.
    ReplayGainCalculatorOff() : ReplayGainCalculator("calculatereplaygain=0\n") {}
};

TEST_F(ReplayGainCalculatorOff, ThreadEndsTheHeadStartAtOnceAndTouchesNothing)
{
    const std::string file = audioFile("untouched", "flac");
    const std::string before = testSupport::readFile(file);
    manager.registerPlaylist("one", media.write("one.lst", file + "\n"), true);
    Tthread<replayGainCalculator> thread;
    thread.start();
    ASSERT_TRUE(log.waitFor("I [RGCALC] Thread running"));
    // With the calculation off no file will ever be tagged, so whoever waits for the head start
    // depends on the thread ending it by itself.
    manager.waitForReplayGainHeadStart();
    EXPECT_TRUE(manager.replayGainHeadStartIsDone());
    setQuitRequested(true);
    thread.join();
    EXPECT_EQ(testSupport::readFile(file), before);
}

} // namespace

// Lengths that a file claims for itself are held to the file: an MP3 whose
// ID3v2 header claims 256 MiB in a small file is refused, one whose tag
// cannot be read is measured without it, and the measurement ends either way.
TEST_F(ReplayGainCalculator, LengthsClaimedPastTheFileEndTheMeasurement)
{
    // Longer than the decoder's input holds at once.
    const std::string audio = encoded("mp3", tone(44100, 20.0));
    // ID3v2 sizes use seven bits of each byte, so four bytes of 0x7F are the largest size a header
    // can state: 2^28 - 1 = 268435455 bytes.
    const std::string syncsafeMax = "\x7F\x7F\x7F\x7F";
    // The length of 6 is given because the literal contains zero bytes, at which the plain
    // constructor would stop. With the four size bytes this makes a complete ten-byte header.
    const std::string hugeTag = std::string("ID3\x03\x00\x00", 6) + syncsafeMax;
    const struct
    {
        const char* name;
        std::string content;
        std::string error; // empty: measured
    } cases[] = {
        {"id3v2-huge", hugeTag + audio, "bytes, more than the file's"},
        {"id3v2-frame-huge",
         std::string("ID3\x03\x00\x00\x00\x00\x00\x20", 10) + "TIT2" + syncsafeMax + std::string(22, 'x') + audio,
         ""},
        {"id3v2-footer-huge", std::string("ID3\x04\x00\x10", 6) + syncsafeMax + audio,
         "bytes, more than the file's"},
        {"id3v2-bad-frame-id", std::string("ID3\x03\x00\x00\x00\x00\x00\x20", 10) + "ab!!" + std::string(28, '\0') + audio,
         ""},
        // A tag inside the audio is the decoder's own to skip; one that claims
        // more than is left stalls it, which ends the file.
        {"id3v2-inside-huge", audio.substr(0, audio.size() / 8) + hugeTag + audio,
         "The decoder holds a full input and gives no audio"},
    };
    for (const auto& c : cases)
    {
        const std::string path = media.write(std::string(c.name) + ".mp3", c.content);
        // The measurement runs on its own thread so that a stall becomes a failed check instead of
        // a hanging test. The error text is shared without a lock, which holds because the main
        // thread reads it after join().
        std::atomic<bool> done{false};
        std::string error;
        std::thread measuring(
            [&]
            {
                error = testSupport::errorText(
                    [&] { measureFileGain(path, "mp3", decoderFactory(), {false, true}); });
                done = true;
            });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done && std::chrono::steady_clock::now() < deadline)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Taken before the quit flag is set. Quitting also makes the measurement end, so reading
        // done after that would hide the stall.
        const bool ended = done;
        if (!ended)
        {
            // Without this, join() would wait for a measurement that has already missed its
            // deadline.
            setQuitRequested(true);
        }
        measuring.join();
        // Reset before the assertion, which may leave the test, and before the next case, whose
        // measurement would otherwise be cut short at once.
        setQuitRequested(false);
        ASSERT_TRUE(ended) << c.name;
        if (c.error.empty())
        {
            EXPECT_EQ(error, "") << c.name;
        }
        else
        {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
        }
    }
}
