// Basic authentication on the admin port of the real daemon, and where the
// port listens with and without an admin password.
#include "tests/admin/adminTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace
{

using adminTest::adminDaemon;
using adminTest::contains;
using adminTest::curl;

const std::string unauthorizedBody =
    "<html><head><title>Unauthorized</title></head><body>Unauthorized</body></html>";

TEST(AdminAuth, CredentialsDecideBetweenTheReplyAndThe401)
{
    adminDaemon daemon;
    ASSERT_TRUE(daemon.waitUntilServing());
    struct row
    {
        const char* what;
        std::vector<std::string> credentials;
        int status;
    };
    // "YWRtaW46cHc=" is admin:pw.
    const row rows[] = {
        {"none", {}, 401},
        {"wrong password", {"-u", "admin:nope"}, 401},
        {"wrong user", {"-u", "root:pw"}, 401},
        {"right", {"-u", "admin:pw"}, 200},
        {"token alone, without the scheme word", {"-H", "Authorization: YWRtaW46cHc="}, 200},
        {"token after another scheme word", {"-H", "Authorization: Other YWRtaW46cHc="}, 200},
        {"right user, password with a trailing extra", {"-u", "admin:pwx"}, 401},
    };
    for (const row& r : rows)
    {
        std::vector<std::string> args = r.credentials;
        args.insert(args.end(), {"-d", "op=getstatus&seq=1", daemon.url("/api")});
        const adminTest::httpReply reply = curl(args);
        EXPECT_EQ(reply.status, r.status) << r.what;
        if (r.status == 401)
        {
            EXPECT_TRUE(contains(reply.headers, "WWW-Authenticate: Basic realm=\"mirolane\"\r\n")) << r.what;
            EXPECT_TRUE(contains(reply.headers, "Content-Length: 78\r\n")) << r.what;
            EXPECT_EQ(reply.body, unauthorizedBody) << r.what;
        }
        else
        {
            EXPECT_TRUE(contains(reply.body, "<response seq=\"1\">")) << r.what;
        }
    }
}

TEST(AdminAuth, CommandPathsNeedTheCredentialsToo)
{
    adminDaemon daemon;
    ASSERT_TRUE(daemon.waitUntilServing());
    EXPECT_EQ(curl({"-u", "admin:nope", daemon.url("/quit")}).status, 401);
    EXPECT_EQ(curl({daemon.url("/restart")}).status, 401);
    // Neither refused command acted: the daemon still answers, on its first run.
    EXPECT_EQ(daemon.command("/nextsong").status, 200);
    EXPECT_EQ(adminTest::occurrences(daemon.log(), "<***>\tLogger startup"), 1u);
}

TEST(AdminAuth, WithAPasswordEveryInterfaceIsServed)
{
    adminDaemon daemon;
    ASSERT_TRUE(daemon.waitUntilServing());
    EXPECT_EQ(curl({"-u", "admin:pw", daemon.url("/nextsong", "127.0.0.2")}).status, 200);
    EXPECT_FALSE(contains(daemon.log(), "adminpassword is empty"));
}

TEST(AdminAuth, WithoutAPasswordOnlyLoopbackIsServedAndTheUserStillCounts)
{
    adminTest::daemonSettings settings;
    settings.password = "";
    adminDaemon daemon(settings);
    ASSERT_TRUE(daemon.waitUntilServing());

    const adminTest::httpReply elsewhere = curl({"-u", "admin:", daemon.url("/nextsong", "127.0.0.2")});
    EXPECT_EQ(elsewhere.status, 0);
    EXPECT_EQ(elsewhere.curlExit, 7) << "the connection is refused";

    EXPECT_EQ(curl({daemon.url("/nextsong")}).status, 401);
    EXPECT_EQ(curl({"-u", "admin:", daemon.url("/nextsong")}).status, 200);
    EXPECT_TRUE(contains(daemon.log(),
                         "\tW\tmsg:[MAIN] adminpassword is empty: the admin server accepts connections from "
                         "127.0.0.1 only\n"));
}

TEST(AdminAuth, EmptyingThePasswordLaterStillServesThisMachineOnly)
{
    adminDaemon daemon;
    ASSERT_TRUE(daemon.waitUntilServing());
    ASSERT_EQ(daemon.api("op=setoptions&seq=1&adminpassword=&adminuser=").status, 200);
    // The port still listens on every interface, as it was opened with a
    // password; the check itself keeps other peers out.
    EXPECT_EQ(curl({"--interface", "127.0.0.2", daemon.url("/nextsong")}).status, 401);
    EXPECT_EQ(curl({"--interface", "127.0.0.2", "-d", "op=getstatus&seq=2", daemon.url("/api")}).status, 401);
    EXPECT_EQ(curl({daemon.url("/nextsong")}).status, 200);
}

TEST(AdminAuth, WithoutUserAndPasswordTheServerIsOpen)
{
    adminTest::daemonSettings settings;
    settings.password = "";
    settings.extraLines = "adminuser=\n";
    adminDaemon daemon(settings);
    ASSERT_TRUE(daemon.waitUntilServing());
    EXPECT_EQ(curl({daemon.url("/nextsong")}).status, 200);
    EXPECT_EQ(curl({"-d", "op=getstatus&seq=1", daemon.url("/api")}).status, 200);
}

TEST(AdminAuth, VuPathsAndThePolicyFileNeedNoCredentials)
{
    adminTest::daemonSettings settings;
    settings.extraLines =
        "flashpolicyfile=policy.xml\nvuimagedirectory=" + std::string(MIROLANE_SOURCE_DIR) + "/examples/vu/\n";
    adminDaemon daemon(settings);
    testSupport::writeFile(daemon.folder() + "/policy.xml", "<cross-domain-policy/>");
    ASSERT_TRUE(daemon.waitUntilServing());

    const adminTest::httpReply policy = curl({daemon.url("/crossdomain.xml")});
    EXPECT_EQ(policy.status, 200);
    EXPECT_EQ(policy.body, "<cross-domain-policy/>");
    EXPECT_TRUE(contains(policy.headers, "text/xml"));
    // The meter streams answer without credentials and never end, so curl
    // gives up on them after its own time limit (exit 28).
    const std::pair<const char*, const char*> streams[] = {
        {"/vumeterleft", "multipart/x-mixed-replace"},
        {"/vumeterright", "multipart/x-mixed-replace"},
        {"/vu.bin?period=50", "misc/zq-vu"},
    };
    for (const auto& [path, type] : streams)
    {
        const adminTest::httpReply vu = curl({"--max-time", "3", daemon.url(path)});
        EXPECT_EQ(vu.status, 200) << path;
        EXPECT_TRUE(contains(vu.headers, type)) << path << vu.headers;
        EXPECT_EQ(vu.curlExit, 28) << path;
    }
    EXPECT_EQ(daemon.command("/nextsong").status, 200) << "the port still answers";
}

// Guesses from one address, sent in parallel, are checked only a few at a
// time; the rest get 429 unchecked. The operator on another address is
// served throughout.
TEST(AdminAuth, GuessesFromOneAddressAreThrottledAndOthersServed)
{
    adminDaemon daemon;
    ASSERT_TRUE(daemon.waitUntilServing());
    std::vector<int> statuses(30, 0);
    std::vector<std::thread> guessers;
    for (std::size_t i = 0; i < statuses.size(); ++i)
    {
        guessers.emplace_back(
            [&, i]
            {
                statuses[i] = curl({"--interface", "127.0.0.6", "-u", "admin:guess" + std::to_string(i), "-d",
                                    "op=getstatus&seq=1", daemon.url("/api")})
                                  .status;
            });
    }
    for (std::thread& t : guessers)
    {
        t.join();
    }
    // Five go at once, then one after a second, two, four...: however slow
    // the machine, most of the thirty are never checked.
    EXPECT_GE(std::count(statuses.begin(), statuses.end(), 429), 20);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 0);
    const adminTest::httpReply refused =
        curl({"--interface", "127.0.0.6", "-u", "admin:pw", "-d", "op=getstatus&seq=2", daemon.url("/api")});
    if (refused.status == 429)
    {
        EXPECT_TRUE(contains(refused.headers, "Retry-After: ")) << refused.headers;
    }
    EXPECT_TRUE(contains(daemon.log(), "[ADMIN] Too many failed logins from 127.0.0.6; login refused for another"));
    EXPECT_EQ(daemon.api("op=getstatus&seq=3").status, 200) << "this machine is not held up";
}

