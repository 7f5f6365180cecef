// The command paths of the admin port, served by the real daemon's control
// loop: their replies and what each one does.
#include "tests/admin/adminTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace
{

using adminTest::adminDaemon;
using adminTest::contains;

const std::string okBody = "<html><body>OK</body></html>";

TEST(AdminCommandPaths, EachPathAnswersAndActs)
{
    adminDaemon daemon;
    ASSERT_TRUE(daemon.waitUntilServing());
    struct row
    {
        const char* path;
        // A line the action writes into the log.
        const char* logged;
    };
    const row rows[] = {
        {"/nextsong", "[MAIN] SIGWINCH; Next Song"},
        {"/loadplaylist", "[MAIN] SIGUSR1; Reload Playlist"},
        {"/toggleshuffle", "[MAIN] SIGUSR2; Toggle Shuffle off"},
        {"/kickdj", "[MAIN] DJ Kick"},
        {"/kickdj?duration=1:2", "[DJMGR] No active DJ available to ban."},
        {"/writeconfig", ""},
    };
    for (const row& r : rows)
    {
        const adminTest::httpReply reply = daemon.command(r.path);
        EXPECT_EQ(reply.status, 200) << r.path;
        EXPECT_EQ(reply.body, okBody) << r.path;
        EXPECT_TRUE(testSupport::waitForText(daemon.logFile(), r.logged, 10)) << r.path;
    }
    EXPECT_TRUE(contains(daemon.api("op=getoptions&seq=1").body, "<shuffle>0</shuffle>"))
        << "/toggleshuffle turned shuffle off";
}

TEST(AdminCommandPaths, RotateLogsStartsAFreshLogFile)
{
    adminDaemon daemon;
    ASSERT_TRUE(daemon.waitUntilServing());
    const adminTest::httpReply reply = daemon.command("/rotatelogs");
    EXPECT_EQ(reply.body, okBody);
    const std::string backup = daemon.folder() + "/daemon_1.log";
    EXPECT_TRUE(testSupport::waitForText(backup, "[MAIN] SIGHUP; Rotating Log File", 10));
    EXPECT_TRUE(contains(testSupport::readFile(backup), "[MAIN] PID: " + std::to_string(daemon.pid())));
    EXPECT_FALSE(contains(daemon.log(), "[MAIN] PID: "));
}

TEST(AdminCommandPaths, QuitEndsTheDaemonCleanly)
{
    adminDaemon daemon;
    ASSERT_TRUE(daemon.waitUntilServing());
    const adminTest::httpReply reply = daemon.command("/quit");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, okBody);
    EXPECT_EQ(daemon.waitForExit(), 0);
    EXPECT_TRUE(contains(daemon.log(), "[MAIN] Exiting loop"));
}

TEST(AdminCommandPaths, RestartRunsANewCycleThatClearsThePendingRestart)
{
    adminDaemon daemon;
    ASSERT_TRUE(daemon.waitUntilServing());
    ASSERT_TRUE(contains(daemon.api("op=setoptions&seq=1&streamtitle=Later&genre=Jazz").body,
                         "<restart>1</restart>"));
    ASSERT_TRUE(contains(daemon.api("op=setendpoint&seq=1&name=late&encoder=mp3&ip=127.0.0.1&port=1").body,
                         "<restart>1</restart>"));

    const adminTest::httpReply reply = daemon.command("/restart");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, okBody);
    // Each cycle's file sink rotates the log once as it opens it.
    EXPECT_TRUE(testSupport::waitForText(daemon.folder() + "/daemon_1.log", "[MAIN] Exiting loop", 20));
    ASSERT_TRUE(testSupport::waitForText(daemon.logFile(), "<***>\tLogger startup", 20));
    // The new cycle's admin server opens its port a moment later.
    adminTest::httpReply after;
    EXPECT_TRUE(adminTest::eventually(
        [&]
        {
            after = daemon.api("op=getstatus&seq=2");
            return after.status != 0;
        }));
    EXPECT_EQ(after.status, 200);
    EXPECT_FALSE(contains(after.body, "<restart>")) << after.body;
    // The waiting values are the new cycle's live ones, though the file was
    // not rewritten.
    const std::string options = daemon.api("op=getoptions&seq=3").body;
    EXPECT_TRUE(contains(options, "<streamtitle>Later</streamtitle>")) << options;
    EXPECT_TRUE(contains(options, "<genre>Jazz</genre>")) << options;
    const std::string endpoints = daemon.api("op=getendpoints&seq=4").body;
    EXPECT_TRUE(contains(endpoints, "<name>late</name>")) << endpoints;
    EXPECT_FALSE(contains(testSupport::readFile(daemon.configFile()), "Jazz"));
    EXPECT_EQ(daemon.stop(), 0);
}

