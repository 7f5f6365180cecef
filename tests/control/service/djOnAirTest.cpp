// A live DJ on air end to end: the daemon's real cycle runs in this process
// (so the test can enable the DJ's account as a calendar event would),
// liquidsoap streams to the ICY-style DJ port and sends its title to the
// title page, and a listener of a real icecast2 hears the DJ after a
// crossfade, sees the DJ's title, and hears the playlist again once the DJ
// is kicked or leaves; a DJ whose client hangs is covered by silence.
#include "config/access/config.h"
#include "control/service/serviceCycle.h"
#include "runtime/sync/quitFlag.h"
#include "sources/dj/djManager.h"

#include "tests/sources/audioFixtures.h"
#include "tests/support/freshConfig.h"
#include "tests/support/childProcess.h"
#include "tests/support/icecastServer.h"
#include "tests/support/localPorts.h"
#include "tests/support/liquidsoapDj.h"
#include "tests/support/logCapture.h"
#include "tests/support/mp3Decode.h"
#include "tests/support/mp3Frames.h"
#include "tests/support/pcmSignal.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cmath>
#include <dirent.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace
{

using namespace std::chrono_literals;
using testSupport::readFile;
using testSupport::writeFile;

constexpr int samplerate = 44100;
constexpr double playlistTone = 440.0;
constexpr double djTone = 880.0;

double toneLevel(const std::vector<std::int16_t>& pcm, std::size_t firstFrame, std::size_t frames, double frequency)
{
    return testSupport::toneLevel(pcm, samplerate, 2, firstFrame, frames, frequency);
}

// How many 50 ms stretches carry both tones clearly: a hard cut gives at
// most one, a crossfade of some seconds dozens.
int stretchesWithBothTones(const std::vector<std::int16_t>& pcm)
{
    constexpr std::size_t stretch = samplerate / 20;
    const std::size_t frames = pcm.size() / 2;
    double strongest = 0;
    for (std::size_t f = 0; f + stretch <= frames; f += stretch)
    {
        strongest = std::max({strongest, toneLevel(pcm, f, stretch, playlistTone), toneLevel(pcm, f, stretch, djTone)});
    }
    int both = 0;
    for (std::size_t f = 0; f + stretch <= frames; f += stretch)
    {
        both += toneLevel(pcm, f, stretch, playlistTone) > 0.15 * strongest &&
                toneLevel(pcm, f, stretch, djTone) > 0.15 * strongest;
    }
    return both;
}

testSupport::icecastServer::settings withSourceTimeout(int seconds)
{
    testSupport::icecastServer::settings s;
    s.sourceTimeout = seconds;
    return s;
}

// The value of the first "key":"value" pair of a JSON text, or "".
std::string jsonText(const std::string& json, const std::string& key)
{
    const std::string opening = "\"" + key + "\":\"";
    const std::size_t start = json.find(opening);
    if (start == std::string::npos)
    {
        return {};
    }
    const std::size_t from = start + opening.size();
    return json.substr(from, json.find('"', from) - from);
}

class DjOnAir : public ::testing::Test
{
protected:
    explicit DjOnAir(int sourceTimeout = 10) : icecast(withSourceTimeout(sourceTimeout))
    {
        const audioFixtures::pcm track = audioFixtures::sine(samplerate, 2, samplerate * 120, playlistTone);
        writeFile(dir.file("Playlist tone.wav"), audioFixtures::wavFile(track));
        writeFile(dir.file("playlist.lst"), dir.file("Playlist tone.wav") + "\n");
        const audioFixtures::pcm show = audioFixtures::sine(samplerate, 2, samplerate * 120, djTone);
        writeFile(dir.file("show.mp3"), audioFixtures::encodeMp3(show));
        ::mkdir(dir.file("recorded").c_str(), 0755);
        djport = testSupport::freePortPair();
        writeFile(dir.file("station.conf"),
                  "log=0\nscreenlog=0\nplaylistfile=" + dir.file("playlist.lst") +
                      "\nshuffle=0\nxfade=2\nxfadethreshold=1\ndjport=" + std::to_string(djport) +
                      "\ndjbroadcasts=" + dir.file("recorded") +
                      "\ndjlogin_1=night\ndjpassword_1=night-pw\ndjpriority_1=1"
                      "\noutprotocol_1=1\nendpointname_1=onair\nencoder_1=mp3\nbitrate_1=128000\nsamplerate_1=" +
                      std::to_string(samplerate) + "\nchannels_1=2\nserverip_1=127.0.0.1\nserverport_1=" +
                      std::to_string(icecast.port()) + "\npassword_1=" + icecast.sourcePassword() + "\n");
        if (!testSupport::loadFreshConfig(dir.file("station.conf")))
        {
            throw std::runtime_error("config not loaded");
        }
        setQuitRequested(false);
        resetSourceFlags();
        cycle = std::make_unique<serviceCycle>();
        cycle->startUp();
    }
    ~DjOnAir() override
    {
        dj.stop();
        // The cycle's shutdown raises the quit flag; the tests after this
        // one run with it lowered again.
        cycle.reset();
        gConfig.clearAll();
        setQuitRequested(false);
        resetSourceFlags();
    }

    void startLiquidsoap(const std::string& title)
    {
        const std::string script =
            testSupport::icyDjScript(djport, "night:night-pw", dir.file("show.mp3"), "Night", title);
        writeFile(dir.file("dj.liq"), script);
        testSupport::childProcess::options opts;
        opts.outputFile = dir.file("liquidsoap.log");
        dj.start({"liquidsoap", dir.file("dj.liq")}, opts);
    }

    double frequencyHeard(int seconds, const std::string& name)
    {
        const std::string bytes = icecast.listen(seconds, dir.file(name));
        const auto scan = testSupport::scanMp3(bytes);
        if (scan.frames.size() < 20)
        {
            return 0.0;
        }
        const auto decoded = testSupport::decodeMp3(bytes.substr(scan.skipped));
        return testSupport::measuredFrequency(decoded.pcm, samplerate, 2);
    }

    // Listens until the tone is heard (the switch takes the buffers' time).
    bool hears(double frequency, std::chrono::seconds limit)
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        int n = 0;
        while (std::chrono::steady_clock::now() < until)
        {
            const double f = frequencyHeard(2, "listen" + std::to_string(n++) + ".mp3");
            lastFrequency = f;
            if (f > frequency - 15 && f < frequency + 15)
            {
                return true;
            }
        }
        return false;
    }

    std::string diagnostics() { return "last status: " + lastStatus + "\nliquidsoap:\n" + readFile(dir.file("liquidsoap.log")); }

    testSupport::logCapture log;
    testSupport::icecastServer icecast;
    testSupport::tempDir dir;
    int djport = 0;
    std::unique_ptr<serviceCycle> cycle;
    testSupport::childProcess dj;
    std::string lastStatus;
    double lastFrequency = 0;
};

