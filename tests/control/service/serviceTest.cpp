// The daemon binary's start-up order, its reactions to signals in the
// control loop, and the start-up errors that end a cycle.
#include "tests/sources/audioFixtures.h"
#include "tests/support/daemonProcess.h"
#include "tests/support/localPorts.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <thread>
#include <filesystem>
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
            // The next search starts behind this match, which is what enforces the order. A
            // missing text leaves the start where it was: for "a", "b", "c" in the log "a c" the
            // result is 0, npos, 2, so one gap does not hide the later texts.
            from = at + t.size();
        }
    }
    return found;
}

// Runs the real daemon binary as a child process and judges it from outside, by its log file, its
// exit status and the files it leaves. The usual path is start(), then running() before a signal
// is sent, then SIGTERM and exitStatus. The log path is the same for all starts within a test, so
// a test that starts the daemon repeatedly and waits on running() must remove the old log first.
class Service : public ::testing::Test
{
protected:
    // A config whose log goes to a file of the test's folder only.
    std::string writeConfig(const std::string& extra)
    {
        const std::string path = dir.file("station.conf");
        // Replaces the config of an earlier call, so a loop can start the daemon with different
        // settings. The extra lines go after the common ones.
        testSupport::writeFile(path, "log=1\nscreenlog=0\nlogfile=" + logFile + "\n" + extra);
        return path;
    }

    // Returns once the process is spawned, not once it is up; the caller waits with running(), or
    // with exitStatus when the start is meant to fail.
    daemonProcess start(const std::string& extra = "")
    {
        daemonProcess c = testSupport::spawnDaemon(dir, {writeConfig(extra)});
        reaper.watch(c.pid);
        return c;
    }

    // Waits until start-up has reached the threads; a signal from then on
    // is taken up by the control loop (the events keep it until then).
    bool running() { return waitForText(logFile, "[MAIN] Playlist decoder thread starting"); }

    testSupport::tempDir dir;
    const std::string logFile = dir.file("station.log");
    testSupport::daemonReaper reaper;
};

TEST_F(Service, StartsInOrderAndShutsDownAfterTheLoop)
{
    // A multiplier of 4 shows up in the expected TimeMultiplier line below, which proves that the
    // config was applied.
    const daemonProcess c = start("timemultiplier=4\n");
    ASSERT_TRUE(running()) << readFile(logFile);
    ASSERT_EQ(kill(c.pid, SIGTERM), 0);
    EXPECT_EQ(exitStatus(c.pid), 0);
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
        // EXPECT and not ASSERT, so that one run names all the lines that are missing or out of
        // order.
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
    // The order of the rows matters. Shuffle starts at 1, so the first SIGUSR2 turns it off and
    // the second turns it on again. SIGHUP comes last because it moves the log the other rows are
    // read from.
    const row rows[] = {
        {SIGWINCH, "\tI\tmsg:[MAIN] SIGWINCH; Next Song\n"},
        {SIGUSR1, "\tI\tmsg:[MAIN] SIGUSR1; Reload Playlist\n"},
        {SIGUSR2, "\tI\tmsg:[MAIN] SIGUSR2; Toggle Shuffle off\n"},
        {SIGUSR2, "\tI\tmsg:[MAIN] SIGUSR2; Toggle Shuffle on\n"},
        {SIGHUP, "\tI\tmsg:[MAIN] SIGHUP; Rotating Log File\n"},
    };
    for (const row& r : rows)
    {
        // The next signal is sent after the line of this one was waited for: two pending signals
        // of the same number merge into one, and the second SIGUSR2 could be lost.
        ASSERT_EQ(kill(c.pid, r.signal), 0);
        // A rotation moves the earlier lines to the first backup.
        const std::string file = r.signal == SIGHUP ? dir.file("station_1.log") : logFile;
        EXPECT_TRUE(waitForText(file, r.line)) << r.line;
    }
    ASSERT_EQ(kill(c.pid, SIGTERM), 0);
    EXPECT_EQ(exitStatus(c.pid), 0);
    // The rotation has happened by now, so this line must be in the newly begun station.log, which
    // shows that logging went on after it.
    EXPECT_NE(readFile(logFile).find("[MAIN] Exiting loop"), std::string::npos);
}

