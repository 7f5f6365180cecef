// Where the real daemon counts logins: the ICY DJ port, the framed DJ port,
// the title page and the admin port. Only a wrong password is a failed
// login; a right one that the place refuses because of the account's state
// is never counted and remembers its address as a right login does; a login
// the budget of new addresses refuses is answered, where the protocol can
// say so, with no word of a wrong password. And 40 DJs' title scripts with
// their right passwords, while another DJ is on air, no longer lock the DJs
// out of their own shows.
#include "sources/kessabar/kbarFrame.h"

#include "runtime/text/base64.h"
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
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using namespace std::chrono_literals;
using testSupport::readFile;

constexpr int titleScripts = 40;

using testSupport::occurrences;

// The address of DJ n's software (1 to 40), away from the spray's.
std::string djAddress(int n)
{
    return "127.0.1." + std::to_string(n);
}

std::string framedLogin(const std::string& login)
{
    const std::size_t colon = login.find(':');
    std::vector<unsigned char> frame;
    kbarFrame::formTextMessage("2:1:" + login.substr(0, colon) + ":" + login.substr(colon + 1),
                               kbarFrame::AUTHENTICATIONREQUEST, frame);
    return std::string(frame.begin(), frame.end());
}

// The text of the first reply frame in what the framed port sent.
std::string framedReply(const std::string& bytes)
{
    if (bytes.size() < 7)
    {
        return {};
    }
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t length = std::min<std::size_t>((b[4] << 8) | b[5], bytes.size() - 6);
    return kbarFrame::payloadText(b + 6, static_cast<std::uint32_t>(length));
}

std::string titleRequest(const std::string& login, const std::string& song)
{
    return "GET /admin.cgi?pass=" + login + "&mode=updinfo&song=" + song + " HTTP/1.0\r\n\r\n";
}

std::string adminRequest(int port, const std::string& login)
{
    std::string token;
    base64Encode(login.data(), login.size(), token);
    const std::string form = "op=getstatus&seq=1";
    return "POST /api HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nAuthorization: Basic " +
           token +
           "\r\nContent-Type: application/x-www-form-urlencoded\r\nConnection: close\r\nContent-Length: " +
           std::to_string(form.size()) + "\r\n\r\n" + form;
}

// Up to the first line break.
std::string firstLine(const std::string& answer)
{
    return answer.substr(0, answer.find("\r\n"));
}

class DjLogins : public ::testing::Test
{
protected:
    DjLogins()
    {
        std::string accounts = "djlogin_1=night\ndjpassword_1=night-pw\ndjpriority_1=1\n"
                               "djlogin_2=dawn\ndjpassword_2=dawn-pw\ndjpriority_2=1\n"
                               "djlogin_3=late\ndjpassword_3=late-pw\ndjpriority_3=1\n";
        // late has no calendar slot: its right login is refused as long as
        // the daemon runs.
        std::string events = "<event type=\"dj\"><dj archive=\"0\">night</dj><calendar /></event>\n"
                             "<event type=\"dj\"><dj archive=\"0\">dawn</dj><calendar /></event>\n";
        for (int n = 1; n <= titleScripts; ++n)
        {
            const std::string dj = "dj" + std::to_string(n);
            const std::string slot = std::to_string(n + 3);
            accounts += "djlogin_" + slot + "=" + dj + "\ndjpassword_" + slot + "=" + dj +
                        "-pw\ndjpriority_" + slot + "=1\n";
            events += "<event type=\"dj\"><dj archive=\"0\">" + dj + "</dj><calendar /></event>\n";
        }
        testSupport::writeFile(dir.file("calendar.xml"),
                               "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<eventlist>\n" + events +
                                   "</eventlist>\n");
        testSupport::writeFile(dir.file("station.conf"),
                               "log=1\nscreenlog=0\nlogfile=" + logFile +
                                   "\nadminport=" + std::to_string(adminPort) +
                                   "\nadminpassword=pw\ndjport=" + std::to_string(djport) +
                                   "\ndjport2=" + std::to_string(djport2) +
                                   "\nautodumpsourcetime=120\ncalendarfile=" + dir.file("calendar.xml") +
                                   "\ncalendarrewrite=0\nconfigrewrite=0\n" + accounts);
        m_daemon = testSupport::spawnDaemon(dir, {dir.file("station.conf")});
        reaper.watch(m_daemon.pid);
    }
    ~DjLogins() override { ::kill(m_daemon.pid, SIGTERM); }

