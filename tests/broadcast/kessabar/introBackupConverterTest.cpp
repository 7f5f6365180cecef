/*
 * Tests the converter that turns an intro or backup file into each endpoint's own format, called
 * directly and once through its thread. The fixture points the configured temporary folder at an
 * empty folder and links the converter to three broadcasters that collect files and clear requests
 * by position, so broadcasters[i] answers for endpoint i of a test's list. A test writes a source
 * file, runs a job and then looks at what was received, what was logged and whether the temporary
 * folder is empty again. The converter returns true even for a job that failed, and false for the
 * default job, which ends the thread.
 */
#include "broadcast/kessabar/introBackupConverter.h"

#include "broadcast/broadcaster/baseBroadcaster.h"
#include "broadcast/broadcaster/broadcastStallManager.h"
#include "config/access/config.h"
#include "runtime/threads/Tthread.h"
#include "runtime/sync/quitFlag.h"
#include "tests/support/freshConfig.h"
#include "tests/support/aacProbe.h"
#include "tests/support/logCapture.h"
#include "tests/support/pcmSignal.h"
#include "tests/support/tempDir.h"
#include "tests/support/wavFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using namespace std::chrono_literals;

// A broadcaster that takes over the converted files the way the Kessabar
// one does (the file is its own from then on) and keeps what they held.
class receivingBroadcaster : public baseBroadcaster
{
public:
    explicit receivingBroadcaster(broadcastStallManager& stalls) : baseBroadcaster(stalls) {}
    uniString::utf8 typeName() const override { return "test"; }
    void relaySpecialFile(FILE* file, const uniString::utf8& path, int type) override
    {
        // The position the file arrives with is not relied on: seeking to the end gives the
        // length, then the read starts at 0.
        std::fseek(file, 0, SEEK_END);
        const long length = std::ftell(file);
        std::fseek(file, 0, SEEK_SET);
        std::string bytes(static_cast<std::size_t>(length), '\0');
        EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
        // Closing and deleting fall to the receiver, since the file is now its own; without the
        // delete, tempFolderEmpty would fail after a successful conversion.
        std::fclose(file);
        std::remove(path.toStdString().c_str());
        received.push_back({path.toStdString(), type, bytes});
    }
    void clearSpecialFile(int type) override { cleared.push_back(type); }

    struct file
    {
        std::string path;
        int type;
        std::string bytes;
    };
    std::vector<file> received;
    std::vector<int> cleared;
};

endpointRecord endpoint(outProtocol protocol, const char* encoder, int samplerate, int channels, int bitrate)
{
    endpointRecord e;
    e.encoding.encoder = encoder;
    e.encoding.samplerate = samplerate;
    e.encoding.channels = channels;
    e.encoding.bitrate = bitrate;
    e.encoding.mp3quality = 5;
    e.connection.outprotocol = protocol;
    return e;
}

using testSupport::wavFile;

class converterTest : public ::testing::Test
{
protected:
    converterTest()
    {
        // Without the closing "/": the converter adds it.
        const std::string conf = media.file("test.conf");
        testSupport::writeFile(conf, "replaygaintmpdir=" + temp.path().string() + "\n");
        if (!testSupport::loadFreshConfig(conf))
        {
            throw std::runtime_error("could not load " + conf);
        }
        for (auto& b : broadcasters)
        {
            b = std::make_unique<receivingBroadcaster>(stalls);
        }
    }
    ~converterTest() override
    {
        // The configuration and the quit flag are global, so they are reset here to keep them from
        // reaching the next test in this process.
        gConfig.clearAll();
        setQuitRequested(false);
    }

    specialFileConverter::links links()
    {
        specialFileConverter::links l;
        l.endpointCount = [] { return 3u; };
        l.broadcasterAt = [this](unsigned i) -> baseBroadcaster* { return broadcasters[i].get(); };
        l.dsp = [] { return nullptr; };
        return l;
    }

    // Looks at the folder the converter makes its files in; source files and copies go to media so
    // that they do not count here.
    bool tempFolderEmpty() const { return std::filesystem::is_empty(temp.path()); }

    testSupport::logCapture log;
    testSupport::tempDir temp;
    testSupport::tempDir media;
    // Declared before the broadcasters, which are built with a reference to it: members are
    // destroyed in reverse order, so it outlives them.
    broadcastStallManager stalls{20ms};
    std::unique_ptr<receivingBroadcaster> broadcasters[3];
};