// The port number a "listening on port" line of the log names, 0 when the
// line is missing.
int loggedPort(const std::string& log, const std::string& what)
{
    const std::string text = "[MAIN] " + what + " listening on port ";
    const std::size_t at = log.find(text);
    // atoi reads from just behind the searched text and stops at the first character that is not a
    // digit, so the rest of the log does no harm.
    return at == std::string::npos ? 0 : std::atoi(log.c_str() + at + text.size());
}

TEST_F(Service, EachListeningPortIsLoggedAsBound)
{
    // Three free pairs, none overlapping another.
    std::vector<int> pairs;
    while (pairs.size() < 3)
    {
        const int p = testSupport::freePortPair();
        // A pair is p and p + 1, so two pairs are apart when their first ports differ by at least
        // 2: 9000 and 9001 would share 9001. With no pairs yet, all_of is true and the first one
        // is taken.
        if (std::all_of(pairs.begin(), pairs.end(), [p](int q) { return std::abs(p - q) >= 2; }))
        {
            pairs.push_back(p);
        }
    }
    const daemonProcess c = start("adminport=0\ndjport=" + std::to_string(pairs[0]) +
                                  "\ndjport2=" + std::to_string(pairs[1]) +
                                  "\nflashpolicyserverport=" + std::to_string(pairs[2]) + "\n");
    // djport takes up two ports, the title-update server on the port itself and a receiver on the
    // one above. The djport2 receiver and the Flash policy server sit directly on the configured
    // number.
    const struct
    {
        const char* what;
        int port; // 0: chosen by the system
    } servers[] = {
        {"Admin server", 0},
        {"Title-update server", pairs[0]},
        {"Calyxtone 1 DJ receiver", pairs[0] + 1},
        {"Kessabar DJ receiver", pairs[1]},
        {"Flash policy server", pairs[2]},
    };
    for (const auto& s : servers)
    {
        // Waiting per server is needed because the lines are written one after another; without
        // the line loggedPort would give 0.
        ASSERT_TRUE(waitForText(logFile, std::string("[MAIN] ") + s.what + " listening on port "))
            << s.what << "\n" << readFile(logFile);
        const int logged = loggedPort(readFile(logFile), s.what);
        if (s.port != 0)
        {
            EXPECT_EQ(logged, s.port) << s.what;
        }
        // This is the check that counts for the admin server, whose number is not known
        // beforehand: the log has to name the port really bound, not the configured 0.
        EXPECT_GT(logged, 0) << s.what;
        // Tries the logged port itself, so a line that names the wrong port does not pass.
        EXPECT_TRUE(testSupport::accepting(logged)) << s.what << " on " << logged;
    }
    ASSERT_EQ(kill(c.pid, SIGTERM), 0);
    EXPECT_EQ(exitStatus(c.pid), 0);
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
    // With djport at 8000 the ports 8000 and 8001 are taken. A djport2 of 8000 or 8001 collides,
    // while 7999 and 8002 lie just outside on either side; 0 is accepted as well.
    const row rows[] = {
        {"djport=8000\ndjport2=8000\n", true},  {"djport=8000\ndjport2=8001\n", true},
        {"djport=8000\ndjport2=7999\n", false}, {"djport=8000\ndjport2=8002\n", false},
        {"djport=8000\ndjport2=0\n", false},
    };
    for (const row& r : rows)
    {
        // Otherwise running() could find the previous row's line and return before this daemon is
        // up.
        std::remove(logFile.c_str());
        const daemonProcess c = start(r.ports);
        if (r.refused)
        {
            // Waiting for the exit first means the log is complete when it is read, which the
            // check for an absent line needs.
            EXPECT_EQ(exitStatus(c.pid), 254) << r.ports;
            const std::string log = readFile(logFile);
            EXPECT_NE(log.find("\tE\tmsg:" + overlap + "\n"), std::string::npos) << log;
            // The refusal has to come before any streaming starts.
            EXPECT_EQ(log.find("[MAIN] Streaming thread starting"), std::string::npos);
            continue;
        }
        ASSERT_TRUE(running()) << r.ports << readFile(logFile);
        kill(c.pid, SIGTERM);
        EXPECT_EQ(exitStatus(c.pid), 0) << r.ports;
    }
}