    bool serving() const
    {
        return testSupport::eventually(
            [&]
            {
                return testSupport::accepting(djport) && testSupport::accepting(djport + 1) &&
                       testSupport::accepting(djport2) && testSupport::accepting(adminPort);
            },
            30s);
    }
    std::string log() const { return readFile(logFile); }

    // One connection from its own address to the ICY DJ port.
    using icyDj = testSupport::boundConnection;

    // night on air on the ICY port from its own address; the calendar
    // enables the account within a second or so of the start.
    std::unique_ptr<icyDj> nightOnAir()
    {
        for (int i = 0; i < 30; ++i)
        {
            auto dj = std::make_unique<icyDj>(djport + 1, "127.0.0.5");
            if (dj->send("night:night-pw\r\n") && dj->line() == "OK2\r\n" &&
                dj->send("content-type:audio/mpeg\r\n\r\n"))
            {
                return dj;
            }
            std::this_thread::sleep_for(1s);
        }
        return nullptr;
    }

    testSupport::tempDir dir;
    const std::string logFile = dir.file("station.log");
    const int djport = testSupport::freePortPair();
    const int djport2 = testSupport::freePortPair();
    const int adminPort = testSupport::freePortPair();
    testSupport::daemonReaper reaper;
    testSupport::daemonProcess m_daemon;
};

// A place where a login is checked, as a client reaches it.
struct loginPlace
{
    const char* name;
    int port;
    std::function<std::string(const std::string& login)> request;
    // What a client reads of the answer.
    std::function<std::string(const std::string& answer)> reply;
    // A right login the place refuses for the account's state; empty where
    // there is only one account.
    std::string unwanted;
    // Its refusal, which a checked wrong login gets too.
    std::string refused;
    // A right login, answered `admitted` once checked; refused before its
    // check by the budget of new addresses it is answered `unchecked`, and
    // where that says no more than `refused`, logged with `uncheckedLine`
    // and the address.
    std::string right;
    std::string admitted;
    std::string unchecked;
    std::string uncheckedLine;
    // Connections from one address at once (the title page keeps 4 places
    // for one address).
    int parallel;
};

