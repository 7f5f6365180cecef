// The whole road, end to end: the daemon binary plays a playlist of files
// the test encodes (WAV, MP3, FLAC), encodes the programme to MP3 and
// streams it with its titles to a real icecast2, which a curl listener
// reads; the daemon survives the server going away and reacts to signals.
#include "tests/sources/audioFixtures.h"
#include "tests/support/childProcess.h"
#include "tests/support/daemonProcess.h"
#include "tests/support/icecastServer.h"
#include "tests/support/localPorts.h"
#include "tests/support/mp3Decode.h"
#include "tests/support/mp3Frames.h"
#include "tests/support/pcmSignal.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace std::chrono_literals;
using testSupport::daemonProcess;
using testSupport::exitStatus;
using testSupport::readFile;
using testSupport::waitForText;
using testSupport::writeFile;

constexpr int defaultBitrate = 256000;
constexpr int samplerate = 44100;
// Forty seconds of audio per track, 1,764,000 frames. The cases that compare the tone with
// tracks[0] need the first track to be on air while they listen.
constexpr std::size_t trackFrames = 44100 * 40;

struct track
{
    const char* title;
    const char* extension;
    double frequency;
};
// The tones lie 220 Hz apart, far more than the 10 Hz tolerance in expectProgramme, so a measured
// frequency identifies one track. The titles double as file names; encode() is not given them, so
// the titles expected on the server come from the names.
constexpr track tracks[] = {
    {"Alpha tone", "wav", 440.0},
    {"Bravo tone", "mp3", 660.0},
    {"Charlie tone", "flac", 880.0},
};

// Any extension other than wav or mp3 ends up as FLAC, so a new format in the table needs its own
// branch here.
std::string encode(const track& t)
{
    const audioFixtures::pcm audio = audioFixtures::sine(samplerate, 2, trackFrames, t.frequency);
    const std::string type = t.extension;
    return type == "wav"   ? audioFixtures::wavFile(audio)
           : type == "mp3" ? audioFixtures::encodeMp3(audio)
                           : audioFixtures::encodeFlac(audio);
}

class OnAir : public ::testing::Test
{
protected:
    // Members are initialised before this body runs, so dir is ready to take the files. The
    // playlist lists them in table order, and the config's shuffle=0 makes that the order the
    // cases rely on.
    OnAir()
    {
        std::string playlist;
        for (const track& t : tracks)
        {
            const std::string path = dir.file(std::string(t.title) + "." + t.extension);
            writeFile(path, encode(t));
            playlist += path + "\n";
        }
        writeFile(dir.file("playlist.lst"), playlist);
    }

    // The config must be on disk before the daemon is spawned with its path. The pid goes to the
    // reaper at once, before a failed assertion can end the case.
    daemonProcess start(int multiplier)
    {
        writeConfig(multiplier, defaultBitrate, 0);
        daemonProcess c = testSupport::spawnDaemon(dir, {config});
        reaper.watch(c.pid);
        return c;
    }

    void writeConfig(int multiplier, int bitrate, int adminPort)
    {
        // Without an admin port the admin server listens on 127.0.0.1 only,
        // on a port of the system's choice.
        const std::string admin =
            adminPort == 0 ? "" : "adminport=" + std::to_string(adminPort) + "\nadminpassword=pw\n";
        // Bitrate is written in bits per second. The server's port and source password are read
        // from the running fixture at each call, so a config belongs to this case's icecast only.
        writeFile(config,
                  admin + "log=1\nscreenlog=0\nlogfile=" + logFile +
                      "\nplaylistfile=" + dir.file("playlist.lst") +
                      "\nshuffle=0\nxfade=0\ntimemultiplier=" + std::to_string(multiplier) +
                      "\noutprotocol_1=1\nendpointname_1=onair\nencoder_1=mp3\nbitrate_1=" +
                      std::to_string(bitrate) + "\nsamplerate_1=" + std::to_string(samplerate) +
                      "\nchannels_1=2\nserverip_1=127.0.0.1\nserverport_1=" + std::to_string(icecast.port()) +
                      "\npassword_1=" + icecast.sourcePassword() + "\n");
    }

    // What a listener receives in `seconds`.
    std::string listen(int seconds, const std::string& name)
    {
        return icecast.listen(seconds, dir.file(name));
    }