TEST_F(converterTest, eachKessabar21EndpointGetsTheFileInItsOwnFormat)
{
    const std::vector<endpointRecord> endpoints = {
        endpoint(outProtocol::kbar21, "aacp", 44100, 2, 64000),
        endpoint(outProtocol::calyxtone1, "mp3", 44100, 2, 128000),
        endpoint(outProtocol::kbar21, "mp3", 22050, 1, 32000),
    };
    specialFileConverter converter(endpoints, links());
    const std::string wav = media.file("intro.wav");
    testSupport::writeFile(wav, wavFile(testSupport::sinePcm(44100, 2, 440.0, 2.0), 44100, 2));
    EXPECT_TRUE(converter(specialFileJob{specialFileJob::convert, uniString::utf8(wav), 1}));

    ASSERT_EQ(broadcasters[0]->received.size(), 1u) << log.text();
    EXPECT_TRUE(broadcasters[1]->received.empty()) << "a Calyxtone 1 endpoint takes no special files";
    ASSERT_EQ(broadcasters[2]->received.size(), 1u);
    // The "aacp" endpoint is expected to probe as codec "aac"; index 1 is left out because its
    // broadcaster gets nothing.
    const struct
    {
        int index;
        const char* codec;
        int samplerate;
        int channels;
    } expected[] = {{0, "aac", 44100, 2}, {2, "mp3", 22050, 1}};
    for (const auto& e : expected)
    {
        const auto& got = broadcasters[e.index]->received.front();
        EXPECT_EQ(got.type, 1);
        EXPECT_EQ(std::filesystem::path(got.path).parent_path(), temp.path());
        EXPECT_EQ(std::filesystem::path(got.path).filename().string().substr(0, 4), "sfc-");
        const std::string copy = media.file("copy" + std::to_string(e.index));
        // The received file was deleted on arrival, so its bytes are written out again for
        // probing, in media to keep the temporary folder empty.
        testSupport::writeFile(copy, got.bytes);
        const auto probe = testSupport::probeAudio(copy);
        EXPECT_EQ(probe.codec, e.codec);
        EXPECT_EQ(probe.samplerate, e.samplerate);
        EXPECT_EQ(probe.channels, e.channels);
        const auto decoded = testSupport::decodeWithFfmpeg(copy);
        // The decoded size counts the samples of all channels: at 22050 Hz mono, 44100 samples
        // make 2.0 seconds. The margin of 0.15 leaves room for the padding that codecs add at the
        // ends.
        const double seconds = static_cast<double>(decoded.size()) / (e.samplerate * e.channels);
        EXPECT_NEAR(seconds, 2.0, 0.15) << "the whole file, drained at the end";
        EXPECT_NEAR(testSupport::measuredFrequency(decoded, e.samplerate, e.channels), 440.0, 10.0);
    }
    EXPECT_TRUE(tempFolderEmpty());
}

TEST_F(converterTest, failedConversionsLeaveNoTemporaryFileAndTheNextJobRuns)
{
    const std::vector<endpointRecord> endpoints = {endpoint(outProtocol::kbar21, "aac", 44100, 2, 128000)};
    specialFileConverter converter(endpoints, links());
    const std::string silent = media.file("empty.wav");
    // A WAV file with no samples gets as far as decoding but yields no audio, a different failure
    // from the file that no decoder takes.
    testSupport::writeFile(silent, wavFile({}, 44100, 2));
    const std::string odd = media.file("intro.xyz");
    testSupport::writeFile(odd, "not audio");
    struct failure
    {
        specialFileJob job;
        char level;
        std::string line;
    };
    const auto job = [](int action, const std::string& path, int type)
    {
        specialFileJob j;
        j.action = action;
        j.path = uniString::utf8(path);
        j.type = type;
        return j;
    };
    std::vector<failure> cases;
    cases.push_back({job(specialFileJob::convert, odd, 1), 'E',
                     "[SPECIALFILECONVERTER] Could not find a decoder for file " + odd});
    cases.push_back({job(specialFileJob::convert, media.file("missing.wav"), 0), 'E',
                     "[SPECIALFILECONVERTER] could not open file " + media.file("missing.wav")});
    cases.push_back({job(specialFileJob::convert, silent, 0), 'E',
                     "[SPECIALFILECONVERTER] File " + silent + " holds no audio that could be decoded"});
    cases.push_back({job(2, "", 0), 'W', "[SPECIALFILECONVERTER] Unknown action code."});
    // One converter runs the cases in turn, so each case also shows that the failure before it
    // left the converter usable.
    for (const auto& c : cases)
    {
        EXPECT_TRUE(converter(c.job));
        EXPECT_TRUE(log.waitFor(c.level, c.line, 30s)) << log.text();
        EXPECT_TRUE(tempFolderEmpty());
    }
    EXPECT_TRUE(broadcasters[0]->received.empty());
    // A default job is the stop job, and false is how the converter says that no further job
    // should run.
    EXPECT_FALSE(converter(specialFileJob{}));
}