TEST_F(Service, EveryConfiguredEndpointStartsAndOneThatCannotBeBuiltEndsTheStartUp)
{
    struct row
    {
        const char* endpoint;
        const char* line;
        int status; // -1: the daemon runs
    };
    // An endpoint that was built but cannot connect is no start-up error: the refused connection
    // of the first row leaves the daemon running. A codec setup that fails or an unknown encoder
    // ends it with 254. The second row sets no server port and expects 8000 in the log. The two
    // aacp rows differ in bitrate and channel count; 32000 bit/s with one channel is the refused
    // combination.
    const row rows[] = {
        {"endpointname_1=kb\nencoder_1=mp3\noutprotocol_1=3\nserverip_1=127.0.0.1\nserverport_1=1\n",
         "[kb] Error connecting to stream host [waiting 30s] (127.0.0.1:1: Connection refused)", -1},
        {"endpointname_1=kb\nencoder_1=aac\nbitrate_1=64000\noutprotocol_1=2\nserverip_1=127.0.0.1\n",
         "[kb] Connecting to stream host 127.0.0.1:8000", -1},
        {"encoder_1=aacp\noutprotocol_1=1\n", "\tI\tmsg:[AAC] AAC setup complete\n", -1},
        {"encoder_1=aacp\nbitrate_1=32000\nchannels_1=1\noutprotocol_1=1\n",
         "\tE\tmsg:[SOURCEANDENDPOINTMANAGER] Endpoint endpoint1: [AAC] Error opening AAC encoder instance: "
         "HE-AAC v2 at 32000 bit/s, 44100 Hz, 1 channel(s): HE-AAC v2 (40 kbit/s or less) needs two "
         "channels\n",
         254},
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
            // The process has ended, so a single read of the log is enough; a running daemon needs
            // the waiting form below.
            EXPECT_NE(readFile(logFile).find(r.line), std::string::npos) << readFile(logFile);
            continue;
        }
        ASSERT_TRUE(running()) << r.endpoint << readFile(logFile);
        // The line may come after the one running() waits for, since connecting goes on after
        // start-up.
        EXPECT_TRUE(waitForText(logFile, r.line)) << readFile(logFile);
        kill(c.pid, SIGTERM);
        EXPECT_EQ(exitStatus(c.pid), 0) << r.endpoint;
    }
}

// The daemon leaves its start folder for "/": a config named relative to it
// must still be the one loaded, its relative paths must still point into it,
// and a config that cannot be read must be reported before the detach, while
// the operator still sees the error.
TEST_F(Service, ADaemonKeepsItsStartFolderForTheConfigAndItsPaths)
{
    const testSupport::defaultLogLock logLock;
    // The parent exits once the daemon is detached, which orphans the daemon. As a subreaper this
    // process becomes its new parent and can wait for it below; otherwise it would go to init and
    // its exit status would be lost.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    testSupport::writeFile(dir.file("station.conf"), "log=1\nscreenlog=0\nlogfile=logs/station.log\n");
    std::filesystem::create_directory(dir.file("logs"));
    testSupport::tempDir outputs;
    // The daemon starts inside the test's folder, so both the config argument and logs/station.log
    // are relative to it. Its output files go to a separate folder.
    daemonProcess parent = testSupport::spawnDaemon(outputs, {"daemon", "station.conf"}, {dir.path().string(), false});
    reaper.watch(parent.pid);
    // This is the status of the foreground process, which ends after announcing the detached one;
    // the daemon's own status is checked at the end.
    ASSERT_EQ(exitStatus(parent.pid), 0) << readFile(parent.err);
    const std::string out = readFile(parent.out);
    const std::string prefix = "mirolane going daemon with PID [";
    // rfind with position 0 can match only at the start of the text, so the announcement must be
    // the first thing printed.
    ASSERT_EQ(out.rfind(prefix, 0), 0u) << out;
    // stoi stops at the closing bracket: "1234]" gives 1234.
    const pid_t pid = std::stoi(out.substr(prefix.size()));
    reaper.watch(pid);
    const std::string log = dir.file("logs/station.log");
    // The log names the full path although the argument was relative, which shows that it was
    // resolved against the start folder.
    EXPECT_TRUE(waitForText(log, "[MAIN] Loaded config from " + dir.file("station.conf"))) << readFile(log);
    EXPECT_TRUE(waitForText(log, "[MAIN] Playlist decoder thread starting")) << readFile(log);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(exitStatus(pid), 0);
}

