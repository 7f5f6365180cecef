// Sprays from many addresses at the real daemon's DJ ports and title page:
// a DJ who has logged in keeps its title updates going through, guesses
// from new addresses stay within one budget, and what the peers cause is
// logged a few lines a second with the peer named.
#include "sources/kessabar/kbarFrame.h"

#include "tests/support/addressSpray.h"
#include "tests/support/boundConnection.h"
#include "tests/support/daemonProcess.h"
#include "tests/support/eventually.h"
#include "tests/support/localPorts.h"
#include "tests/support/tempDir.h"
#include "tests/support/textCount.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <memory>
#include <csignal>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using namespace std::chrono_literals;
using testSupport::readFile;

using testSupport::occurrences;

long long secondsSince(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - since).count();
}

using heldConnection = testSupport::boundConnection;

class DjSprays : public ::testing::Test
{
protected:
    DjSprays()
    {
        testSupport::writeFile(dir.file("calendar.xml"),
                               "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<eventlist>\n"
                               "<event type=\"dj\"><dj archive=\"0\">night</dj><calendar /></event>\n"
                               "</eventlist>\n");
        testSupport::writeFile(dir.file("station.conf"),
                               "log=1\nscreenlog=0\nlogfile=" + logFile + "\nadminport=0\ndjport=" +
                                   std::to_string(djport) + "\ndjport2=" + std::to_string(djport2) +
                                   "\nautodumpsourcetime=120\ncalendarfile=" + dir.file("calendar.xml") +
                                   "\ndjlogin_1=night\ndjpassword_1=night-pw\ndjpriority_1=1\n");
        m_daemon = testSupport::spawnDaemon(dir, {dir.file("station.conf")});
        reaper.watch(m_daemon.pid);
    }
    ~DjSprays() override { ::kill(m_daemon.pid, SIGTERM); }

    bool serving()
    {
        return testSupport::eventually(
            [&]
            {
                return testSupport::accepting(djport) && testSupport::accepting(djport + 1) &&
                       testSupport::accepting(djport2);
            },
            30s);
    }
    std::string log() const { return readFile(logFile); }
    long long logBytes() const
    {
        struct stat s
        {
        };
        return ::stat(logFile.c_str(), &s) == 0 ? static_cast<long long>(s.st_size) : 0;
    }
    // The lines the flood caused are written by the logger thread: they
    // are all in once a line caused after them is. The mark's own line is
    // under the same few-a-second budget the flood may just have used up, so
    // it is asked for again until it is written.
    void settle()
    {
        const std::string mark = "/settle-" + std::to_string(++m_marks);
        const auto written = [&] { return log().find("no page " + mark) != std::string::npos; };
        ASSERT_TRUE(testSupport::eventually(
            [&]
            {
                testSupport::spray(
                    djport, 1, [](int) { return std::string("127.0.0.9"); },
                    [&](int) { return "GET " + mark + " HTTP/1.0\r\n\r\n"; });
                return testSupport::eventually(written, 1s);
            },
            30s))
            << "the title page logs the page it does not have";
    }

    static std::string titleRequest(const std::string& password, const std::string& song)
    {
        return "GET /admin.cgi?pass=night:" + password + "&mode=updinfo&song=" + song + " HTTP/1.0\r\n\r\n";
    }
    static std::string framedLogin(const std::string& password)
    {
        std::vector<unsigned char> frame;
        kbarFrame::formTextMessage("2:1:night:" + password, kbarFrame::AUTHENTICATIONREQUEST, frame);
        return std::string(frame.begin(), frame.end());
    }

    testSupport::tempDir dir;
    const std::string logFile = dir.file("station.log");
    const int djport = testSupport::freePortPair();
    const int djport2 = testSupport::freePortPair();
    testSupport::daemonReaper reaper;
    testSupport::daemonProcess m_daemon;
    int m_marks = 0;
};

// The title page's few places: a spray below them gets every answer.
testSupport::sprayOptions titlePagePlaces()
{
    testSupport::sprayOptions o;
    o.parallel = 3;
    o.firstLineOnly = false;
    return o;
}

