// The relay end to end: an upstream daemon plays its playlist to one real
// icecast2; the station under test, built in this process as the daemon
// builds it, relays that mount (as a calendar relay event would ask) onto its
// own endpoint on a second icecast2, titles included; it falls back to its
// playlist when the upstream goes and returns to the relay when it is back.
#include "config/access/config.h"
#include "control/service/serviceCycle.h"
#include "runtime/sync/quitFlag.h"
#include "sources/capture/capture.h"
#include "sources/relay/sourceRelay.h"
#include "tests/sources/standInSoundDevice.h"
#include "tests/sources/audioFixtures.h"
#include "tests/support/daemonProcess.h"
#include "tests/support/icecastServer.h"
#include "tests/support/logCapture.h"
#include "tests/support/mp3Decode.h"
#include "tests/support/mp3Frames.h"
#include "tests/support/pcmSignal.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>
#include <csignal>
#include <optional>
#include <string>

namespace
{
using namespace std::chrono_literals;
using testSupport::readFile;
using testSupport::writeFile;

// Puts tones of known pitch on air and tells by icecast's status title and the measured frequency
// which source listeners hear: 660 Hz is the upstream, 440 Hz the local playlist, 880 Hz the sound
// card. The fixture writes both configs and loads the station's into the shared gConfig; starting
// anything is left to the tests. The upstream is a child process, while the station runs as a
// serviceCycle in this process, or as a spawned daemon in the calendar test. The tests wait for
// the upstream's title on its own server before they bring in the relay.
constexpr int samplerate = 44100;

// A folder with one long tone file and a playlist naming it; the file's name
// is the title on air.
std::string playlistOf(const testSupport::tempDir& dir, const std::string& title, double frequency)
{
    // Two minutes of stereo: samplerate * 120 is a count of frames, 5292000 at 44100 Hz.
    const std::string path = dir.file(title + ".wav");
    writeFile(path, audioFixtures::wavFile(audioFixtures::sine(samplerate, 2, samplerate * 120, frequency)));
    writeFile(dir.file("playlist.lst"), path + "\n");
    return dir.file("playlist.lst");
}

std::string stationConfig(const std::string& playlist,
                          const testSupport::icecastServer& server, const std::string& logFile)
{
    // Upstream and station share these settings and differ in playlist, server and log. With xfade
    // and shuffle at 0 a single tone is on air at a time, which the frequency checks rely on.
    return "log=1\nscreenlog=0\nlogfile=" + logFile + "\nplaylistfile=" + playlist +
           "\nshuffle=0\nxfade=0\noutprotocol_1=1\nendpointname_1=onair\nencoder_1=mp3\nbitrate_1=128000"
           "\nsamplerate_1=44100\nchannels_1=2\nserverip_1=127.0.0.1\nserverport_1=" +
           std::to_string(server.port()) + "\npassword_1=" + server.sourcePassword() + "\n";
}

class RelayOnAir : public ::testing::Test
{
protected:
    RelayOnAir()
    {
        // The upstream's config stays on disk for the whole test, so startUpstream can spawn the
        // daemon from it a second time.
        writeFile(upstreamConfig, stationConfig(playlistOf(upstreamDir, "Upstream tone", 660.0),
                                                upstreamServer, upstreamDir.file("upstream.log")));
        const std::string path = dir.file("station.conf");
        writeFile(path, stationConfig(playlistOf(dir, "Local tone", 440.0), station, dir.file("station.log")));
        // gConfig is shared by the whole process; keys left by an earlier test would mix with this
        // station's.
        gConfig.clearAll();
        if (!gConfig.loadConfigFile(path))
        {
            // An ASSERT macro returns from its function and does not compile in a constructor, so
            // a failed load is thrown and gtest reports it.
            throw std::runtime_error("station config did not load");
        }
    }
    ~RelayOnAir() override
    {
        // Destroyed before the configuration is cleared, also when a failed ASSERT skipped
        // shutDown. The quit flag belongs to the process too and must be down again for the next
        // test.
        cycle.reset();
        setQuitRequested(false);
        gConfig.clearAll();
    }

    void startUpstream()
    {
        // Overwrites the daemon of an earlier call, so stopUpstream must have ended that one
        // first.
        upstream = testSupport::spawnDaemon(upstreamDir, {upstreamConfig});
        reaper.watch(upstream->pid);
    }
    void stopUpstream()
    {
        // Needs a started upstream, as the optional is read unchecked. A failed ASSERT here leaves
        // this helper but not the calling test.
        ASSERT_EQ(kill(upstream->pid, SIGTERM), 0);
        EXPECT_EQ(testSupport::exitStatus(upstream->pid), 0);
    }