TEST_F(DjOnAir, ADjGoesOnAirWithItsTitleAndThePlaylistResumesAfterAKick)
{
    ASSERT_TRUE(icecast.waitForStatus("\"title\":\"Playlist tone\"", 60s, lastStatus)) << lastStatus;
    ASSERT_TRUE(hears(playlistTone, 30s)) << lastFrequency;
    ASSERT_TRUE(theDJManager.require().enableDJ("night", true));

    // A listener across the switch, until a second listener hears the DJ.
    testSupport::icecastServer::recording acrossSwitch(icecast, dir.file("across.mp3"));
    startLiquidsoap("DJ Night Show");
    const bool connected = log.waitFor("[DJPROTOCOLCALYXTONE] Connected", 60s);
    ASSERT_TRUE(connected) << diagnostics();
    EXPECT_TRUE(hears(djTone, 60s)) << lastFrequency << diagnostics();
    const std::string across = acrossSwitch.stop();
    EXPECT_TRUE(icecast.waitForStatus("Night - DJ Night Show", 60s, lastStatus)) << diagnostics();
    EXPECT_TRUE(log.waitFor("I [TITLEUPDATE] Relaying DJ metadata", 30s));
    const auto scan = testSupport::scanMp3(across);
    ASSERT_GT(scan.frames.size(), 100u);
    const auto decoded = testSupport::decodeMp3(across.substr(scan.skipped));
    EXPECT_GE(stretchesWithBothTones(decoded.pcm), 10) << "the switch to the DJ crossfades";

    // A listener across the kick: the playlist's track resumes with a
    // crossfade too.
    // The switch reaches listeners only after the buffers' time: record
    // until the playlist's tone is heard again.
    testSupport::icecastServer::recording acrossKick(icecast, dir.file("back.mp3"));
    cycle->kickActiveDj(900);
    const bool done = log.waitFor("[DJMGR] DJ `night' is done.", 60s);
    EXPECT_TRUE(done) << diagnostics();
    EXPECT_TRUE(hears(playlistTone, 60s)) << lastFrequency;
    const std::string back = acrossKick.stop();
    const auto backScan = testSupport::scanMp3(back);
    ASSERT_GT(backScan.frames.size(), 100u);
    EXPECT_GE(stretchesWithBothTones(testSupport::decodeMp3(back.substr(backScan.skipped)).pcm), 10)
        << "the playlist resumes with a crossfade";
    EXPECT_TRUE(icecast.waitForStatus("\"title\":\"Playlist tone\"", 60s, lastStatus)) << lastStatus;
    // Liquidsoap keeps trying: the ban refuses it.
    EXPECT_TRUE(log.waitFor("[DJPROTOCOLCALYXTONE] Login denied from night", 60s)) << diagnostics();

    // The show was recorded under the DJ's name, readable by the group only.
    std::string recording;
    if (DIR* d = opendir(dir.file("recorded").c_str()))
    {
        while (dirent* e = readdir(d))
        {
            if (std::string(e->d_name).rfind("night_", 0) == 0)
            {
                recording = dir.file("recorded/" + std::string(e->d_name));
            }
        }
        closedir(d);
    }
    ASSERT_FALSE(recording.empty());
    EXPECT_EQ(recording.substr(recording.size() - 4), ".mp3");
    struct stat st{};
    ASSERT_EQ(stat(recording.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_GT(testSupport::scanMp3(readFile(recording)).frames.size(), 20u);
}

TEST_F(DjOnAir, WhenTheDjLeavesThePlaylistComesBackAndGarbageLeavesTheDaemonOnAir)
{
    ASSERT_TRUE(icecast.waitForStatus("\"title\":\"Playlist tone\"", 60s, lastStatus)) << lastStatus;
    ASSERT_TRUE(theDJManager.require().enableDJ("night", false));
    // Garbage on both DJ ports first.
    for (const int port : {djport, djport + 1})
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in address = testSupport::loopback(port);
        ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        const std::string junk("\x00\x01\xff\r\n\r\nGARBAGE\n\x5a\x00\x10", 16);
        ::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
        ::close(fd);
    }
    startLiquidsoap("Second Show");
    ASSERT_TRUE(log.waitFor("[DJPROTOCOLCALYXTONE] Connected", 60s)) << diagnostics();
    EXPECT_TRUE(hears(djTone, 60s)) << lastFrequency << diagnostics();
    dj.stop();
    EXPECT_TRUE(log.waitFor("[DJMGR] DJ `night' is done.", 60s));
    EXPECT_TRUE(hears(playlistTone, 60s)) << lastFrequency;
    DIR* d = opendir(dir.file("recorded").c_str());
    ASSERT_NE(d, nullptr);
    int files = 0;
    while (dirent* e = readdir(d))
    {
        files += e->d_name[0] != '.';
    }
    closedir(d);
    EXPECT_EQ(files, 0) << "the account was enabled without recording";
}

// icecast drops a mount that gets nothing for three seconds.
class DjOnAirStrictServer : public DjOnAir
{
protected:
    static constexpr int sourceTimeout = 3;
    DjOnAirStrictServer() : DjOnAir(sourceTimeout) {}
};

TEST_F(DjOnAirStrictServer, ADjWhoseClientHangsIsCoveredBySilenceAndTheMountAndItsListenersStay)
{
    ASSERT_TRUE(icecast.waitForStatus("\"title\":\"Playlist tone\"", 60s, lastStatus)) << lastStatus;
    ASSERT_TRUE(theDJManager.require().enableDJ("night", false));
    startLiquidsoap("Hanging Show");
    ASSERT_TRUE(log.waitFor("[DJPROTOCOLCALYXTONE] Connected", 60s)) << diagnostics();
    ASSERT_TRUE(hears(djTone, 60s)) << lastFrequency << diagnostics();
    const std::string streamStart = jsonText(icecast.statusJson(), "stream_start");
    ASSERT_FALSE(streamStart.empty());

    testSupport::childProcess listener({"curl", "-s", "--max-time", "120", "-o", dir.file("across-stall.mp3"),
                                        icecast.url("/stream")},
                                       {});
    ASSERT_TRUE(icecast.waitForStatus("\"listeners\":1", 30s, lastStatus)) << lastStatus;
    // The client hangs with its connection open.
    ASSERT_EQ(::kill(dj.pid(), SIGSTOP), 0);
    // The endpoint's ring holds some seconds of audio (256 KiB: 16 s at
    // 128 kbit/s) that go on flowing by themselves; past them, three times
    // icecast's limit: the mount is never dropped meanwhile.
    bool stayed = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(16 + 3 * sourceTimeout);
    while (stayed && std::chrono::steady_clock::now() < until)
    {
        lastStatus = icecast.statusJson();
        stayed = jsonText(lastStatus, "stream_start") == streamStart;
        std::this_thread::sleep_for(100ms);
    }
    const bool listenerStayed = listener.running();
    const bool djStayed = theDJManager.require().isDJActive();
    ASSERT_EQ(::kill(dj.pid(), SIGCONT), 0);

    EXPECT_TRUE(stayed) << "the mount was dropped and came back: " << lastStatus << "\n" << icecast.errorLog();
    EXPECT_TRUE(listenerStayed) << "the listener was dropped";
    EXPECT_TRUE(djStayed) << "the DJ is given up only at autodumpsourcetime";
    EXPECT_TRUE(hears(djTone, 60s)) << "the DJ is heard again once the client goes on: " << lastFrequency
                                    << diagnostics();
    listener.stop();
    const std::string across = readFile(dir.file("across-stall.mp3"));
    const auto scan = testSupport::scanMp3(across);
    EXPECT_GT(scan.frames.size(), 100u);
}

} // namespace
