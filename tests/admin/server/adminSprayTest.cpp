// Password sprays from many addresses at the real daemon's admin port: one
// wrong login from each of ten thousand addresses used to fill the
// throttle's table and lock the operator out, every new address brought
// fresh guesses, and every one its own log lines.
#include "tests/admin/adminTestSupport.h"
#include "tests/support/addressSpray.h"
#include "tests/support/eventually.h"

#include "runtime/text/base64.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace
{

using adminTest::adminDaemon;
using adminTest::contains;
using adminTest::curl;
using adminTest::eventually;

std::string basic(const std::string& credentials)
{
    std::string token;
    base64Encode(credentials.data(), credentials.size(), token);
    return token;
}

// A getstatus POST with the credentials, closed after the answer.
std::string login(int port, const std::string& credentials)
{
    const std::string form = "op=getstatus&seq=1";
    return "POST /api HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nAuthorization: Basic " +
           basic(credentials) +
           "\r\nContent-Type: application/x-www-form-urlencoded\r\nConnection: close\r\nContent-Length: " +
           std::to_string(form.size()) + "\r\n\r\n" + form;
}

// Below the admin server's hundred places, so that every connection gets
// an answer. Its listen backlog is short: under a slow build the kernel
// drops handshakes past it and TCP tries each again after 1, 2, 4 and 8 s,
// so each connection is given a minute to be answered.
testSupport::sprayOptions inPlaces()
{
    testSupport::sprayOptions o;
    o.parallel = 64;
    o.each = std::chrono::seconds(60);
    return o;
}

struct tally
{
    int checked = 0;  // 401: the password was looked at, and wrong
    int refused = 0;  // 429: refused before it was looked at
    int other = 0;
};

tally count(const std::vector<std::string>& answers)
{
    tally t;
    for (const std::string& a : answers)
    {
        if (a.rfind("HTTP/1.1 401", 0) == 0)
        {
            ++t.checked;
        }
        else if (a.rfind("HTTP/1.1 429", 0) == 0)
        {
            ++t.refused;
        }
        else
        {
            ++t.other;
        }
    }
    return t;
}

int statusFrom(adminDaemon& daemon, const std::string& address)
{
    return curl({"--interface", address, "-u", "admin:pw", "-d", "op=getstatus&seq=1", daemon.url("/api")}).status;
}

long long seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - since).count();
}

TEST(AdminSpray, TheOperatorIsServedDuringASprayOfTenThousandAddressesAndTheGuessesStayInTheBudget)
{
    adminDaemon daemon;
    ASSERT_TRUE(daemon.waitUntilServing());
    // 127.0.0.1 logs in and has never failed; 127.0.0.2 logged in once,
    // long before, and would be a new face to a table that forgets.
    ASSERT_EQ(statusFrom(daemon, "127.0.0.1"), 200);
    ASSERT_EQ(statusFrom(daemon, "127.0.0.2"), 200);

    const auto started = std::chrono::steady_clock::now();
    const int port = daemon.port();
    const tally first = count(testSupport::spray(
        port, 10050, [&](int n) { return login(port, "admin:guess" + std::to_string(n)); }, inPlaces()));
    EXPECT_EQ(first.other, 0);
    EXPECT_GE(first.refused, 9000) << "the spray was held back";
    // A minute's worth saved up, then three a second, over all addresses.
    EXPECT_LE(first.checked, 180 + 3 * (seconds(started) + 1));

    // The spray goes on while the operator logs in again and again.
    std::atomic<bool> stop{false};
    std::atomic<int> checkedLater{0};
    std::thread sprayer(
        [&]
        {
            for (int round = 0; !stop.load() && round < 20; ++round)
            {
                const tally t = count(testSupport::spray(
                    port, 500, [&](int n) { return testSupport::sprayAddress(10050 + round * 500 + n); },
                    [&](int n) { return login(port, "admin:again" + std::to_string(n)); }, inPlaces()));
                checkedLater += t.checked;
            }
        });
    int served = 0;
    for (int i = 0; i < 12; ++i)
    {
        served += statusFrom(daemon, "127.0.0.1") == 200 ? 1 : 0;
        served += statusFrom(daemon, "127.0.0.2") == 200 ? 1 : 0;
    }
    // A new address waits its turn in the budget: refused at once (its
    // line may be one of those the flood guard counts).
    const adminTest::httpReply newcomer =
        curl({"--interface", "127.0.0.3", "-u", "admin:pw", "-d", "op=getstatus&seq=1", daemon.url("/api")});
    stop = true;
    sprayer.join();
    EXPECT_EQ(served, 24) << "every right login of the two known addresses";
    EXPECT_LE(first.checked + checkedLater.load(), 180 + 3 * (seconds(started) + 1));
    if (newcomer.status == 429)
    {
        EXPECT_TRUE(contains(newcomer.headers, "Retry-After: 1\r\n")) << newcomer.headers;
    }
    const std::string log = daemon.log();
    for (const char* known : {"127.0.0.1", "127.0.0.2"})
    {
        EXPECT_FALSE(contains(log, std::string("from ") + known + ";")) << known;
        EXPECT_FALSE(contains(log, std::string("Failed login from ") + known)) << known;
    }
    EXPECT_TRUE(contains(log, "W\tmsg:[ADMIN] Too many failed logins from addresses that have not logged in before; "
                              "login from 127.64."));
}

// 200 addresses once wrote 4.0 MB a minute, 12,000 wrote 16.9 MB.
TEST(AdminSpray, TheLogGrowsByAFewLinesASecondHoweverManyAddressesSpray)
{
    struct flood
    {
        int addresses;
        int guessesEach;
    };
    const flood floods[] = {{200, 30}, {12000, 1}};
    for (const flood& f : floods)
    {
        adminDaemon daemon;
        ASSERT_TRUE(daemon.waitUntilServing());
        ASSERT_EQ(statusFrom(daemon, "127.0.0.1"), 200);
        struct stat before{};
        ASSERT_EQ(::stat(daemon.logFile().c_str(), &before), 0);
        const auto started = std::chrono::steady_clock::now();
        const int port = daemon.port();
        const int total = f.addresses * f.guessesEach;
        const tally t = count(testSupport::spray(
            port, total, [&](int n) { return testSupport::sprayAddress(n % f.addresses); },
            [&](int n) { return login(port, "admin:guess" + std::to_string(n)); }, inPlaces()));
        EXPECT_EQ(t.other, 0) << f.addresses;
        const long long lasted = seconds(started) + 1;
        // The lines are written by the logger thread: the flood's own have
        // all arrived once a line logged after it has.
        ASSERT_EQ(statusFrom(daemon, "127.0.0.1"), 200);
        ASSERT_EQ(curl({"-u", "admin:pw", "-d", "op=nosuchop&seq=2", daemon.url("/api")}).status, 200);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        struct stat after{};
        ASSERT_EQ(::stat(daemon.logFile().c_str(), &after), 0);
        // Three kinds of line (a failed login, a refusal of the address, a
        // refusal on the budget), three a second each, under 250 bytes.
        const long long grown = static_cast<long long>(after.st_size - before.st_size);
        EXPECT_LE(grown, 3 * 3 * lasted * 250 + 4096)
            << f.addresses << " addresses, " << total << " guesses in " << lasted << " s";
        EXPECT_GE(grown, 1) << "the spray shows in the log";
    }
}

} // namespace