TEST_F(Service, ADaemonWithAConfigItCannotReadFailsInTheForeground)
{
    // A folder exists under its name but cannot be read as a config; it has to give the same error
    // as a missing file.
    std::filesystem::create_directory(dir.file("folder.conf"));
    const std::string unreadable = "[MAIN] Passed config file does not exist (check the file path exists)\n";
    const struct
    {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"daemon", "missing.conf"}, unreadable + "  " + dir.file("missing.conf")},
        {{"daemon", "folder.conf"}, unreadable + "  " + dir.file("folder.conf")},
        {{"daemon", dir.file("missing.conf")}, unreadable + "  " + dir.file("missing.conf")},
        // The detached child could only die: there is nobody to choose a file.
        {{"daemon"},
         "[MAIN] No config file given; a daemon cannot ask for one (mirolane daemon station.conf)\n"},
    };
    // A usable config lies in the start folder, so the case without an argument fails for want of
    // a name and not because there is nothing to load.
    testSupport::writeFile(dir.file("station.conf"), "logfile=" + dir.file("log") + "\n");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.args.back());
        testSupport::tempDir outputs;
        daemonProcess d = testSupport::spawnDaemon(outputs, c.args, {dir.path().string(), false});
        reaper.watch(d.pid);
        // Here the foreground process itself reports the failure, with 255; start-up errors found
        // after the config is loaded give 254 in the tests above.
        EXPECT_EQ(exitStatus(d.pid), 255);
        // Without this announcement the failure came before the detach, as it should.
        EXPECT_EQ(readFile(d.out).find("going daemon"), std::string::npos) << readFile(d.out);
        // The error is looked for on stderr, where the operator sees it; with no config loaded no
        // log file is known.
        const std::string err = readFile(d.err);
        EXPECT_NE(err.find(c.error), std::string::npos) << err;
    }
}

// A playlist of nothing but files the decoder refuses ends the daemon, and
// that is a failure for whatever started it. MP3s of random bytes, which
// yield no audio, are refused files too: they used to count as played, and
// the daemon spun through them for ever.
TEST_F(Service, APlaylistOfOnlyBadFilesEndsTheDaemonWithAFailureStatus)
{
    std::string noise(20000, '\0');
    // A fixed seed gives the same noise on each run, so a failure can be repeated.
    unsigned state = 4242;
    for (char& c : noise)
    {
        // Unsigned arithmetic wraps around by definition. The byte is taken from bit 16 upwards
        // because the low bits of such a generator repeat after short periods.
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 16);
    }
    const std::pair<const char*, std::string> kinds[] = {{".wav", "no RIFF header here"}, {".mp3", noise}};
    for (const auto& [extension, bytes] : kinds)
    {
        SCOPED_TRACE(extension);
        std::string lines;
        // 101 separate bad files with no good one between them, so nothing interrupts the run of
        // consecutive errors.
        for (int i = 0; i < 101; ++i)
        {
            const std::string path = dir.file("bad" + std::to_string(i) + extension);
            testSupport::writeFile(path, bytes);
            lines += path + "\n";
        }
        testSupport::writeFile(dir.file("bad.lst"), lines);
        const daemonProcess c = start("playlistfile=" + dir.file("bad.lst") + "\n");
        // The daemon has to end by itself, as no signal is sent. Status 3 sets this apart from the
        // 254 and 255 of failed starts.
        EXPECT_EQ(exitStatus(c.pid, 120), 3);
        EXPECT_NE(readFile(logFile).find("E\tmsg:[DECODE] Too many consecutive file errors, bailing out."),
                  std::string::npos)
            << readFile(logFile);
    }
}

// Counts matches that do not overlap. The part must not be empty: the search would then stay at
// one position and not end.
std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
    {
        ++n;
    }
    return n;
}