TEST_F(DjLogins, EachPlaceCountsOnlyAWrongPasswordAndSaysWhenTheBudgetRefusedALogin)
{
    ASSERT_TRUE(serving()) << log();
    const std::unique_ptr<icyDj> onAir = nightOnAir();
    ASSERT_TRUE(onAir) << log();
    const auto framedText = [](const std::string& a) { return framedReply(a); };
    const std::vector<loginPlace> places = {
        // late has no calendar slot; dawn is refused while night is on air.
        {"the ICY DJ port", djport + 1, [](const std::string& l) { return l + "\r\n"; }, firstLine,
         "late:late-pw", "invalid password", "dawn:dawn-pw", "invalid password", "invalid password",
         "W\tmsg:[DJPROTOCOLCALYXTONE] Login denied from dawn (too many failed logins from addresses that "
         "have not "
         "logged in before; password not checked) at 127.0.4.",
         10},
        {"the framed DJ port", djport2, framedLogin, framedText, "late:late-pw", "NAK:2:Deny", "dawn:dawn-pw",
         "NAK:2:Deny", "NAK:2:Too many failed logins, try again later", "", 10},
        {"the title page", djport, [](const std::string& l) { return titleRequest(l, "x"); }, firstLine,
         "dawn:dawn-pw", "HTTP/1.0 404 Not Found: Pagelo", "night:night-pw", "HTTP/1.0 200 OK",
         "HTTP/1.0 404 Not Found: Pagelo", "", 3},
        {"the admin port", adminPort, [this](const std::string& l) { return adminRequest(adminPort, l); },
         firstLine, "", "HTTP/1.1 401 Unauthorized", "admin:pw", "HTTP/1.1 200 OK",
         "HTTP/1.1 429 Too Many Requests", "", 10},
    };
    const auto attempts =
        [](const loginPlace& p, const std::string& from, const std::string& login, int count)
    {
        testSupport::sprayOptions o;
        o.parallel = p.parallel;
        o.firstLineOnly = false;
        std::vector<std::string> replies;
        for (const std::string& a : testSupport::spray(
                 p.port, count, [&](int) { return from; }, [&](int) { return p.request(login); }, o))
        {
            replies.push_back(p.reply(a));
        }
        return replies;
    };
    // Whether the address's own failures hold its logins back now: the
    // framed port's reply says so for the DJ ports and the title page (one
    // count for the three), the admin port's for itself. A probe is a wrong
    // login of its own, so three in a row catch one held back whatever the
    // machine's pace.
    const auto heldBack = [&](const loginPlace& p, const std::string& from)
    {
        const bool admin = p.port == adminPort;
        const loginPlace& probe = admin ? places[3] : places[1];
        for (int i = 0; i < 3; ++i)
        {
            if (attempts(probe, from, admin ? "admin:guess" : "night:guess", 1).at(0) == probe.unchecked)
            {
                return true;
            }
        }
        return false;
    };

    int row = 0;
    for (const loginPlace& p : places)
    {
        SCOPED_TRACE(p.name);
        ++row;
        const std::string guesser = "127.0.2." + std::to_string(row);
        for (const std::string& r : attempts(p, guesser, p.right.substr(0, p.right.find(':')) + ":guess", 10))
        {
            EXPECT_TRUE(r == p.refused || r == p.unchecked) << r;
        }
        EXPECT_TRUE(heldBack(p, guesser)) << "ten wrong passwords are ten failed logins";
        if (p.unwanted.empty())
        {
            continue;
        }
        const std::string known = "127.0.3." + std::to_string(row);
        for (const std::string& r : attempts(p, known, p.unwanted, 10))
        {
            EXPECT_EQ(r, p.refused) << "a right login refused for the account's state, never held back";
        }
        EXPECT_FALSE(heldBack(p, known)) << "ten right passwords are no failed login\n" << log();
    }

    // New addresses spray wrong logins at the title page and the admin
    // port, so that both budgets stay spent.
    std::atomic<bool> stop{false};
    const auto drain = [&](int port, const std::function<std::string(int)>& request, int first)
    {
        return std::thread(
            [&, port, request, first]
            {
                testSupport::sprayOptions o;
                o.parallel = 3;
                for (int round = 0; !stop.load(); ++round)
                {
                    testSupport::spray(
                        port, 100, [&](int n) { return testSupport::sprayAddress(first + round * 100 + n); },
                        request, o);
                }
            });
    };
    std::thread djDrain = drain(
        djport, [](int n) { return titleRequest("night:spray" + std::to_string(n), "x"); }, 0);
    std::thread adminDrain = drain(
        adminPort, [&](int n) { return adminRequest(adminPort, "admin:spray" + std::to_string(n)); }, 500000);
    ASSERT_TRUE(testSupport::eventually(
        [&]
        {
            return log().find(
                       "[DJMGR] Too many failed logins from addresses that have not logged in before") !=
                       std::string::npos &&
                   log().find(
                       "[ADMIN] Too many failed logins from addresses that have not logged in before") !=
                       std::string::npos;
        },
        60s))
        << log();
    row = 0;
    for (const loginPlace& p : places)
    {
        SCOPED_TRACE(p.name);
        ++row;
        int refusedUnchecked = 0;
        for (int i = 1; i <= 3; ++i)
        {
            const std::string from = "127.0.4." + std::to_string(row * 10 + i);
            const std::string r = attempts(p, from, p.right, 1).at(0);
            EXPECT_TRUE(r == p.admitted || r == p.unchecked) << r;
            refusedUnchecked += r == p.unchecked ? 1 : 0;
        }
        EXPECT_GE(refusedUnchecked, 1) << "the budget is spent";
        if (!p.uncheckedLine.empty())
        {
            EXPECT_TRUE(testSupport::eventually(
                [&] { return log().find(p.uncheckedLine) != std::string::npos; }, 10s))
                << "the log says why\n"
                << log();
        }
        if (!p.unwanted.empty())
        {
            // Its right logins remembered it: the budget does not hold it.
            const std::string known = "127.0.3." + std::to_string(row);
            EXPECT_EQ(attempts(places[1], known, "night:guess", 1).at(0), places[1].refused)
                << "an address that logged in right before is served during a spray";
        }
    }
    stop = true;
    djDrain.join();
    adminDrain.join();
}