    // Leaves the status text in lastStatus, which the cases print on failure and sometimes search
    // themselves, so it must be read before the next wait replaces it.
    bool waitForStatus(const std::string& part, std::chrono::seconds limit)
    {
        return icecast.waitForStatus(part, limit, lastStatus);
    }

    bool streaming() { return waitForStatus("\"server_type\":\"audio/mpeg\"", 30s); }

    // Valid frames at the endpoint's bitrate and sample rate, carrying the
    // tone of the track on air.
    void expectProgramme(const std::string& bytes, double frequency, int bitrate = defaultBitrate)
    {
        // A listener joins in the middle of the stream, so the bytes may begin inside a frame;
        // scan.skipped is where the usable frames start, and decoding begins there too.
        const auto scan = testSupport::scanMp3(bytes);
        EXPECT_TRUE(scan.contiguous);
        // An MP3 frame at 44,100 Hz holds 1,152 samples, so 40 frames are about 1.04 seconds of
        // sound, enough to measure a tone. A failed ASSERT leaves only this helper; the calling
        // case carries on.
        ASSERT_GE(scan.frames.size(), 40u) << bytes.size() << " bytes\n" << readFile(logFile);
        for (const auto& f : scan.frames)
        {
            ASSERT_EQ(f.bitrate, bitrate);
            ASSERT_EQ(f.samplerate, samplerate);
            ASSERT_EQ(f.channels, 2);
        }
        const auto decoded = testSupport::decodeMp3(bytes.substr(scan.skipped));
        // For the first track this accepts 430 to 450 Hz, which leaves room for lossy encoding but
        // not for the 660 Hz track.
        EXPECT_NEAR(testSupport::measuredFrequency(decoded.pcm, samplerate, 2), frequency, 10.0);
    }

    testSupport::icecastServer icecast;
    testSupport::tempDir dir;
    // Both paths are built from dir, so they must stay declared after it: members are initialised
    // in declaration order.
    const std::string logFile = dir.file("station.log");
    const std::string config = dir.file("station.conf");
    std::string lastStatus;
    // Declared last and so destroyed first, while the directory and the server the daemon uses
    // still exist.
    testSupport::daemonReaper reaper;
};

TEST_F(OnAir, ListenersHearTheTrackOnAirWithItsTitle)
{
    const daemonProcess c = start(1);
    ASSERT_TRUE(streaming()) << lastStatus << readFile(logFile);
    // The server reports kilobits: 256000 in the config is looked for as 256.
    EXPECT_NE(lastStatus.find("\"bitrate\":" + std::to_string(defaultBitrate / 1000)), std::string::npos)
        << lastStatus;
    expectProgramme(listen(3, "first.mp3"), tracks[0].frequency);
    EXPECT_TRUE(waitForStatus("\"title\":\"Alpha tone\"", 30s)) << lastStatus;

    ASSERT_EQ(kill(c.pid, SIGTERM), 0);
    // The log is read only after the daemon has ended, since its closing lines are written on the
    // way out.
    EXPECT_EQ(exitStatus(c.pid), 0);
    const std::string log = readFile(logFile);
    const std::size_t exiting = log.find("[MAIN] Exiting loop");
    ASSERT_NE(exiting, std::string::npos) << log;
    EXPECT_GT(log.find("[DECODE] Exiting decoder thread", exiting), exiting) << log;
    const std::string last = "msg:<***>\tLogger shutdown\n";
    // Checks that the log ends with this line. The line has 26 characters, so a 1,000-byte log is
    // compared from offset 974; the min keeps a shorter log from wrapping the unsigned subtraction
    // and compares it whole.
    EXPECT_EQ(log.substr(log.size() - std::min(log.size(), last.size())), last);
}

TEST_F(OnAir, TheNextTrackSignalMovesOnToTheNextFile)
{
    const daemonProcess c = start(4);
    ASSERT_TRUE(streaming()) << lastStatus << readFile(logFile);
    // The signal must not arrive before the first file has been picked, or the track it moves on
    // from would not be the first one.
    ASSERT_TRUE(waitForText(logFile, "[DECODE] Next file is " + dir.file("Alpha tone.wav")));
    ASSERT_EQ(kill(c.pid, SIGWINCH), 0);
    EXPECT_TRUE(waitForText(logFile, "[DECODE] Next file is " + dir.file("Bravo tone.mp3")))
        << readFile(logFile);
    EXPECT_TRUE(waitForStatus("\"title\":\"Bravo tone\"", 30s)) << lastStatus;
}