// The temporary folder reached through a link another user could have
// planted (one in a folder anybody can write to): no file is made through
// it, the line says where and why, and the next job runs.
TEST_F(converterTest, aTemporaryFolderLinkInASharedFolderIsNotFollowed)
{
    testSupport::tempDir shared;
    // 01777 is the usual mode of a shared folder such as /tmp: everybody may write, with the
    // sticky bit set. chmod sets it exactly, while a mode given at creation would be cut by the
    // umask.
    ASSERT_EQ(::chmod(shared.path().c_str(), 01777), 0);
    // The link leads to the fixture's own temporary folder, so a file made through it would show
    // up in tempFolderEmpty below.
    std::filesystem::create_symlink(temp.path(), shared.file("tmp"));
    const std::string conf = media.file("shared.conf");
    testSupport::writeFile(conf, "replaygaintmpdir=" + shared.file("tmp") + "/\n");
    // The fixture has already loaded a configuration that names the real folder; it is cleared so
    // that the second one takes its place.
    gConfig.clearAll();
    ASSERT_TRUE(gConfig.loadConfigFile(conf));
    specialFileConverter converter({endpoint(outProtocol::kbar21, "aac", 44100, 2, 128000)}, links());
    const std::string wav = media.file("intro.wav");
    testSupport::writeFile(wav, wavFile(testSupport::sinePcm(44100, 2, 440.0, 0.5), 44100, 2));

    EXPECT_TRUE(converter(specialFileJob{specialFileJob::convert, uniString::utf8(wav), 1}));
    EXPECT_TRUE(log.waitFor('E',
                            "[SPECIALFILECONVERTER] Could not create temp file " + shared.file("tmp") +
                                "/sfc-XXXXXX (" + shared.file("tmp") +
                                " is a symbolic link in a folder other users can write to)",
                            30s))
        << log.text();
    EXPECT_TRUE(tempFolderEmpty());
    EXPECT_TRUE(broadcasters[0]->received.empty());
}

TEST_F(converterTest, clearRequestsReachOnlyKessabar21Endpoints)
{
    const std::vector<endpointRecord> endpoints = {
        endpoint(outProtocol::kbar20, "mp3", 44100, 2, 128000),
        endpoint(outProtocol::kbar21, "mp3", 44100, 2, 128000),
        endpoint(outProtocol::kbar21, "aacp", 44100, 2, 48000),
    };
    specialFileConverter converter(endpoints, links());
    // The empty path makes this a clear request for type 0 instead of a conversion.
    EXPECT_TRUE(converter(specialFileJob{specialFileJob::convert, "", 0}));
    EXPECT_TRUE(broadcasters[0]->cleared.empty());
    // The braces make a vector with one element of value 0, so this checks for exactly one clear
    // request, for type 0.
    EXPECT_EQ(broadcasters[1]->cleared, std::vector<int>{0});
    EXPECT_EQ(broadcasters[2]->cleared, std::vector<int>{0});
}

TEST_F(converterTest, withoutKessabar21EndpointsNothingIsConverted)
{
    specialFileConverter converter({endpoint(outProtocol::calyxtone1, "mp3", 44100, 2, 128000)}, links());
    const std::string wav = media.file("backup.wav");
    testSupport::writeFile(wav, wavFile(testSupport::sinePcm(44100, 2, 440.0, 0.5), 44100, 2));
    EXPECT_TRUE(converter(specialFileJob{specialFileJob::convert, uniString::utf8(wav), 0}));
    EXPECT_TRUE(log.waitFor('W', "[SPECIALFILECONVERTER] No Calyxtone 2.0 (Kessabar 2.1) endpoints", 30s));
    EXPECT_TRUE(tempFolderEmpty());
}

TEST_F(converterTest, theThreadWorksThroughItsJobsUntilTheStopJob)
{
    const std::vector<endpointRecord> endpoints = {endpoint(outProtocol::kbar21, "aac", 44100, 2, 128000)};
    Tthread<specialFileConverter> thread(endpoints, links());
    const std::string wav = media.file("intro.wav");
    testSupport::writeFile(wav, wavFile(testSupport::sinePcm(44100, 2, 440.0, 1.0), 44100, 2));
    // The jobs are queued before the thread starts, so it finds them in a fixed order: convert,
    // clear, stop.
    thread.push(specialFileJob{specialFileJob::convert, uniString::utf8(wav), 1});
    thread.push(specialFileJob{specialFileJob::convert, "", 0});
    thread.push(specialFileJob{});
    thread.start();
    // Returns once the stop job has ended the thread, so the broadcasters can be read afterwards
    // without a lock.
    thread.join();
    EXPECT_EQ(broadcasters[0]->received.size(), 1u) << "the stop job waits for the jobs before it";
    EXPECT_EQ(broadcasters[0]->cleared, std::vector<int>{0});
    // A type number without a name of its own falls back to "unknown".
    EXPECT_EQ(specialFileTypeName(7), "unknown");
}

} // namespace