// Every refused guess was a line of its own: megabytes in seconds from one
// address over a few connections. Now each guess is logged with its address
// from the first, but a few lines a second per kind at most, and a minute
// later one line counts the ones held back.
TEST(AdminAuth, AFloodOfGuessesLogsAFewLinesASecondAndTheirCount)
{
    adminDaemon daemon;
    ASSERT_TRUE(daemon.waitUntilServing());
    const std::string guesser = "127.0.0.7";
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::size_t> replies(8, 0);
    std::vector<std::thread> connections;
    for (std::size_t c = 0; c < replies.size(); ++c)
    {
        connections.emplace_back(
            [&, c]
            {
                // One curl asks again and again on its kept-alive connection.
                std::vector<std::string> args{"--interface", guesser, "-u", "admin:guess"};
                for (int i = 0; i < 60; ++i)
                {
                    args.push_back(daemon.url("/api?seq=" + std::to_string(i)));
                }
                const adminTest::httpReply reply = curl(args);
                const std::string all = reply.headers + reply.body;
                for (std::size_t at = all.find("HTTP/1.1 4"); at != std::string::npos;
                     at = all.find("HTTP/1.1 4", at + 1))
                {
                    ++replies[c];
                }
            });
    }
    for (std::thread& t : connections)
    {
        t.join();
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
    std::size_t refused = 0;
    for (const std::size_t n : replies)
    {
        refused += n;
    }
    ASSERT_GE(refused, 200u) << "the flood did not reach the daemon";

    const auto linesOf = [&](const std::string& part)
    {
        const std::string log = daemon.log();
        std::size_t n = 0;
        for (std::size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1))
        {
            ++n;
        }
        return n;
    };
    const std::string failed = "W\tmsg:[ADMIN] Failed login from " + guesser + "\n";
    const std::string tooMany = "W\tmsg:[ADMIN] Too many failed logins from " + guesser + "; login refused for another ";
    EXPECT_GE(linesOf(failed), 1u) << "the first guesses are logged";
    EXPECT_GE(linesOf(tooMany), 1u);
    // Three a second per kind, in every second the flood lasted.
    const std::size_t share = 3 * static_cast<std::size_t>(seconds + 1);
    EXPECT_LE(linesOf(failed), share) << daemon.log();
    EXPECT_LE(linesOf(tooMany), share) << daemon.log();

    // The count comes with the address's next line once the minute is up.
    const auto countLine = [&]
    {
        const std::string log = daemon.log();
        const std::string want = "msg:[ADMIN] Too many failed logins from " + guesser + "; login refused for another ";
        for (std::size_t at = log.find(want); at != std::string::npos; at = log.find(want, at + 1))
        {
            const std::string line = log.substr(at, log.find('\n', at) - at);
            const std::string end = " more in the last minute from 1 address";
            if (line.find(" s ... and ") != std::string::npos && line.size() > end.size() &&
                line.compare(line.size() - end.size(), end.size(), end) == 0)
            {
                return line;
            }
        }
        return std::string();
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    while (countLine().empty() && std::chrono::steady_clock::now() < deadline)
    {
        curl({"--interface", guesser, "-u", "admin:guess", daemon.url("/api")});
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    EXPECT_FALSE(countLine().empty()) << daemon.log();
}

} // namespace