TEST(AdminCommandPaths, TimeShiftOutOfBoundsIsRefused)
{
    adminDaemon daemon;
    ASSERT_TRUE(daemon.waitUntilServing());
    for (const char* t : {"3601", "-99999999999"})
    {
        const adminTest::httpReply reply = daemon.command(std::string("/timeshift?t=") + t);
        EXPECT_EQ(reply.status, 400) << t;
        EXPECT_EQ(reply.body, "Time shift must lie between -3600 and 3600 seconds") << t;
    }
}

TEST(AdminCommandPaths, AFailingCommandIsAnswered500AndTheNextOneServed)
{
    adminDaemon daemon;
    ASSERT_TRUE(daemon.waitUntilServing());
    // The writer cannot replace a folder standing where the config file was.
    std::filesystem::remove(daemon.configFile());
    std::filesystem::create_directory(daemon.configFile());

    const adminTest::httpReply failed = daemon.command("/writeconfig");
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body, "Cannot open config file " + daemon.configFile() + " for writing");
    EXPECT_EQ(daemon.command("/nextsong").status, 200);
    EXPECT_EQ(daemon.api("op=getstatus&seq=1").status, 200);
}

// Flags written as words or other numbers by hand or by older tools: each is
// read as the number it begins with, the log says what was taken, and the
// rewritten file holds that meaning as 1 or 0, which the next cycle reads
// without a warning.
TEST(AdminCommandPaths, FlagsOfTheConfigFileKeepTheirMeaningAcrossWriteconfigAndRestart)
{
    struct flagLine
    {
        const char* option;
        const char* text;
        const char* stored;
    };
    const flagLine lines[] = {
        {"shuffle", "yes", "0"},        {"usemetadata", "true", "0"},
        {"djcapture", "on", "0"},       {"shuffledebug", "2", "1"},
        {"public", "-1", "1"},          {"applyreplaygain", "3abc", "1"},
        {"calendarrewrite", " 0", "0"}, {"replaygaindontwrite", "1", "1"},
    };
    adminTest::daemonSettings settings;
    for (const flagLine& l : lines)
    {
        settings.extraLines += std::string(l.option) + "=" + l.text + "\n";
    }
    adminDaemon daemon(settings);
    ASSERT_TRUE(daemon.waitUntilServing());
    for (const flagLine& l : lines)
    {
        // The line's own blanks around the value are not part of it.
        const std::string text = std::string(l.text).substr(std::string(l.text).find_first_not_of(' '));
        const std::string warning =
            "' for " + std::string(l.option) + " taken as " + l.stored + ": a flag is on ";
        if (text == "0" || text == "1")
        {
            EXPECT_FALSE(contains(daemon.log(), "for " + std::string(l.option) + " taken as")) << l.option;
        }
        else
        {
            EXPECT_TRUE(testSupport::waitForText(daemon.logFile(), warning, 30)) << l.option << daemon.log();
        }
    }
    const std::string options = daemon.api("op=getoptions&seq=1").body;
    EXPECT_TRUE(contains(options, "<shuffle>0</shuffle>")) << options;
    EXPECT_TRUE(contains(options, "<public>1</public>")) << options;

    ASSERT_EQ(daemon.command("/writeconfig").status, 200);
    const std::string written = "\n" + testSupport::readFile(daemon.configFile());
    for (const flagLine& l : lines)
    {
        EXPECT_TRUE(contains(written, "\n" + std::string(l.option) + "=" + l.stored + "\n"))
            << l.option << written;
    }

    ASSERT_EQ(daemon.command("/restart").status, 200);
    ASSERT_TRUE(testSupport::waitForText(daemon.folder() + "/daemon_1.log", "[MAIN] Exiting loop", 30));
    ASSERT_TRUE(testSupport::waitForText(daemon.logFile(), "<***>\tLogger startup", 30));
    adminTest::httpReply after;
    ASSERT_TRUE(adminTest::eventually(
        [&]
        {
            after = daemon.api("op=getoptions&seq=2");
            return after.status == 200;
        },
        30));
    EXPECT_TRUE(contains(after.body, "<shuffle>0</shuffle>")) << after.body;
    EXPECT_TRUE(contains(after.body, "<public>1</public>")) << after.body;
    // Both cycles' logs: each warning was written once, by the first cycle.
    const std::string both = testSupport::readFile(daemon.folder() + "/daemon_1.log") + daemon.log();
    for (const flagLine& l : lines)
    {
        EXPECT_LE(adminTest::occurrences(both, "for " + std::string(l.option) + " taken as"), 1u)
            << "the rewritten file holds plain flags: " << l.option;
    }
}

} // namespace