    // The relay's and the decoder's lines, for a failure's message; stops
    // the log capture.
    std::string relayLines()
    {
        std::string out = "\n";
        for (const std::string& l : log.lines())
        {
            // The last pattern has no closing bracket, so it takes in tags that merely begin with
            // MP3.
            if (l.find("[SOURCERELAY]") != std::string::npos || l.find("[DECODE]") != std::string::npos ||
                l.find("[MP3") != std::string::npos)
            {
                out += l.substr(0, 300) + "\n";
            }
        }
        return out;
    }

    bool stationTitle(const std::string& title, std::chrono::seconds limit = 90s)
    {
        // The closing quote is part of the search, so a longer title with the same beginning does
        // not match. lastStatus is there for the caller's failure message.
        return station.waitForStatus("\"title\":\"" + title + "\"", limit, lastStatus);
    }

    testSupport::tempDir dir;
    testSupport::tempDir upstreamDir;
    // Uses upstreamDir in its initialiser and so must stay declared below it.
    const std::string upstreamConfig = upstreamDir.file("upstream.conf");
    testSupport::icecastServer upstreamServer;
    testSupport::icecastServer station;
    // Members are destroyed in reverse order: declared here, the reaper goes before the icecast
    // servers and the folders.
    testSupport::daemonReaper reaper;
    std::optional<testSupport::daemonProcess> upstream;
    testSupport::logCapture log;
    // Constructed before the fixture's constructor loads the config; startUp comes later, from the
    // test.
    std::unique_ptr<serviceCycle> cycle = std::make_unique<serviceCycle>();
    std::string lastStatus;
};

} // namespace

TEST_F(RelayOnAir, RelaysTheUpstreamWithItsTitlesAndFallsBackWhileItIsGone)
{
    startUpstream();
    ASSERT_TRUE(upstreamServer.waitForStatus("\"title\":\"Upstream tone\"", 60s, lastStatus)) << lastStatus;

    cycle->startUp();
    // Seeing the playlist on air first proves that the later title change is the relay taking
    // over.
    ASSERT_TRUE(stationTitle("Local tone")) << lastStatus;

    const std::string upstreamUrl = "http://127.0.0.1:" + std::to_string(upstreamServer.port()) + "/stream";
    theSourceRelay.require().addRelay(upstreamUrl, 1);
    // The title crosses both servers as plain text, encoded once per hop.
    ASSERT_TRUE(stationTitle("Upstream tone")) << lastStatus << relayLines();
    EXPECT_TRUE(log.waitFor("I [SOURCERELAY] Relaying metadata (Upstream tone)"));
    {
        // icecast first sends what it buffered, which may still be the
        // playlist: the end of a longer listen is the relayed programme.
        const std::string heard = station.listen(10, dir.file("relayed.mp3"));
        const auto scan = testSupport::scanMp3(heard);
        // 100 frames of 1152 samples are about 2.6 seconds at 44100 Hz, enough to measure a tone
        // in the last third.
        ASSERT_GE(scan.frames.size(), 100u);
        EXPECT_TRUE(scan.contiguous);
        // A listener may join in the middle of a frame; decoding starts after the bytes the scan
        // skipped.
        const auto decoded = testSupport::decodeMp3(heard.substr(scan.skipped));
        const std::vector<std::int16_t> tail(decoded.pcm.end() - static_cast<std::ptrdiff_t>(decoded.pcm.size() / 3),
                                             decoded.pcm.end());
        // The 10 Hz tolerance is far smaller than the distance to the playlist's 440 Hz.
        EXPECT_NEAR(testSupport::measuredFrequency(tail, samplerate, 2), 660.0, 10.0)
            << "listeners hear the relayed programme";
    }

    stopUpstream();
    EXPECT_TRUE(log.waitFor("E [SOURCERELAY] ", 60s));
    ASSERT_TRUE(stationTitle("Local tone")) << "the playlist fills in\n" << lastStatus;

    // addRelay is not called again: the relay has to find the returned upstream by itself.
    startUpstream();
    ASSERT_TRUE(stationTitle("Upstream tone", 120s)) << "and the relay returns\n" << lastStatus;
    cycle->shutDown();
}