// A run killed with kill -9 leaves its temporary files behind; the next start
// removes those with the daemon's own marker, in the folders it writes, and
// nothing else: not the operator's files of look-alike names, not a track of
// a playlist, not another user's files that carry the marker.
TEST_F(Service, StartUpRemovesTheTemporaryFilesOfAKilledRun)
{
    // The playlist lives in its own folder, so the test covers a second place to clean beside the
    // one with config and calendar.
    std::filesystem::create_directory(dir.file("music"));
    testSupport::writeFile(dir.file("music/tone.wav"),
                           audioFixtures::wavFile(audioFixtures::sine(44100, 2, 4410, 440.0, 8000.0)));
    // Its name begins like a temporary file's, but it is a track of the playlist and has to
    // survive.
    testSupport::writeFile(dir.file("music/vbk-friday-mix.wav"),
                           audioFixtures::wavFile(audioFixtures::sine(44100, 2, 4410, 440.0, 8000.0)));
    testSupport::writeFile(dir.file("music/main.lst"),
                           dir.file("music/tone.wav") + "\n" + dir.file("music/vbk-friday-mix.wav") + "\n");
    // The removable names are a dot, the name of the file being written, the marker and six
    // characters. The last one carries a further suffix after that and must go as well.
    const std::vector<std::string> leftovers = {
        dir.file(".station.conf.mirolane-tmp-Ab12Cd"),
        dir.file(".calendar.xml.mirolane-tmp-Xy34Zw"),
        dir.file("music/.vbk.mirolane-tmp-Qw12Er"),
        dir.file("music/.vbk.mirolane-tmp-Qw12Er_vbk_etaAb12Cd"),
    };
    // Near misses: backups, names with six random-looking characters but no marker, and vbk files
    // without it. The last one has the full marker but lies in the config's folder, while the .vbk
    // leftovers above belong to the playlist's.
    std::vector<std::string> kept = {
        dir.file("station.conf.bak"),         dir.file("station.conf.backup"), dir.file("station.conf.sqlite"),
        dir.file("station.conf.Ab12Cd"),      dir.file("calendar.xml.backup"), dir.file("calendar.xml.old001"),
        dir.file("music/vbk-Qw12Er"),         dir.file("music/vbk-notes.txt"), dir.file("music/keep-Qw12Er"),
        dir.file(".vbk.mirolane-tmp-Qw12Er"),
    };
    const std::vector<std::string> othersMarked = {
        dir.file(".station.conf.mirolane-tmp-USR001"),
        dir.file(".calendar.xml.mirolane-tmp-USR002"),
        dir.file("music/.vbk.mirolane-tmp-USR003"),
    };
    for (const std::string& path : leftovers)
    {
        testSupport::writeFile(path, "left behind");
    }
    // Giving a file to another user takes root. For an ordinary user these files are not created
    // and the ownership rule goes untested.
    if (::geteuid() == 0)
    {
        for (const std::string& path : othersMarked)
        {
            testSupport::writeFile(path, "nobody's");
            ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
            kept.push_back(path);
        }
    }
    for (const std::string& path : kept)
    {
        // Skips the files given to another user above, which exist already.
        if (!std::filesystem::exists(path))
        {
            testSupport::writeFile(path, "someone else's");
        }
    }
    // The leftovers must be in place before this, as the clean-up is part of start-up. The
    // calendar file itself does not exist; its configured path is enough to have its leftovers
    // found.
    const daemonProcess c = start("calendarfile=" + dir.file("calendar.xml") +
                                  "\nplaylistfile=" + dir.file("music/main.lst") + "\n");
    ASSERT_TRUE(running()) << readFile(logFile);
    // Read once, without waiting for the removals: they must be logged before the decoder thread
    // starts.
    const std::string log = readFile(logFile);
    for (const std::string& path : leftovers)
    {
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
        EXPECT_NE(log.find("\tI\tmsg:[MAIN] Removed leftover temporary file " + path + "\n"),
                  std::string::npos)
            << path << "\n"
            << log;
    }
    for (const std::string& path : kept)
    {
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
    }
    EXPECT_TRUE(std::filesystem::exists(dir.file("music/vbk-friday-mix.wav")));
    // An exact count also catches the removal of a file that neither list names.
    EXPECT_EQ(occurrences(log, "Removed leftover temporary file"), leftovers.size()) << log;
    ASSERT_EQ(kill(c.pid, SIGTERM), 0);
    EXPECT_EQ(exitStatus(c.pid), 0);
}