TEST_F(DjSprays, TheDjsTitleUpdatesAreServedDuringASprayAndNewAddressesStayInTheBudget)
{
    ASSERT_TRUE(serving()) << log();
    // The calendar enables the account within a second or so of the start.
    std::unique_ptr<heldConnection> dj;
    for (int i = 0; i < 30 && !dj; ++i)
    {
        auto attempt = std::make_unique<heldConnection>(djport + 1, "127.0.0.5");
        if (attempt->send("night:night-pw\r\n") && attempt->line() == "OK2\r\n")
        {
            dj = std::move(attempt);
        }
        else
        {
            std::this_thread::sleep_for(1s);
        }
    }
    ASSERT_TRUE(dj) << log();
    ASSERT_TRUE(dj->send("content-type: audio/mpeg\r\nicy-name: night\r\n\r\n"));

    const auto started = std::chrono::steady_clock::now();
    const std::vector<std::string> first = testSupport::spray(
        djport, 10050, [&](int n) { return titleRequest("guess" + std::to_string(n), "x"); },
        titlePagePlaces());
    std::size_t answered = 0;
    for (const std::string& a : first)
    {
        answered += a.empty() ? 0 : 1;
    }
    EXPECT_GE(answered, 10000u);

    // The spray goes on from new addresses, now with the right password
    // among them: beyond the budget no password is looked at, so the right
    // one gets no further than a wrong one.
    std::atomic<bool> stop{false};
    std::atomic<int> rightAccepted{0};
    std::thread sprayer(
        [&]
        {
            for (int round = 0; !stop.load() && round < 20; ++round)
            {
                const std::vector<std::string> answers = testSupport::spray(
                    djport, 200, [&](int n) { return testSupport::sprayAddress(10050 + round * 200 + n); },
                    [&](int n) { return titleRequest(n % 2 == 0 ? "night-pw" : "guess", "spray"); },
                    titlePagePlaces());
                for (const std::string& a : answers)
                {
                    rightAccepted += a.find("Title Updated") != std::string::npos ? 1 : 0;
                }
            }
        });
    int served = 0;
    for (int i = 0; i < 10; ++i)
    {
        const std::vector<std::string> mine = testSupport::spray(
            djport, 1, [](int) { return std::string("127.0.0.5"); },
            [&](int) { return titleRequest("night-pw", "Late%20News%20" + std::to_string(i)); },
            titlePagePlaces());
        served += mine[0].find("HTTP/1.0 200 OK") == 0 && mine[0].find("Title Updated") != std::string::npos;
    }
    stop = true;
    sprayer.join();
    EXPECT_EQ(served, 10) << "every right title update of the DJ on air";
    // A minute's worth saved up, then three a second, of which the right
    // ones get their share back: few of them got through at all.
    EXPECT_LE(rightAccepted.load(), 6 * (secondsSince(started) + 1) + 10)
        << "right passwords from new addresses";
    settle();
    const std::string text = log();
    EXPECT_NE(text.find("I\tmsg:[TITLEUPDATE] Relaying DJ metadata from 127.0.0.5"), std::string::npos);
    EXPECT_EQ(text.find("failed logins from 127.0.0.5;"), std::string::npos);
    EXPECT_EQ(text.find("login from 127.0.0.5 refused"), std::string::npos);
    EXPECT_NE(
        text.find("W\tmsg:[DJMGR] Too many failed logins from addresses that have not logged in before; "
                  "login from 127.64."),
        std::string::npos);
}

TEST_F(DjSprays, WhatPeersCauseOnTheDjPortsIsLoggedAFewLinesASecondWithThePeer)
{
    ASSERT_TRUE(serving()) << log();
    settle();
    const long long before = logBytes();
    const auto started = std::chrono::steady_clock::now();
    struct flood
    {
        const char* what;
        int port;
        std::string request;
        std::string line; // the line's fixed text, then the peer
    };
    const flood floods[] = {
        {"ICY login with a wrong password", djport + 1, "night:guess\r\n",
         "W\tmsg:[DJPROTOCOLCALYXTONE] Login denied from night ("},
        {"ICY junk before a password", djport + 1, std::string(300, 'j'),
         "E\tmsg:[DJPROTOCOLCALYXTONE] Password length has been exceeded at 127.64."},
        {"framed login with a wrong password", djport2, framedLogin("guess"),
         "W\tmsg:[DJPROTOCOLKBAR] Login denied from `night' ("},
        {"not HTTP on the title page", djport, "night:guess\r\n",
         "W\tmsg:[TITLEUPDATE] Refused a request from 127.64."},
    };
    testSupport::sprayOptions options;
    options.firstLineOnly = false;
    options.each = 5000ms;
    for (const flood& f : floods)
    {
        // 200 addresses, three connections each.
        testSupport::sprayOptions these = options;
        if (f.port == djport)
        {
            these.parallel = 3;
        }
        testSupport::spray(
            f.port, 600, [](int n) { return testSupport::sprayAddress(n % 200); },
            [&](int) { return f.request; }, these);
    }
    const long long lasted = secondsSince(started) + 1;
    settle();
    const std::string text = log();
    for (const flood& f : floods)
    {
        EXPECT_GE(occurrences(text, f.line), 1u) << f.what << "\n" << text;
        EXPECT_LE(occurrences(text, f.line), static_cast<std::size_t>(3 * lasted)) << f.what;
    }
    // Every line of a peer names it; the password a client sent on the
    // wrong port is not written.
    EXPECT_EQ(occurrences(text, "Password length has been exceeded\n"), 0u);
    EXPECT_EQ(occurrences(text, "guess"), 0u);
    EXPECT_NE(text.find("W\tmsg:[TITLEUPDATE] Refused a request from 127.64."), std::string::npos);
    EXPECT_NE(
        text.find("400 Bad Request (not an HTTP GET, HEAD or POST request) (this port takes title updates "
                  "only; DJ software that takes the source port itself is given port " +
                  std::to_string(djport + 1) + ")"),
        std::string::npos);
    // Each kind a few lines a second, each under 400 bytes, however many
    // addresses: 2,400 connections wrote megabytes before.
    EXPECT_LE(logBytes() - before, 8 * 3 * lasted * 400 + 8192) << text;
}

} // namespace