// The station: every DJ's software sends its titles once a second
// with its own account, while one DJ is on air. Each title script here
// sends three times as many as the failed-login limit, at once.
TEST_F(DjLogins, TitleScriptsWithRightPasswordsNeverLockTheirDjsOut)
{
    ASSERT_TRUE(serving()) << log();
    std::unique_ptr<icyDj> onAir;
    for (int i = 0; i < 30 && !onAir; ++i)
    {
        auto dj = std::make_unique<icyDj>(djport + 1, djAddress(1));
        if (dj->send("dj1:dj1-pw\r\n") && dj->line() == "OK2\r\n" &&
            dj->send("content-type:audio/mpeg\r\n\r\n"))
        {
            onAir = std::move(dj);
        }
        else
        {
            std::this_thread::sleep_for(1s);
        }
    }
    ASSERT_TRUE(onAir) << log();

    constexpr int updatesEach = 60;
    testSupport::sprayOptions o;
    o.parallel = 12;
    const std::vector<std::string> answers = testSupport::spray(
        djport, titleScripts * updatesEach, [](int n) { return djAddress(n % titleScripts + 1); },
        [](int n)
        {
            const std::string dj = "dj" + std::to_string(n % titleScripts + 1);
            return titleRequest(dj + ":" + dj + "-pw", "Title%20" + std::to_string(n));
        },
        o);
    int unexpected = 0;
    for (std::size_t n = 0; n < answers.size(); ++n)
    {
        const bool own = n % titleScripts == 0;
        const std::string wanted = own ? "HTTP/1.0 200 OK" : "HTTP/1.0 404 Not Found: Pagelo";
        if (firstLine(answers[n]) != wanted && unexpected++ == 0)
        {
            ADD_FAILURE() << "update " << n << ": " << answers[n];
        }
    }
    EXPECT_EQ(unexpected, 0) << "updates answered otherwise";

    // Each DJ then logs in on the framed port from its own address at once:
    // refused only because dj1 is on air.
    testSupport::sprayOptions each;
    each.parallel = titleScripts;
    each.firstLineOnly = false;
    const std::vector<std::string> logins = testSupport::spray(
        djport2, titleScripts - 1, [](int n) { return djAddress(n + 2); },
        [](int n)
        {
            const std::string dj = "dj" + std::to_string(n + 2);
            return framedLogin(dj + ":" + dj + "-pw");
        },
        each);
    for (std::size_t n = 0; n < logins.size(); ++n)
    {
        EXPECT_EQ(framedReply(logins[n]), "NAK:2:Deny") << "dj" << n + 2;
    }
    const std::string text = log();
    EXPECT_EQ(occurrences(text, "Too many failed logins"), 0u) << text;
    // The lines are a few a second over all DJs: some DJ's stands for all.
    EXPECT_NE(text.find("W\tmsg:[TITLEUPDATE] Invalid DJ login or password from 127.0.1."),
              std::string::npos);
    EXPECT_NE(text.find("' is not on air)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("(DJ dj1 of equal or greater priority is on air) at 127.0.1."), std::string::npos)
        << text;

    // Once dj1 has gone, dj3 goes on air from its address.
    onAir.reset();
    ASSERT_TRUE(testSupport::eventually(
        [&] { return log().find("[DJMGR] DJ `dj1' is done.") != std::string::npos; }, 30s));
    icyDj dj3(djport + 1, djAddress(3));
    ASSERT_TRUE(dj3.send("dj3:dj3-pw\r\n"));
    EXPECT_EQ(dj3.line(), "OK2\r\n") << log();
}

} // namespace
