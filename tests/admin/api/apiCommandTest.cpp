// The command operations of the real daemon's XML API with curl as the
// client: what each answers and what it does to the running daemon.
#include "tests/admin/adminTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using adminTest::adminDaemon;
using adminTest::contains;
using adminTest::reply;

// Runs the commands against a daemon with default settings. Each test gets its own, so the tests
// that quit or restart it do not disturb the others.
class ApiCommands : public ::testing::Test
{
protected:
    // When this fails, googletest skips the test body.
    void SetUp() override { ASSERT_TRUE(daemon.waitUntilServing()); }
    std::string ask(const std::string& form) { return daemon.api(form).body; }

    adminDaemon daemon;
};

// The content is the full inner part of the reply, including any error or warning tags, because
// the cases differ in which they return.
struct commandCase
{
    const char* form;
    std::string content;
};

TEST_F(ApiCommands, EachAnswersInTheCommonFrame)
{
    // op=test returns its parameters sorted by key, not in the order sent: b=2&a=1 comes back as
    // a, b, op, seq. Values are decoded and then escaped again, so %3C%26%3E is read as <&> and
    // returned as &lt;&amp;&gt;. The capture state is case-sensitive, and a bad or absent one is
    // answered with the error alone, without the warning for mode. A parameter that is present but
    // empty, such as "volume=", still gets its warning.
    const commandCase cases[] = {
        {"op=nexttrack", ""},
        {"op=test&b=2&a=1", "<data>\n<param>\n<key>a</key><value>1</value></param>\n<param>\n<key>b</"
                            "key><value>2</value></param>\n"
                            "<param>\n<key>op</key><value>test</value></param>\n<param>\n<key>seq</"
                            "key><value>5</value></param>\n"
                            "</data>\n"},
        {"op=test&x=%3C%26%3E", "<data>\n<param>\n<key>op</key><value>test</value></param>\n"
                                "<param>\n<key>seq</key><value>5</value></param>\n"
                                "<param>\n<key>x</key><value>&lt;&amp;&gt;</value></param>\n</data>\n"},
        {"op=capture&state=On", "<error>Invalid state parameter On</error>\n"},
        {"op=capture&mode=x", "<error>Invalid state parameter </error>\n"},
        {"op=capture&state=off&mode=x&volume=",
         "<warning>mode parameter not supported</warning><warning>volume parameter not yet "
         "supported</warning>"},
        {"op=capture&state=off&duration=1&undervolume=2",
         "<warning>duration parameter not yet supported</warning>"
         "<warning>undervolume parameter not yet supported</warning>"},
        {"op=kickdj", ""},
        {"op=kickdj&duration=1:00:00", ""},
        // A name that is no account and not on air bans nobody; only the
        // log says so. Lifting a ban needs an account.
        {"op=kickdj&name=bob", ""},
        {"op=unkickdj", "<error>No name provided</error>\n"},
        {"op=unkickdj&name=bob", "<error>DJ bob was not found</error>\n"},
    };
    // The seq added here is also the one that the op=test cases list among their parameters.
    for (const commandCase& c : cases)
    {
        EXPECT_EQ(ask(std::string(c.form) + "&seq=5"), reply("5", c.content)) << c.form;
    }
    // The two are the kickdj forms without a name; the one that names bob logs a different line.
    EXPECT_TRUE(adminTest::eventually(
        [&] { return adminTest::occurrences(daemon.log(), "[DJMGR] No active DJ available to ban.") == 2; }))
        << daemon.log();
    // The unknown name still goes through the ban and the unban, which log it.
    for (const char* line : {"\tW\tmsg:[DJMGR] DJ bob cannot be banned because they are not in the system anymore.\n",
                             "\tI\tmsg:[DJMGR] Unbanning bob\n"})
    {
        EXPECT_TRUE(adminTest::eventually([&] { return contains(daemon.log(), line); })) << line << daemon.log();
    }
}

TEST_F(ApiCommands, CaptureChangesTheOptionOnlyForAValidState)
{
    // The option reaches the config file when it is rewritten.
    const auto written = [&]
    {
        // Each call forces a new write first, so the text returned reflects the options at that
        // moment.
        EXPECT_EQ(daemon.command("/writeconfig").status, 200);
        return testSupport::readFile(daemon.configFile());
    };
    ASSERT_EQ(ask("op=capture&seq=3&state=maybe"),
              reply("3", "<error>Invalid state parameter maybe</error>\n"));
    // The leading line break ties the match to the start of a line, so an option whose name merely
    // ends in "capture" cannot match.
    EXPECT_FALSE(contains(written(), "\ncapture=1"));
    ASSERT_EQ(ask("op=capture&seq=5&state=off"), reply("5", ""));
    EXPECT_FALSE(contains(written(), "\ncapture=1"));
}