TEST_F(RelayOnAir, TheSoundCardTakesPrecedenceOverTheRelayAndThePlaylist)
{
    startUpstream();
    ASSERT_TRUE(upstreamServer.waitForStatus("\"title\":\"Upstream tone\"", 60s, lastStatus)) << lastStatus;
    cycle->startUp();
    theSourceRelay.require().addRelay("http://127.0.0.1:" + std::to_string(upstreamServer.port()) + "/stream", 1);
    ASSERT_TRUE(stationTitle("Upstream tone")) << lastStatus;

    // A card playing 880 Hz, fed in real time by a thread of the test.
    auto card = std::make_shared<sourcesTest::standInSoundDevice>();
    capture sound(card);
    ASSERT_TRUE(sound.start("/dev/dsp", "", samplerate, 2));
    std::atomic<bool> playing{true};
    // The thread uses card and playing by reference, so it must be joined before they go out of
    // scope.
    std::thread feeder(
        [&]
        {
            const audioFixtures::pcm tone = audioFixtures::sine(samplerate, 2, samplerate, 880.0);
            const auto* bytes = reinterpret_cast<const char*>(tone.samples.data());
            // Bytes, at two per sample: 88200 samples make 176400.
            const std::size_t total = tone.samples.size() * 2;
            const std::size_t block = 4096;
            auto next = std::chrono::steady_clock::now();
            // The last block is cut at the end of the buffer: at 176128 it holds 272 bytes and the
            // next one starts at 3824. Offsets stay multiples of 4, so a stereo frame is not
            // split.
            for (std::size_t at = 0; playing; at = (at + block) % total)
            {
                card->feed(bytes + at, std::min(block, total - at));
                // 4096 bytes at 176400 bytes a second last 23219 microseconds. Sleeping until an
                // absolute time keeps a late wake-up from adding to the following ones.
                next += std::chrono::microseconds(block * 1000000 / (samplerate * 4));
                std::this_thread::sleep_until(next);
            }
        });
    EXPECT_TRUE(stationTitle("Live")) << lastStatus;
    {
        const std::string heard = station.listen(10, dir.file("live.mp3"));
        const auto scan = testSupport::scanMp3(heard);
        ASSERT_GE(scan.frames.size(), 100u);
        const auto decoded = testSupport::decodeMp3(heard.substr(scan.skipped));
        const std::vector<std::int16_t> tail(decoded.pcm.end() - static_cast<std::ptrdiff_t>(decoded.pcm.size() / 3),
                                             decoded.pcm.end());
        EXPECT_NEAR(testSupport::measuredFrequency(tail, samplerate, 2), 880.0, 10.0) << "the card is on air";
    }
    // Capture stops while the card is still being fed, so the relay's return is due to the stop
    // and not to a silent device.
    sound.stop();
    playing = false;
    feeder.join();
    EXPECT_TRUE(stationTitle("Upstream tone")) << "the relay plays on once capture stops\n" << lastStatus;
    cycle->shutDown();
}

// The daemon binary itself, with a calendar relay event naming the upstream.
TEST_F(RelayOnAir, ACalendarRelayEventPutsTheUpstreamOnAirInTheDaemon)
{
    startUpstream();
    ASSERT_TRUE(upstreamServer.waitForStatus("\"title\":\"Upstream tone\"", 60s, lastStatus)) << lastStatus;
    const std::string upstreamUrl = "http://127.0.0.1:" + std::to_string(upstreamServer.port()) + "/stream";
    writeFile(dir.file("calendar.xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<eventlist>\n"
                                        "<event type=\"relay\"><relay priority=\"1\" url=\"" +
                                            upstreamUrl + "\" /><calendar /></event>\n</eventlist>\n");
    // Hides the fixture's log capture: this station is another process, and its lines are read
    // from its log file.
    const std::string log = dir.file("station.log");
    writeFile(dir.file("daemon.conf"), stationConfig(dir.file("playlist.lst"), station, log) +
                                           "calendarfile=" + dir.file("calendar.xml") + "\ncalendarrewrite=0\n");
    testSupport::tempDir outputs;
    const testSupport::daemonProcess daemon = testSupport::spawnDaemon(outputs, {dir.file("daemon.conf")});
    reaper.watch(daemon.pid);
    ASSERT_TRUE(stationTitle("Upstream tone")) << lastStatus << readFile(log);
    EXPECT_TRUE(testSupport::waitForText(log, "[SOURCERELAY] Relaying metadata (Upstream tone)"));
    ASSERT_EQ(kill(daemon.pid, SIGTERM), 0);
    EXPECT_EQ(testSupport::exitStatus(daemon.pid), 0);
    // Read after the exit, when the log is complete.
    EXPECT_NE(readFile(log).find("[SOURCERELAY] Thread exiting"), std::string::npos);
}