TEST_F(OnAir, TheStreamComesBackAfterTheServerRestarts)
{
    const daemonProcess c = start(1);
    ASSERT_TRUE(streaming()) << lastStatus << readFile(logFile);
    expectProgramme(listen(2, "before.mp3"), tracks[0].frequency);

    icecast.stop();
    // Bringing the server back before the daemon has noticed the loss would leave the reconnect
    // untested.
    ASSERT_TRUE(waitForText(logFile, "Disconnecting from stream host")) << readFile(logFile);
    // The config is not rewritten here, so the daemon can find the server again only on the port
    // it had before.
    icecast.start();
    ASSERT_TRUE(streaming()) << lastStatus << readFile(logFile);
    expectProgramme(listen(2, "after.mp3"), tracks[0].frequency);
    // With WNOHANG, waitpid returns 0 while the child is still running; an ended child would give
    // its pid instead.
    EXPECT_EQ(waitpid(c.pid, nullptr, WNOHANG), 0) << "the daemon keeps running";
}

// A restart reads the config file again and builds every part anew: the
// changed bitrate and admin port take effect and the stream comes back.
TEST_F(OnAir, ARestartRebuildsEverythingFromTheConfigFile)
{
    const int firstPort = testSupport::freePortPair();
    // start() is not used because it writes no admin port, and this case needs a known one to send
    // its requests to.
    writeConfig(1, defaultBitrate, firstPort);
    const daemonProcess c = testSupport::spawnDaemon(dir, {config});
    reaper.watch(c.pid);
    ASSERT_TRUE(streaming()) << lastStatus << readFile(logFile);

    const int secondPort = testSupport::freePortPair();
    // Rewritten while the daemon runs: the old settings stay in force until the restart, which is
    // why the request below still goes to firstPort.
    writeConfig(1, 128000, secondPort);
    testSupport::childProcess restart({"curl", "-s", "-u", "admin:pw", "-o", dir.file("restart.html"),
                                       "http://127.0.0.1:" + std::to_string(firstPort) + "/restart"},
                                      {});
    ASSERT_TRUE(restart.waitFor(20s));
    EXPECT_EQ(readFile(dir.file("restart.html")), "<html><body>OK</body></html>");

    // Each cycle's logger starts by rotating the log file, so the first
    // cycle ends in the first backup and the second fills the log anew.
    const std::string backup = dir.file("station_1.log");
    ASSERT_TRUE(waitForText(backup, "<***>\tLogger shutdown", 30)) << readFile(logFile);
    // This is also the last line of the order checked below, so once it appears the earlier
    // startup lines should be in the log as well.
    ASSERT_TRUE(waitForText(logFile, "[MAIN] Playlist decoder thread starting", 30)) << readFile(logFile);
    const std::string first = readFile(backup);
    EXPECT_LT(first.find("[MAIN] Exiting loop"), first.find("<***>\tLogger shutdown")) << first;
    // The first cycle's stream would show 256, so finding 128 proves that the server is getting
    // the stream built from the new config.
    EXPECT_TRUE(waitForStatus("\"bitrate\":128", 60s)) << lastStatus << readFile(logFile);
    expectProgramme(listen(3, "restarted.mp3"), tracks[0].frequency, 128000);

    const std::string log = readFile(logFile);
    const std::vector<std::string> order = {"<***>\tLogger startup", "[MAIN] Loaded config from ",
                                            "[MAIN] Streaming thread starting",
                                            "[MAIN] Playlist decoder thread starting"};
    // Each search begins just past the previous match, so a line that is present but too early
    // counts as not found. That checks the sequence and not merely the presence of the four lines.
    std::size_t from = 0;
    for (const std::string& line : order)
    {
        const std::size_t at = log.find(line, from);
        ASSERT_NE(at, std::string::npos) << line << "\n" << log;
        from = at + line.size();
    }

    // Sent to the second port alone, so the exit also shows that the admin server moved there.
    testSupport::childProcess quit({"curl", "-s", "-u", "admin:pw", "-o", "/dev/null",
                                    "http://127.0.0.1:" + std::to_string(secondPort) + "/quit"},
                                   {});
    ASSERT_TRUE(quit.waitFor(20s));
    EXPECT_EQ(exitStatus(c.pid), 0);
}

} // namespace