// A capture that cannot start is answered as an error, and the option stays
// off, so that neither the reply nor a rewritten file claims it runs.
TEST(ApiCapture, AFailedStartIsTheReply)
{
    // The three devices fail at successive steps: none is configured, the path cannot be opened,
    // and /dev/null opens but refuses the request for a sample format.
    const struct
    {
        const char* device;
        std::string error;
    } cases[] = {
        {"", "capturedevice is not set"},
        {"/nonexistent/dsp", "Error opening audio device /nonexistent/dsp No such file or directory"},
        {"/dev/null", "Error setting format to 16 bit little endian Inappropriate ioctl for device"},
    };
    // The device is a start-up setting, so each case needs a daemon of its own.
    for (const auto& c : cases)
    {
        adminTest::daemonSettings settings;
        settings.extraLines = std::string("capturedevice=") + c.device + "\n";
        adminDaemon daemon(settings);
        ASSERT_TRUE(daemon.waitUntilServing()) << c.device;
        EXPECT_EQ(daemon.api("op=capture&seq=1&state=on").body,
                  reply("1", "<error>Capture could not be started: " + c.error + "</error>\n"))
            << c.device;
        EXPECT_EQ(daemon.command("/writeconfig").status, 200);
        // Line breaks on both sides make this an exact match of the whole option line.
        EXPECT_TRUE(contains(testSupport::readFile(daemon.configFile()), "\ncapture=0\n")) << c.device;
        EXPECT_TRUE(contains(daemon.api("op=getstatus&seq=2").body, "<status>")) << "the daemon runs on";
    }
}

TEST_F(ApiCommands, QuitAnswersThenStopsTheDaemon)
{
    // Calls the API directly instead of through ask(), because the status matters here: the reply
    // has to arrive complete before the daemon goes down.
    const adminTest::httpReply answer = daemon.api("op=quit&seq=7");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, reply("7", ""));
    // Nothing tells the process to stop except the request itself, so this waits for it to end by
    // its own doing, with exit code 0.
    EXPECT_EQ(daemon.waitForExit(), 0);
    EXPECT_TRUE(contains(daemon.log(), "[MAIN] Exiting loop"));
}

TEST_F(ApiCommands, RestartAnswersWithThePendingMarkerThenRunsANewCycle)
{
    // A changed stream title takes effect only after a restart, so the daemon marks its replies as
    // having one pending.
    ASSERT_TRUE(contains(ask("op=setoptions&seq=1&streamtitle=Later"), "<restart>1</restart>"));
    EXPECT_EQ(ask("op=restart&seq=8"), reply("8", "<restart>1</restart>\n"));
    // The end of the first cycle is looked for in daemon_1.log, not in the current log that the
    // new cycle writes.
    EXPECT_TRUE(testSupport::waitForText(daemon.folder() + "/daemon_1.log", "[MAIN] Exiting loop", 20));
    adminTest::httpReply after;
    EXPECT_TRUE(adminTest::eventually(
        [&]
        {
            // The daemon may not answer while it changes cycles. A status of 0 means no HTTP reply
            // came, so the request is repeated until one does.
            after = daemon.api("op=getstatus&seq=2");
            return after.status != 0;
        }));
    // The marker is gone, which shows that the new cycle has taken up the pending change.
    EXPECT_FALSE(contains(after.body, "<restart>")) << after.body;
    EXPECT_EQ(daemon.stop(), 0);
}

TEST_F(ApiCommands, RestartWithoutSeqRestartsNothing)
{
    EXPECT_TRUE(contains(ask("op=restart"), "<response badsyntax=\"1\">"));
    // A plain command still works, so the refused restart left the daemon serving.
    EXPECT_EQ(ask("op=nexttrack&seq=1"), reply("1", ""));
    // Both logs are searched, because a restart would have left the exit line in daemon_1.log.
    EXPECT_FALSE(contains(daemon.log() + testSupport::readFile(daemon.folder() + "/daemon_1.log"),
                          "[MAIN] Exiting loop"));
}

} // namespace
