// Drives the real daemon binary: a child process, real signals, the log file
// at its default place. Tests that use the log file hold a lock on it, so that
// parallel test processes take turns.
#include "tests/support/daemonProcess.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace
{

using testSupport::readFile;
using testSupport::tempDir;

using testSupport::daemonProcess;
using testSupport::exitStatus;
using testSupport::waitForText;

const std::string logFile = testSupport::defaultLogFile;
const std::string firstBackup = "/tmp/mirolane_1.log";

using child = daemonProcess;

child spawn(const tempDir& dir, const std::vector<std::string>& args)
{
    return testSupport::spawnDaemon(dir, args);
}

std::string pidLine(pid_t pid)
{
    return "\tI\tmsg:[MAIN] PID: " + std::to_string(pid) + "\n";
}

std::string lastLine(const std::string& text)
{
    if (text.empty())
    {
        return {};
    }
    const std::size_t start = text.rfind('\n', text.size() - 2);
    return text.substr(start == std::string::npos ? 0 : start + 1);
}

const std::string shutdownLine = "\tI\tmsg:<***>\tLogger shutdown\n";

bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Process, InstallWordsAreRefused)
{
    struct row
    {
        const char* word;
        const char* text;
    };
    const row rows[] = {
        {"install", "install not supported on this platform\n"},
        {"uninstall", "uninstall not supported on this platform\n"},
        {"Install", "install not supported on this platform\n"},
    };
    for (const row& r : rows)
    {
        tempDir dir;
        const child c = spawn(dir, {r.word});
        EXPECT_EQ(exitStatus(c.pid), 255) << r.word;
        EXPECT_EQ(readFile(c.err), r.text);
        EXPECT_EQ(readFile(c.out), "");
    }
}

TEST(Process, ExtraArgumentIsReportedOnTheConsole)
{
    tempDir dir;
    const child c = spawn(dir, {"run", "a.conf", "b.conf"});
    EXPECT_EQ(exitStatus(c.pid), 255);
    const std::string err = readFile(c.err);
    ASSERT_GE(err.size(), 19u);
    EXPECT_EQ(err.substr(19), "\tE\tmsg:<***>\tBad cmd line parameters b.conf \n");
}

// Holds the lock on the default log file for one test.
class ProcessWithLog : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(lock.held()); }

    // A config file that keeps the log at its default place.
    std::string stationConfig()
    {
        const std::string path = dir.file("station.conf");
        testSupport::writeFile(path, "logfile=" + logFile + "\n");
        return path;
    }

    // Starts the daemon in the foreground on a config file and waits until
    // its control loop runs.
    child start()
    {
        child c = spawn(dir, {stationConfig()});
        started.watch(c.pid);
        EXPECT_TRUE(waitForText(logFile, pidLine(c.pid))) << "the daemon did not come up";
        return c;
    }

    testSupport::defaultLogLock lock;
    tempDir dir;
    // Declared last, so that a failed check's daemons go before the folder.
    testSupport::daemonReaper started;
};

TEST_F(ProcessWithLog, StopSignalsEndCleanlyWithShutdownAsTheLastLine)
{
    for (int sig : {SIGTERM, SIGINT, SIGQUIT})
    {
        const child c = start();
        // These two change nothing: the daemon must still be there to stop.
        kill(c.pid, SIGPIPE);
        kill(c.pid, SIGCHLD);
        ASSERT_EQ(kill(c.pid, sig), 0);
        EXPECT_EQ(exitStatus(c.pid), 0) << "signal " << sig;
        const std::string log = readFile(logFile);
        EXPECT_NE(log.find(pidLine(c.pid)), std::string::npos);
        EXPECT_EQ(lastLine(log).substr(19), shutdownLine) << "signal " << sig;
        const std::string out = readFile(c.out);
        EXPECT_NE(out.find("\tI\tmsg:<***>\tLogger startup\n"), std::string::npos) << "console sink";
        EXPECT_TRUE(endsWith(out, shutdownLine));
    }
}

TEST_F(ProcessWithLog, HangUpRotatesTheLog)
{
    const child c = start();
    ASSERT_EQ(kill(c.pid, SIGHUP), 0);
    EXPECT_TRUE(waitForText(firstBackup, "\tI\tmsg:[MAIN] SIGHUP; Rotating Log File\n"));
    ASSERT_EQ(kill(c.pid, SIGTERM), 0);
    EXPECT_EQ(exitStatus(c.pid), 0);

    const std::string backup = readFile(firstBackup);
    const std::string log = readFile(logFile);
    EXPECT_NE(backup.find(pidLine(c.pid)), std::string::npos) << "lines before the rotation are in backup 1";
    EXPECT_EQ(log.find(pidLine(c.pid)), std::string::npos);
    EXPECT_EQ(lastLine(log).substr(19), shutdownLine);
}

TEST_F(ProcessWithLog, DaemonDetachesAndStopsOnTerm)
{
    // Become the orphaned daemon's parent, so that its exit status can be read.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const child parent = spawn(dir, {"Daemon", stationConfig()});
    EXPECT_EQ(exitStatus(parent.pid), 0);
    const std::string out = readFile(parent.out);
    const std::string prefix = "mirolane going daemon with PID [";
    ASSERT_EQ(out.rfind(prefix, 0), 0u) << out;
    ASSERT_TRUE(endsWith(out, "]\n")) << out;
    const pid_t pid = std::stoi(out.substr(prefix.size()));
    started.watch(pid);

    ASSERT_TRUE(waitForText(logFile, pidLine(pid)));
    const std::string proc = "/proc/" + std::to_string(pid);
    EXPECT_EQ(std::filesystem::read_symlink(proc + "/cwd"), "/");
    for (int fd = 0; fd <= 2; ++fd)
    {
        EXPECT_EQ(std::filesystem::read_symlink(proc + "/fd/" + std::to_string(fd)), "/dev/null")
            << "fd " << fd;
    }
    EXPECT_EQ(getsid(pid), pid) << "the daemon leads its own session";

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(exitStatus(pid), 0);
    EXPECT_EQ(lastLine(readFile(logFile)).substr(19), shutdownLine);
    EXPECT_EQ(readFile(parent.err), "");
}

} // namespace
