// A relayed upstream a little short of real time, against the daemon
// binary and a real icecast2: a calendar relay event names a scripted
// upstream that sends its MP3 frames at 0.9 of real time. The endpoints are
// kept at the clock's pace with bursts of silence every few seconds; the
// log says so once when it starts (not a line each way every few seconds),
// and the stream is dropped once it stayed short for autodumpsourcetime.
#include "tests/sources/audioFixtures.h"
#include "tests/support/daemonProcess.h"
#include "tests/support/icecastServer.h"
#include "tests/support/pacedUpstream.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

namespace
{

using namespace std::chrono_literals;
using testSupport::readFile;
using testSupport::writeFile;

int occurrences(const std::string& text, const std::string& part)
{
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
    {
        ++n;
    }
    return n;
}

TEST(SlowRelayOnAir, AnUpstreamAtNineTenthsOfRealTimeIsReportedOnceAndDroppedAtAutodumpsourcetime)
{
    constexpr int dropSeconds = 30;
    const std::vector<std::string> frames = testSupport::mp3Frames(
        audioFixtures::encodeMp3(audioFixtures::sine(44100, 2, 44100 * 10, 660.0)));
    ASSERT_GT(frames.size(), 100u);
    testSupport::pacedUpstream upstream(frames, 1152.0 / 44100, 0.9);
    testSupport::icecastServer icecast;
    testSupport::tempDir dir;
    testSupport::daemonReaper reaper;
    writeFile(dir.file("Local tone.wav"),
              audioFixtures::wavFile(audioFixtures::sine(44100, 2, 44100 * 300, 440.0)));
    writeFile(dir.file("playlist.lst"), dir.file("Local tone.wav") + "\n");
    writeFile(dir.file("calendar.xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<eventlist>\n"
                                        "<event type=\"relay\"><relay priority=\"1\" url=\"" +
                                            upstream.url() + "\" /><calendar /></event>\n</eventlist>\n");
    const std::string log = dir.file("station.log");
    writeFile(dir.file("station.conf"),
              "log=1\nscreenlog=0\nlogfile=" + log + "\nplaylistfile=" + dir.file("playlist.lst") +
                  "\nshuffle=0\nxfade=0\nautodumpsourcetime=" + std::to_string(dropSeconds) +
                  "\ncalendarfile=" + dir.file("calendar.xml") +
                  "\ncalendarrewrite=0\noutprotocol_1=1\nendpointname_1=onair\nencoder_1=mp3\nbitrate_1=128000"
                  "\nsamplerate_1=44100\nchannels_1=2\nserverip_1=127.0.0.1\nserverport_1=" +
                  std::to_string(icecast.port()) + "\npassword_1=" + icecast.sourcePassword() + "\n");
    const testSupport::daemonProcess daemon = testSupport::spawnDaemon(dir, {dir.file("station.conf")});
    reaper.watch(daemon.pid);

    const std::string isShort = "[DECODE] The relayed stream delivers less than real time";
    const std::string onTime = "[DECODE] The relayed stream delivers in real time again";
    const std::string dropped = "[DECODE] The relayed stream stayed short of real time for " +
                                std::to_string(dropSeconds) + " s (autodumpsourcetime): dropped";
    ASSERT_TRUE(testSupport::waitForText(log, isShort, 90)) << readFile(log);
    const auto foundShort = std::chrono::steady_clock::now();
    ASSERT_TRUE(testSupport::waitForText(log, dropped, 120)) << readFile(log);
    const auto droppedAfter = std::chrono::steady_clock::now() - foundShort;
    const std::string untilDrop = readFile(log);
    EXPECT_EQ(occurrences(untilDrop, isShort), 1) << untilDrop;
    EXPECT_EQ(occurrences(untilDrop, onTime), 0) << untilDrop;
    EXPECT_GE(droppedAfter, std::chrono::seconds(dropSeconds - 1)) << "not dropped before autodumpsourcetime";
    EXPECT_TRUE(testSupport::waitForText(log, "delivered less than real time", 30)) << readFile(log);

    // A full minute since it was found short: the relay is tried again and
    // may be found short once more, no oftener.
    std::this_thread::sleep_until(foundShort + 60s);
    const std::string minute = readFile(log);
    EXPECT_LE(occurrences(minute, isShort) + occurrences(minute, onTime), 2) << minute;
    ASSERT_EQ(kill(daemon.pid, SIGTERM), 0);
    EXPECT_EQ(testSupport::exitStatus(daemon.pid), 0);
}

} // namespace