// Config and calendar paths that are links the operator set up, into
// another folder: the writers make their temporary files beside the files
// the links lead to, so the marked leftovers there go; nothing else there
// is looked at, whatever its name, nor another user's file with the marker.
// Beside the target of a link the writers refuse (one in a folder other
// users can write to) nothing is removed at all.
TEST_F(Service, StartUpRemovesLeftoversWhereTheWritersWriteAndNothingElse)
{
    testSupport::tempDir victim;
    testSupport::tempDir shared;
    // World-writable with the sticky bit, the same mode /tmp usually has.
    ASSERT_EQ(::chmod(shared.path().c_str(), 01777), 0);
    // The names come from the link targets data and cal, not from station.conf and calendar.xml.
    // The backup of the config, data.bak, has temporary files of its own.
    const std::vector<std::string> leftovers = {
        victim.file(".data.mirolane-tmp-Ab12Cd"),
        victim.file(".data.bak.mirolane-tmp-Ef34Gh"),
        victim.file(".cal.mirolane-tmp-Ab12Cd"),
    };
    // Two of these carry the marker and still stay: one has four characters after it where six are
    // expected, the other names a file that the daemon does not write.
    std::vector<std::string> kept = {
        victim.file("data.sqlite"), victim.file("data.backup"),  victim.file("data.config"),
        victim.file("data.123456"), victim.file("cal.backup"),   victim.file(".cal.mirolane-tmp-Ab12"),
        victim.file(".other.mirolane-tmp-Ab12Cd"),
    };
    const bool asRoot = ::geteuid() == 0;
    if (asRoot)
    {
        kept.push_back(victim.file(".data.mirolane-tmp-USR001"));
    }
    for (const std::string& path : leftovers)
    {
        testSupport::writeFile(path, "left behind");
    }
    for (const std::string& path : kept)
    {
        testSupport::writeFile(path, "someone else's");
    }
    if (asRoot)
    {
        // Changes the owner after the file is written, since the loop above created it as root.
        ASSERT_EQ(::chown(victim.file(".data.mirolane-tmp-USR001").c_str(), 65534, 65534), 0);
    }
    testSupport::writeFile(victim.file("data"), "log=1\nscreenlog=0\nlogfile=" + logFile +
                                                    "\ncalendarfile=" + dir.file("calendar.xml") + "\n");
    testSupport::writeFile(victim.file("cal"), "<eventlist></eventlist>\n");
    // The links are what the daemon is given; the files behind them were written first, so both
    // lead somewhere when it starts.
    std::filesystem::create_symlink(victim.file("data"), dir.file("station.conf"));
    std::filesystem::create_symlink(victim.file("cal"), dir.file("calendar.xml"));
    // start() is not used, as it would write its own text to station.conf, which is a link here.
    const daemonProcess c = testSupport::spawnDaemon(dir, {dir.file("station.conf")});
    reaper.watch(c.pid);
    ASSERT_TRUE(running()) << readFile(logFile);
    const std::string log = readFile(logFile);
    for (const std::string& path : leftovers)
    {
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
        EXPECT_NE(log.find("Removed leftover temporary file " + path + "\n"), std::string::npos) << log;
    }
    for (const std::string& path : kept)
    {
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
    }
    // Nothing beyond the three listed files may be removed in the folder the links lead to.
    EXPECT_EQ(occurrences(log, "Removed leftover temporary file"), leftovers.size()) << log;
    ASSERT_EQ(kill(c.pid, SIGTERM), 0);
    EXPECT_EQ(exitStatus(c.pid), 0);

    // The same calendar link, now in a folder anybody can write to: the
    // writer would refuse it, so beside its target nothing is the daemon's.
    testSupport::writeFile(victim.file(".cal.mirolane-tmp-Zz99Yy"), "not the daemon's to judge");
    std::filesystem::create_symlink(victim.file("cal"), shared.file("calendar.xml"));
    // Rewrites the file behind the station.conf link; the calendar now goes through the shared
    // folder but ends at the same target as before.
    testSupport::writeFile(victim.file("data"), "log=1\nscreenlog=0\nlogfile=" + logFile +
                                                    "\ncalendarfile=" + shared.file("calendar.xml") + "\n");
    // The second daemon uses the same log path; without this running() could answer from the first
    // one's lines.
    std::filesystem::remove(logFile);
    const daemonProcess again = testSupport::spawnDaemon(dir, {dir.file("station.conf")});
    reaper.watch(again.pid);
    ASSERT_TRUE(running()) << readFile(logFile);
    // Name and marker fit the pattern that was removed in the first run, so it is the folder
    // holding the link that saves the file.
    EXPECT_TRUE(std::filesystem::exists(victim.file(".cal.mirolane-tmp-Zz99Yy")));
    ASSERT_EQ(kill(again.pid, SIGTERM), 0);
    EXPECT_EQ(exitStatus(again.pid), 0);
}

