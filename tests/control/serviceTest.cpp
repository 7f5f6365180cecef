// The daemon binary's start-up order, its reactions to signals in the
// control loop, and the start-up errors that end a cycle.
#include "tests/support/daemonProcess.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace
{

using testSupport::daemonProcess;
using testSupport::exitStatus;
using testSupport::readFile;
using testSupport::waitForText;

// The position of each text in the log, in order; npos for one missing or
// out of order.
std::vector<std::size_t> positionsInOrder(const std::string& log, const std::vector<std::string>& texts)
{
    std::vector<std::size_t> found;
    std::size_t from = 0;
    for (const std::string& t : texts)
    {
        const std::size_t at = log.find(t, from);
        found.push_back(at);
        if (at != std::string::npos)
        {
            // The search goes on behind the match, so a text listed twice needs two occurrences:
            // in "abcab" the texts "ab", "ab" give 0 and 3. A missing text leaves the start where
            // it was, so the texts after it are still looked for and get positions of their own.
            from = at + t.size();
        }
    }
    return found;
}

// Gives each test a fresh folder with its own config and log. The calls have a fixed order:
// start() writes the config and registers the new process, running() waits on the log, and then
// the test sends signals and collects the exit status.
class Service : public ::testing::Test
{
protected:
    // A config whose log goes to a file of the test's folder only.
    std::string writeConfig(const std::string& extra)
    {
        const std::string path = dir.file("station.conf");
        testSupport::writeFile(path, "log=1\nscreenlog=0\nlogfile=" + logFile + "\n" + extra);
        return path;
    }

    daemonProcess start(const std::string& extra = "")
    {
        daemonProcess c = testSupport::spawnDaemon(dir, {writeConfig(extra)});
        // The pid is registered before the test can assert anything, as a failing ASSERT returns
        // from the test body without reaching its own SIGTERM.
        reaper.watch(c.pid);
        return c;
    }

    // Waits until start-up has reached the threads; a signal from then on
    // is taken up by the control loop (the events keep it until then).
    bool running() { return waitForText(logFile, "[MAIN] Playlist decoder thread starting"); }

    // Declaration order matters: logFile is built from dir, so dir has to come first, and reaper
    // comes last so that it is destroyed while dir still exists.
    testSupport::tempDir dir;
    const std::string logFile = dir.file("station.log");
    testSupport::daemonReaper reaper;
};

TEST_F(Service, StartsInOrderAndShutsDownAfterTheLoop)
{
    const daemonProcess c = start("timemultiplier=4\n");
    ASSERT_TRUE(running()) << readFile(logFile);
    ASSERT_EQ(kill(c.pid, SIGTERM), 0);
    EXPECT_EQ(exitStatus(c.pid), 0);
    // Read only after the exit status is in, as the last two expected lines are written during
    // shutdown.
    const std::string log = readFile(logFile);
    const std::vector<std::string> order = {
        "<***>\tLogger startup",
        "** Zandrovia Omnivela Content Provider",
        "[MAIN] PID: " + std::to_string(c.pid),
        "[MAIN] Loaded config from ",
        "[MAIN] TimeMultiplier = 4, TimeShift = 0",
        "[MAIN] Streaming thread starting",
        "[MAIN] Playlist decoder thread starting",
        "\tW\tmsg:[MAIN] adminpassword is empty: the admin server accepts connections from 127.0.0.1 only\n",
        "[MAIN] Exiting loop",
        "<***>\tLogger shutdown",
    };
    const auto at = positionsInOrder(log, order);
    for (std::size_t i = 0; i < order.size(); ++i)
    {
        EXPECT_NE(at[i], std::string::npos) << order[i] << "\n" << log;
    }
}

TEST_F(Service, SignalsReachTheControlLoop)
{
    const daemonProcess c = start("shuffle=1\n");
    ASSERT_TRUE(running()) << readFile(logFile);
    struct row
    {
        int signal;
        const char* line;
    };
    // Shuffle starts on through the config, so the first SIGUSR2 reports off and the second on.
    // SIGHUP has to stay last, as it moves the lines written so far into station_1.log.
    const row rows[] = {
        {SIGWINCH, "\tI\tmsg:[MAIN] SIGWINCH; Next Song\n"},
        {SIGUSR1, "\tI\tmsg:[MAIN] SIGUSR1; Reload Playlist\n"},
        {SIGUSR2, "\tI\tmsg:[MAIN] SIGUSR2; Toggle Shuffle off\n"},
        {SIGUSR2, "\tI\tmsg:[MAIN] SIGUSR2; Toggle Shuffle on\n"},
        {SIGHUP, "\tI\tmsg:[MAIN] SIGHUP; Rotating Log File\n"},
    };
    for (const row& r : rows)
    {
        ASSERT_EQ(kill(c.pid, r.signal), 0);
        // A rotation moves the earlier lines to the first backup.
        const std::string file = r.signal == SIGHUP ? dir.file("station_1.log") : logFile;
        // Waiting for each line before the next signal matters for the two SIGUSR2: a standard
        // signal that is already pending is not queued a second time, so sent back to back they
        // could arrive as one.
        EXPECT_TRUE(waitForText(file, r.line)) << r.line;
    }
    ASSERT_EQ(kill(c.pid, SIGTERM), 0);
    EXPECT_EQ(exitStatus(c.pid), 0);
    EXPECT_NE(readFile(logFile).find("[MAIN] Exiting loop"), std::string::npos);
}

TEST_F(Service, OverlappingDjPortsEndTheStartUp)
{
    const std::string overlap = "[MAIN] You need to change `djport2' to be at least `djport-1' or `djport+2' "
                                "e.g. djport2=7999 or djport2=8002 as its currently set to overlap `djport' "
                                "which is not allowed.";
    struct row
    {
        const char* ports;
        bool refused;
    };
    // The refused values are djport itself and the port above it; 7999 and 8002 are the nearest
    // values that pass, and 0 passes too.
    const row rows[] = {
        {"djport=8000\ndjport2=8000\n", true},  {"djport=8000\ndjport2=8001\n", true},
        {"djport=8000\ndjport2=7999\n", false}, {"djport=8000\ndjport2=8002\n", false},
        {"djport=8000\ndjport2=0\n", false},
    };
    for (const row& r : rows)
    {
        // The rows share one log path. A log left by the row before would let running() match the
        // earlier daemon's line at once, and the SIGTERM would go out before this daemon is ready.
        std::remove(logFile.c_str());
        const daemonProcess c = start(r.ports);
        if (r.refused)
        {
            EXPECT_EQ(exitStatus(c.pid), 254) << r.ports;
            const std::string log = readFile(logFile);
            EXPECT_NE(log.find("\tE\tmsg:" + overlap + "\n"), std::string::npos) << log;
            EXPECT_EQ(log.find("[MAIN] Streaming thread starting"), std::string::npos);
            continue;
        }
        ASSERT_TRUE(running()) << r.ports << readFile(logFile);
        kill(c.pid, SIGTERM);
        EXPECT_EQ(exitStatus(c.pid), 0) << r.ports;
    }
}

TEST_F(Service, EndpointsThisBuildCannotStreamAreLeftOutAndUnknownEncodersEndTheStartUp)
{
    struct row
    {
        const char* endpoint;
        const char* line;
        int status; // -1: the daemon runs
    };
    // An endpoint this build cannot stream gives a warning and the daemon runs on; an unknown
    // encoder is an error with status 254. The second row sets no endpointname, so its warning
    // uses the name endpoint1.
    const row rows[] = {
        {"endpointname_1=kb\nencoder_1=mp3\noutprotocol_1=3\n",
         "\tW\tmsg:[MAIN] Endpoint kb left out: the Kessabar broadcaster is not part of this build\n", -1},
        {"encoder_1=aacp\noutprotocol_1=1\n",
         "\tW\tmsg:[MAIN] Endpoint endpoint1 left out: the AAC encoder is not part of this build\n", -1},
        {"encoder_1=ogg\noutprotocol_1=1\n", "\tE\tmsg:[SOURCEANDENDPOINTMANAGER] Unknown encoder type ogg\n",
         254},
    };
    for (const row& r : rows)
    {
        std::remove(logFile.c_str());
        const daemonProcess c = start(r.endpoint);
        if (r.status != -1)
        {
            EXPECT_EQ(exitStatus(c.pid), r.status) << r.endpoint;
            EXPECT_NE(readFile(logFile).find(r.line), std::string::npos) << readFile(logFile);
            continue;
        }
        ASSERT_TRUE(running()) << r.endpoint << readFile(logFile);
        // There is no waiting here: the warning has to be in the log by the time the playlist
        // decoder thread is announced.
        EXPECT_NE(readFile(logFile).find(r.line), std::string::npos) << readFile(logFile);
        kill(c.pid, SIGTERM);
        EXPECT_EQ(exitStatus(c.pid), 0) << r.endpoint;
    }
}

} // namespace

TEST_F(Service, CaptureStartsWithTheOptionAndAMissingDeviceLeavesThePlaylistOnAir)
{
    const std::string device = dir.file("no-such-dsp");
    const daemonProcess c = start("capture=1\ncapturedevice=" + device + "\n");
    ASSERT_TRUE(running()) << readFile(logFile);
    // The error line is waited for on its own and left out of the ordered list below, so its place
    // relative to the decoder line is not tested.
    EXPECT_TRUE(waitForText(logFile, "\tE\tmsg:[captureUnix] Error opening audio device " + device +
                                         " No such file or directory\n"))
        << readFile(logFile);
    ASSERT_EQ(kill(c.pid, SIGTERM), 0);
    EXPECT_EQ(exitStatus(c.pid), 0);
    const std::string log = readFile(logFile);
    const auto at = positionsInOrder(log, {"[MAIN] Streaming thread starting", "[MAIN] Starting audio capture",
                                           "[captureUnix] Opening audio device " + device,
                                           "[MAIN] Playlist decoder thread starting"});
    for (std::size_t p : at)
    {
        EXPECT_NE(p, std::string::npos) << log;
    }
}
