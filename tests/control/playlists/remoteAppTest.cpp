// Running the commands of "#!" playlist lines through the real shell.
#include "control/playlists/remoteApp.h"

#include "runtime/sync/quitFlag.h"

#include "tests/control/playlistTestSupport.h"
#include "tests/support/errorText.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <pthread.h>
#include <string>
#include <thread>

namespace
{

using playlistTest::mediaFolder;
using playlistTest::optionScope;

// Runs the command and hands back the text of the error it raises, so that a test can compare the
// whole message, with the command in its brackets.
std::string errorOf(const std::string& command, const remoteAppLimits& limits = remoteAppLimits())
{
    return testSupport::errorText([&] { runRemoteApp(command, limits); });
}

// True once the process has ended (a zombie waiting for its new parent
// counts as ended); waits a little, since a killed process dies
// asynchronously.
bool processGone(const std::string& pidFile)
{
    // std::stol stops at the newline echo leaves after the number, but throws on an empty file, so
    // the pid must have been written before this is called.
    const std::string stat = "/proc/" + std::to_string(std::stol(testSupport::readFile(pidFile))) + "/stat";
    // 500 rounds of 10 ms: about five seconds before the process counts as still alive.
    for (int i = 0; i < 500; ++i)
    {
        const std::string text = testSupport::readFile(stat);
        // The name in parentheses may itself hold spaces or a ')', so the state letter is looked
        // for after the last one: "123 (sleep) Z 1" matches ") Z".
        const auto close = text.rfind(')');
        if (text.empty() || (close != std::string::npos && text.compare(close, 3, ") Z") == 0))
        {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class RemoteApp : public ::testing::Test
{
protected:
    optionScope options{""};
    mediaFolder dir;
};

TEST(RemoteAppLine, Recognised)
{
    const std::vector<std::pair<std::string, bool>> cases = {
        {"#!", true}, {"#!cmd", true}, {"#", false}, {"", false}, {"# !cmd", false}, {"!#cmd", false},
    };
    for (const auto& [text, expected] : cases)
    {
        EXPECT_EQ(isRemoteAppLine(text), expected) << text;
    }
}

TEST_F(RemoteApp, CollectsStandardOutputOnly)
{
    EXPECT_EQ(runRemoteApp("printf 'one\\ntwo\\n'; echo err >&2").toStdString(), "one\ntwo\n");
    EXPECT_EQ(runRemoteApp("true").toStdString(), "");
    // Arguments reach a script as the shell splits them.
    const std::string script = dir.script("args.sh", "echo \"$#:$1\"\n");
    // The script prints its argument count and the first argument, so "1:3" shows that the 3
    // arrived as one word of its own.
    EXPECT_EQ(runRemoteApp(script + " 3").toStdString(), "1:3\n");
}

TEST_F(RemoteApp, FailuresNameTheCommand)
{
    EXPECT_EQ(errorOf("exit 1"), "runRemoteApp WEXITSTATUS() == 1 [exit 1]");
    EXPECT_EQ(errorOf("echo partial; exit 7"), "runRemoteApp WEXITSTATUS() == 7 [echo partial; exit 7]");
    // $$ is the shell's own pid: it dies by a signal and leaves no exit status to report, hence
    // the different message.
    EXPECT_EQ(errorOf("kill -9 $$"), "runRemoteApp WIFEXITED() indicated a failure [kill -9 $$]");
    EXPECT_EQ(errorOf("/nonexistent/mirolane-test/cmd"),
              "runRemoteApp WEXITSTATUS() == 127 [/nonexistent/mirolane-test/cmd]");
}

TEST_F(RemoteApp, ACommandPastItsTimeIsKilledWithItsChildren)
{
    remoteAppLimits limits;
    limits.timeLimit = std::chrono::milliseconds(200);
    // exec turns the inner sh into sleep under the same pid, so the number in this file is the
    // sleeper's.
    const std::string pidFile = dir.file("pid");
    // The shell's child sleeps on with the pipe open: the whole group must go.
    const std::string command = "sh -c 'echo $$ > " + pidFile + "; exec sleep 30'";
    EXPECT_EQ(errorOf(command, limits), "runRemoteApp did not finish within 200 ms [" + command + "]");
    ASSERT_TRUE(std::filesystem::exists(pidFile));
    EXPECT_TRUE(processGone(pidFile));
}

TEST_F(RemoteApp, EndlessOutputIsCutOff)
{
    remoteAppLimits limits;
    limits.maxOutput = 4096;
    EXPECT_EQ(errorOf("yes", limits), "runRemoteApp printed more than 4096 bytes [yes]");
}

TEST_F(RemoteApp, ShutdownEndsAWaitingCommand)
{
    const std::string started = dir.file("started");
    const std::string command = "touch " + started + "; exec sleep 30";
    std::string error;
    std::thread runner([&] { error = errorOf(command); });
    // The flag may go up only once the command runs; raised earlier, it would not test the end of
    // a waiting one.
    while (!std::filesystem::exists(started))
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    setQuitRequested(true);
    runner.join();
    // Lowered only after the join, so the runner can't miss it, and before later tests run in this
    // process.
    setQuitRequested(false);
    EXPECT_EQ(error, "runRemoteApp stopped because the program is shutting down [" + command + "]");
}

TEST_F(RemoteApp, CommandsStartWithNoSignalBlocked)
{
    // Worker threads block the daemon's signals; the command must not
    // inherit that, or it could not be stopped by them.
    std::string status;
    // The mask belongs to the calling thread, so blocking in a thread of its own leaves the test's
    // thread as it was.
    std::thread blocked(
        [&]
        {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGTERM);
            sigaddset(&set, SIGUSR1);
            pthread_sigmask(SIG_BLOCK, &set, nullptr);
            status = runRemoteApp("grep SigBlk /proc/self/status").toStdString();
        });
    blocked.join();
    // grep reads its own mask. With SIGTERM (15) and SIGUSR1 (10) inherited, the digits would end
    // in 4200.
    EXPECT_EQ(status, "SigBlk:\t0000000000000000\n");
}

} // namespace