// No endpoint consumes the programme: the playlist still moves at the pace
// of its audio (scaled by the time multiplier), not as fast as the disk
// allows, which logged "Next file is" hundreds of times a second.
TEST_F(Service, WithoutAnEndpointThePlaylistMovesAtItsOwnPace)
{
    struct paceCase
    {
        int multiplier;
        double trackSeconds;
    };
    // Both cases come to half a second per track, 0.5 / 1 and 2.0 / 4, so the same pace is reached
    // with and without the multiplier.
    const paceCase cases[] = {{1, 0.5}, {4, 2.0}};
    for (const paceCase& c : cases)
    {
        SCOPED_TRACE(c.multiplier);
        // A folder per case keeps the logs apart, so lines of the first daemon are not counted for
        // the second.
        testSupport::tempDir own;
        // A frame count: 0.5 seconds make 22050, 2.0 make 88200.
        const auto frames = std::size_t(44100 * c.trackSeconds);
        std::string playlist;
        for (const char* name : {"one.wav", "two.wav"})
        {
            testSupport::writeFile(own.file(name),
                                   audioFixtures::wavFile(audioFixtures::sine(44100, 2, frames, 440.0)));
            playlist += own.file(name) + "\n";
        }
        testSupport::writeFile(own.file("list.lst"), playlist);
        const std::string log = own.file("station.log");
        testSupport::writeFile(own.file("station.conf"),
                               "log=1\nscreenlog=0\nlogfile=" + log + "\nplaylistfile=" + own.file("list.lst") +
                                   "\nshuffle=0\nxfade=0\ntimemultiplier=" + std::to_string(c.multiplier) + "\n");
        const daemonProcess d = testSupport::spawnDaemon(own, {own.file("station.conf")});
        reaper.watch(d.pid);

        const std::string next = "[DECODE] Next file is ";
        ASSERT_TRUE(waitForText(log, next)) << readFile(log);
        // The clock starts when the first line is seen, which can be a little after it was
        // written, so the measured time may come out slightly short.
        const auto first = std::chrono::steady_clock::now();
        const auto deadline = first + std::chrono::seconds(60);
        // Four lines from a list of two files mean that the playlist went round once. The deadline
        // keeps a stuck daemon from hanging the test.
        while (occurrences(readFile(log), next) < 4 && std::chrono::steady_clock::now() < deadline)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();
        ASSERT_EQ(kill(d.pid, SIGTERM), 0);
        EXPECT_EQ(exitStatus(d.pid), 0);
        // Three tracks played between the first and the fourth line.
        const double playing = 3 * c.trackSeconds / c.multiplier;
        // Three tracks take 1.5 seconds in both cases and 1.2 are demanded, which leaves room for
        // the late clock start. A playlist running at disk speed would be far below that.
        EXPECT_GE(elapsed, playing * 0.8) << readFile(log);
        if (c.multiplier > 1)
        {
            // At normal speed the 2-second tracks would need 6 seconds. With a multiplier of 1
            // this bound would equal the playing time itself, so it is not checked there.
            EXPECT_LT(elapsed, 3 * c.trackSeconds) << "the multiplier speeds the programme up";
        }
    }
}

} // namespace

TEST_F(Service, CaptureStartsWithTheOptionAndAMissingDeviceLeavesThePlaylistOnAir)
{
    // A path in the test's fresh folder, where nothing has created such a file.
    const std::string device = dir.file("no-such-dsp");
    const daemonProcess c = start("capture=1\ncapturedevice=" + device + "\n");
    ASSERT_TRUE(running()) << readFile(logFile);
    // Waited for apart from the order check below, which covers the start of the capture but not
    // the moment its error arrives.
    EXPECT_TRUE(waitForText(logFile, "\tE\tmsg:[captureUnix] Error opening audio device " + device +
                                         " No such file or directory\n"))
        << readFile(logFile);
    ASSERT_EQ(kill(c.pid, SIGTERM), 0);
    EXPECT_EQ(exitStatus(c.pid), 0);
    const std::string log = readFile(logFile);
    // Capture has to start after streaming and before the playlist decoder. That the decoder's
    // line still follows the attempt to open the device shows that start-up went on.
    const auto at = positionsInOrder(log, {"[MAIN] Streaming thread starting", "[MAIN] Starting audio capture",
                                           "[captureUnix] Opening audio device " + device,
                                           "[MAIN] Playlist decoder thread starting"});
    for (std::size_t p : at)
    {
        EXPECT_NE(p, std::string::npos) << log;
    }
}
