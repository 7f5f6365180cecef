// The DJ port's title page: only the DJ on air, with its own account name
// and password, changes the title, which goes to that DJ's metadata.
#include "control/service/titleUpdateHandler.h"

#include "net/pagelo/pagelo.h"
#include "runtime/logging/logFloodGuard.h"
#include "sources/dj/djManager.h"
#include "sources/interfaces/sourceManagerInterface.h"
#include "tests/support/localPorts.h"
#include "tests/support/logCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

using uniString::utf8;

// Tests the title update in two ways: by calling the handler directly, and over HTTP through a
// page server on a local port. The fixtures install a DJ manager with two accounts and this
// recording source manager as the global ones, so an accepted title ends up in the vectors here
// and a refused one leaves them unchanged. Most tests first put the night DJ on air. Over HTTP the
// handler runs on the server's thread, so the recorded data is read under the server's mutex or
// after the server is destroyed.
class recordingSourceManager : public sourceManagerInterface
{
public:
    sourceDescriptor currentSource() override { return sourceDescriptor_dj("night"); }
    void setSourceMetadata(const metadataRecord& record, const sourceDescriptor& source, bool crossfade) override
    {
        records.push_back(record);
        sources.push_back(source);
        crossfades.push_back(crossfade);
    }
    void refreshSourceMetadata(const sourceDescriptor&, bool, bool) override {}
    void removeSourceMetadata(const sourceDescriptor&) override {}

    // Each setSourceMetadata call appends to all three vectors, so equal indexes describe the same
    // call until a test clears some of them and not the others.
    std::vector<metadataRecord> records;
    std::vector<sourceDescriptor> sources;
    std::vector<bool> crossfades;
};

// Points the global managers at its own members for the length of one test. The destructor body
// resets them before the members are destroyed, so the globals never point at dead objects.
class TitleUpdate : public ::testing::Test
{
protected:
    TitleUpdate()
    {
        std::map<utf8, djInfo> accounts;
        for (const char* name : {"night", "day"})
        {
            // The password follows from the name: "night" gets "night-pw", "day" gets "day-pw".
            djInfo dj(1, name, std::string(name) + "-pw");
            dj.enabled = true;
            accounts[name] = dj;
        }
        manager.setDJList(accounts);
        theDJManager.set(&manager);
        theSourceManager.set(&sources);
    }
    ~TitleUpdate() override
    {
        theSourceManager.set(nullptr);
        theDJManager.set(nullptr);
    }

    // Logs the night DJ in through the manager's own permission check. A failing ASSERT leaves
    // just this helper, not the test that called it.
    void goOnAir()
    {
        bool archive = false;
        ASSERT_EQ(manager.runPermission("night", "night-pw", "127.0.0.1", 1, archive), djManager::granted);
    }

    // The handler's answer and reply for a query (null: no "?").
    std::pair<int, std::string> ask(const char* query)
    {
        std::vector<char> reply(128000, '\0');
        // Carries the buffer's capacity in and the length of the reply out. The length is used for
        // a positive answer alone; a refusal gives an empty string.
        int length = static_cast<int>(reply.size());
        const int ok = titleUpdateHandler(query, "127.0.0.1", reply.data(), &length, pageLog);
        return {ok, ok > 0 ? std::string(reply.data(), static_cast<std::size_t>(length)) : std::string()};
    }

    // Past the free attempts, a wait no test outlasts.
    static loginThrottlePolicy slowThrottle()
    {
        loginThrottlePolicy rules;
        rules.firstDelay = std::chrono::hours(1);
        return rules;
    }

    // Declared first and therefore destroyed last, after the guard, the manager and the recorder.
    testSupport::logCapture log;
    logFloodGuard pageLog;
    djManager manager{slowThrottle()};
    recordingSourceManager sources;
};

TEST_F(TitleUpdate, TheDjOnAirChangesItsTitle)
{
    goOnAir();
    const auto [ok, page] = ask("pass=night:night-pw&mode=updinfo&song=Late%20News&url=http://x");
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(page, "<html><body>Title Updated</body></html>");
    ASSERT_EQ(sources.records.size(), 1u);
    EXPECT_EQ(sources.records[0].text, utf8("Late News"));
    EXPECT_TRUE(sources.records[0].plainTitle);
    EXPECT_EQ(sources.sources[0], sourceDescriptor_dj("night"));
    EXPECT_FALSE(sources.crossfades[0]);
    EXPECT_TRUE(log.waitFor("I [TITLEUPDATE] Receiving DJ metadata \"Late News\""));
    EXPECT_TRUE(log.waitFor("I [TITLEUPDATE] Relaying DJ metadata"));
}

// Walks through refusals with one shared manager and changes the on-air state just when a row asks
// for it. With these rows the login happens once, before the third. The rows also share one client
// address and its login throttle, so further wrong-password rows could use up the free attempts
// and change the later answers.
TEST_F(TitleUpdate, RefusalsLogOneWarningAndStoreNothing)
{
    struct refusal
    {
        const char* query;
        bool onAir;
        const char* warning;
    };
    // Near misses show that values are compared whole: "night-p" is a prefix of the right
    // password, and "updinfox" merely starts with the right command.
    const refusal cases[] = {
        {"pass=night:night-pw&mode=updinfo&song=x", false, "[TITLEUPDATE] No DJ connected"},
        {nullptr, false, "[TITLEUPDATE] No DJ connected"},
        {nullptr, true, "[TITLEUPDATE] DJ password has bad format"},
        {"pass=nightpw&mode=updinfo&song=x", true, "[TITLEUPDATE] DJ password has bad format"},
        {"pass=day:day-pw&mode=updinfo&song=x", true, "[TITLEUPDATE] Invalid DJ login or password"},
        {"pass=night:night-p&mode=updinfo&song=x", true, "[TITLEUPDATE] Invalid DJ login or password"},
        {"pass=night:night-pw&song=x", true, "[TITLEUPDATE] Invalid metadata command"},
        {"pass=night:night-pw&mode=updinfox&song=x", true, "[TITLEUPDATE] Invalid metadata command"},
    };
    for (const refusal& c : cases)
    {
        if (c.onAir != manager.isDJActive())
        {
            if (c.onAir)
            {
                goOnAir();
            }
            else
            {
                manager.djDone("night");
            }
        }
        EXPECT_EQ(ask(c.query).first, 0) << (c.query ? c.query : "(null)");
        EXPECT_TRUE(log.waitFor(std::string("W ") + c.warning)) << c.warning;
    }
    EXPECT_TRUE(sources.records.empty());
}

std::string repeated(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
    {
        text += piece;
    }
    return text;
}

TEST_F(TitleUpdate, TheSongValueIsDecodedCutAndCleaned)
{
    goOnAir();
    struct songCase
    {
        // Goes into the query as it stands, so a bare "&" starts a new field while "%26" stays
        // part of the title. In "first&song=second" the later song field wins.
        std::string song;
        // Compared as UTF-8 bytes. "%E9" alone is not valid UTF-8 and is read as Latin-1, which
        // gives C3 A9, the same bytes as "%C3%A9". One invalid byte decides for the whole value:
        // in "Bj%F6rk%20%D0" the D0 becomes C3 90 too.
        std::string title;
    };
    // The limit of 256 counts encoded bytes, before decoding. "a" and 42 times "%D0%9A" take 1 +
    // 252 = 253 bytes, so the cut leaves "%D0", half a character, which is dropped. With "ab" the
    // rest is "%D", with "abc" it is "%". With "abcde" 41 repeats take 5 + 246 = 251 bytes, and
    // the rest "%D0%9" is dropped as well. Of the control characters, 07 is removed while tab and
    // newline stay.
    const songCase cases[] = {
        {"Rock%26Roll", "Rock&Roll"},
        {"Caf%C3%A9", "Caf\xC3\xA9"},
        {"Caf%E9", "Caf\xC3\xA9"},
        {"bell%07here%09tab", "bellhere\ttab"},
        {"100%", "100%"},
        {std::string(300, 's'), std::string(256, 's')},
        {"first&song=second", "second"},
        // Valid UTF-8 stays as it is, above U+00FF too; anything else is Latin-1.
        {"%D0%9A%D0%B8%D0%BD%D0%BE%20-%20%E6%9D%B1%E4%BA%AC", "\xD0\x9A\xD0\xB8\xD0\xBD\xD0\xBE - \xE6\x9D\xB1\xE4\xBA\xAC"},
        {"Bj%F6rk%20%D0", "Bj\xC3\xB6rk \xC3\x90"},
        {"%E2%82%AC%0Aend", "\xE2\x82\xAC\nend"},
        // A field cut at 256 bytes loses the character it cut, not its reading.
        {"a" + repeated("%D0%9A", 50), "a" + repeated("\xD0\x9A", 42)},
        {"ab" + repeated("%D0%9A", 50), "ab" + repeated("\xD0\x9A", 42)},
        {"abc" + repeated("%D0%9A", 50), "abc" + repeated("\xD0\x9A", 42)},
        {"abcde" + repeated("%D0%9A", 50), "abcde" + repeated("\xD0\x9A", 41)},
    };
    for (const songCase& c : cases)
    {
        // Clears the records alone, which is enough for index 0 to be this row's title.
        sources.records.clear();
        // The colon between name and password is sent encoded here, so the field must be decoded
        // before it is split.
        const std::string query = "pass=night%3Anight-pw&mode=updinfo&song=" + c.song;
        ASSERT_EQ(ask(query.c_str()).first, 1) << c.song;
        ASSERT_EQ(sources.records.size(), 1u);
        EXPECT_EQ(sources.records[0].text.toStdString(), c.title) << c.song;
    }
}

// The page as a DJ's streaming software reaches it: the title-update
// server on its port, registered as the DJ receivers register it, and a
// client that sends raw request bytes.
class TitlePage : public TitleUpdate
{
protected:
    TitlePage()
    {
        port = testSupport::freePortPair();
        // May be null if the server cannot start. A fatal assertion cannot be used in a
        // constructor, so the tests check the pointer before anything else.
        server = pageloCreate(static_cast<std::uint16_t>(port), 16, "", "", 128000);
        if (server != nullptr)
        {
            // The page gets the fixture's own guard, which lets the flood test ask that same
            // object for its held-back counts.
            pageloAddHandler4(server, "/admin.cgi", &pageLog, titleUpdatePage);
        }
    }
    // Runs before the base class destructor, so the server is gone before the global managers are
    // reset and the members its handler uses are destroyed.
    ~TitlePage() override
    {
        if (server != nullptr)
        {
            pageloDestroy(server);
        }
    }

    // Everything the server answers, up to its close.
    std::string exchange(const std::string& request) const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in address = testSupport::loopback(port);
        std::string got;
        // A failed connection returns an empty string, which fails the caller's comparison instead
        // of hanging the test.
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        {
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (std::chrono::steady_clock::now() < until)
            {
                pollfd p{fd, POLLIN, 0};
                // The short poll brings the loop back to its 30 second limit even if the server
                // stays silent. At that limit, whatever has arrived is returned.
                if (::poll(&p, 1, 50) != 1)
                {
                    continue;
                }
                char bytes[4096];
                const ssize_t n = ::recv(fd, bytes, sizeof bytes, 0);
                // Zero is the server's close, the normal end of a reply; a negative value is an
                // error and ends the reading too.
                if (n <= 0)
                {
                    break;
                }
                got.append(bytes, static_cast<std::size_t>(n));
            }
        }
        ::close(fd);
        return got;
    }

    // The handler runs on the server's thread with the server's mutex held:
    // the records are read and cleared under it.
    std::vector<metadataRecord> stored()
    {
        // The vector is copied while the lock is held, so the caller can inspect the copy without
        // it.
        pthread_mutex_lock(&server->mutex);
        std::vector<metadataRecord> records = sources.records;
        pthread_mutex_unlock(&server->mutex);
        return records;
    }
    std::vector<sourceDescriptor> storedFor()
    {
        pthread_mutex_lock(&server->mutex);
        std::vector<sourceDescriptor> names = sources.sources;
        pthread_mutex_unlock(&server->mutex);
        return names;
    }
    // Empties records and sources together, so that index 0 in both belongs to the next request.
    // The crossfades are left to grow.
    void forget()
    {
        pthread_mutex_lock(&server->mutex);
        sources.records.clear();
        sources.sources.clear();
        pthread_mutex_unlock(&server->mutex);
    }

    int port = 0;
    pageloServer* server = nullptr;
};

// The length covers the body alone: 12 for the opening tags, 13 for "Title Updated" and 14 for the
// closing tags make 39.
const std::string updated = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 39\r\n\r\n"
                            "<html><body>Title Updated</body></html>";
// Refusals by the handler and unknown paths get this same reply, so a test has to look at the log
// to tell them apart.
const std::string notFound =
    "HTTP/1.0 404 Not Found: Pagelo\r\nWWW-authenticate: basic realm=\"Pagelo\"\r\nContent-type: "
    "text/html\r\n\r\n"
    "<HTML><HEAD><title>Request Not Found</title></HEAD><BODY>Request Not Found</BODY></HTML>";

// Sends whole requests and compares whole replies, then checks what each left behind: one stored
// title for the night DJ, or no title and exactly one new warning.
TEST_F(TitlePage, AnswersTheDjsSoftwareAsAStreamingServerDoes)
{
    ASSERT_NE(server, nullptr);
    goOnAir();
    struct pageCase
    {
        std::string request;
        std::string reply;
        // The title stored, or the warning logged when the reply is 404.
        std::string outcome;
    };
    // Ends with the blank line that closes the request headers.
    const std::string agent = "User-Agent: (Mozilla Compatible)\r\n\r\n";
    // Fields may come in any order, and the last of two equal names counts: in the final row
    // "pass=night" replaces the valid login and has no colon, hence the bad format.
    const pageCase cases[] = {
        {"GET /admin.cgi?pass=night:night-pw&mode=updinfo&song=Artist%20-%20Title HTTP/1.0\r\n" + agent,
         updated, "Artist - Title"},
        {"GET /admin.cgi?pass=night%3Anight-pw&mode=updinfo&song=Rock%26Roll&url=http://x HTTP/1.0\r\n" +
             agent,
         updated, "Rock&Roll"},
        {"GET /admin.cgi?mode=updinfo&song=Later&pass=night:night-pw HTTP/1.0\r\n" + agent, updated, "Later"},
        {"GET /admin.cgi?pass=night:night-pw&mode=updinfo&song=" + std::string(300, 's') + " HTTP/1.0\r\n" +
             agent,
         updated, std::string(256, 's')},
        // The body of a POST is never read; the query is what counts.
        {"POST /admin.cgi?pass=night:night-pw&mode=updinfo&song=Posted HTTP/1.0\r\nContent-Length: "
         "3\r\n\r\nx=1",
         updated, "Posted"},
        {"GET /admin.cgi?pass=night:night-pw&song=x HTTP/1.0\r\n" + agent, notFound,
         "[TITLEUPDATE] Invalid metadata command"},
        {"GET /admin.cgi?pass=day:day-pw&mode=updinfo&song=x HTTP/1.0\r\n" + agent, notFound,
         "[TITLEUPDATE] Invalid DJ login or password"},
        {"GET /admin.cgi HTTP/1.0\r\n" + agent, notFound, "[TITLEUPDATE] DJ password has bad format"},
        {"GET /admin.cgi?pass=night:night-pw&mode=updinfo&song=x&pass=night HTTP/1.0\r\n" + agent, notFound,
         "[TITLEUPDATE] DJ password has bad format"},
    };
    for (const pageCase& c : cases)
    {
        SCOPED_TRACE(c.request);
        forget();
        // The log keeps the lines of earlier rows, so both counts are taken before the request and
        // the checks look for an increase of one.
        const int warningsBefore = log.count('W', "[TITLEUPDATE]");
        const int sameBefore = log.count('W', c.outcome);
        EXPECT_EQ(exchange(c.request), c.reply);
        const std::vector<metadataRecord> records = stored();
        if (c.reply == updated)
        {
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].text.toStdString(), c.outcome);
            EXPECT_EQ(storedFor().at(0), sourceDescriptor_dj("night"));
        }
        else
        {
            EXPECT_TRUE(records.empty());
            // Waits for one more than before, as a warning of the same text from an earlier row
            // would otherwise satisfy it. The total is compared after that, when the new line is
            // known to be there.
            EXPECT_TRUE(log.waitFor('W', c.outcome, std::chrono::seconds(30), sameBefore + 1)) << log.text();
            EXPECT_EQ(log.count('W', "[TITLEUPDATE]"), warningsBefore + 1) << log.text();
        }
    }
}

// The path has to match whole, so "/admin.cgix" is not found. PUT and an empty request line are
// turned down as bad requests.
TEST_F(TitlePage, OtherPathsAndMethodsNeverReachTheHandler)
{
    ASSERT_NE(server, nullptr);
    goOnAir();
    const std::string badRequest =
        "HTTP/1.0 400 Bad Request\r\n\r\n"
        "<HTML><HEAD><title>Bad Request</title></HEAD><BODY>Bad Request</BODY></HTML>";
    EXPECT_EQ(exchange("GET /admin.cgix?pass=night:night-pw&mode=updinfo&song=x HTTP/1.0\r\n\r\n"), notFound);
    EXPECT_EQ(exchange("PUT /admin.cgi?pass=night:night-pw&mode=updinfo&song=x HTTP/1.0\r\n\r\n"),
              badRequest);
    EXPECT_EQ(exchange("\r\n"), badRequest);
    EXPECT_TRUE(stored().empty());
    // The handler writes this line for refused requests as well, as the flood test shows, so a
    // count of zero means it was not called.
    EXPECT_EQ(log.count('I', "[TITLEUPDATE] Receiving DJ metadata"), 0);
}

// A flood of refused requests from one address, as fast as the page
// answers them: each of its lines is written a few times a second, and the
// page's guard holds the count of the rest for its once-a-minute line.
TEST_F(TitlePage, AFloodFromOneAddressWritesAFewLinesAndCountsTheRest)
{
    ASSERT_NE(server, nullptr);
    constexpr int requests = 300;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < requests; ++i)
    {
        // No DJ is on air in this test, so the wrong password is not what the warning names: each
        // request ends at "No DJ connected".
        ASSERT_EQ(exchange("GET /admin.cgi?pass=night:wrong&mode=updinfo&song=x HTTP/1.0\r\n\r\n"), notFound);
    }
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    // Each second that began during the flood allows its three lines.
    const int allowed = 3 * (static_cast<int>(took.count()) + 2);
    const std::vector<std::string> lines = log.lines();
    struct floodedLine
    {
        std::string line;
        std::string counted;
    };
    const floodedLine kinds[] = {
        {"I [TITLEUPDATE] Receiving DJ metadata \"x\" from 127.0.0.1",
         "[TITLEUPDATE] Receiving DJ metadata \"x\" from 127.0.0.1"},
        {"W [TITLEUPDATE] No DJ connected from 127.0.0.1", "[TITLEUPDATE] No DJ connected from 127.0.0.1"},
    };
    // An unrelated message judged with a time 61 seconds ahead makes the minute's counts due
    // without waiting for them. The log lines were copied before this.
    const logFloodGuard::verdict minuteLater = pageLog.judge(makeInfoMessage("later"), "other", "127.0.0.1",
                                                             logFloodGuard::clock::now() + std::chrono::seconds(61));
    for (const floodedLine& k : kinds)
    {
        SCOPED_TRACE(k.line);
        // Counts exact matches, so whatever is missing from the 300 must appear in the held-back
        // count. With 3 lines written, the text has to say "... and 297 more".
        const auto written = static_cast<int>(std::count(lines.begin(), lines.end(), k.line));
        EXPECT_GE(written, 1);
        EXPECT_LE(written, allowed);
        // The span it says runs from the first line held back, a little over a minute ago.
        const std::string count =
            k.counted + " ... and " + withThousands(static_cast<std::uint64_t>(requests - written)) + " more in the last ";
        EXPECT_EQ(std::count_if(minuteLater.counts.begin(), minuteLater.counts.end(),
                                [&](const Zelk_logger::message& m)
                                {
                                    const std::string text = m.fields().at("msg").toStdString();
                                    // The time span in the middle varies, so just the start and
                                    // the last 15 characters are compared. The prefix test comes
                                    // first and guarantees that the text is long enough for the
                                    // substr.
                                    return text.rfind(count, 0) == 0 &&
                                           text.substr(text.size() - 15) == " from 1 address";
                                }),
                  1);
    }
}

} // namespace

namespace
{

// What a client on the given loopback address gets from the title page:
// the status code and the body.
std::pair<int, std::string> fetch(int port, const std::string& from, const std::string& query)
{
    // The status code is appended on a line of its own after the body. The single quotes keep the
    // shell from acting on "&", so a query must not contain a single quote itself.
    const std::string command = "curl -s --max-time 30 --interface " + from +
                                " -w '\\n%{http_code}' 'http://127.0.0.1:" + std::to_string(port) +
                                "/admin.cgi?" + query + "'";
    // If popen fails, the pointer is null: the loop is skipped, pclose is not called and the
    // result is status 0.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buffer[4096];
    std::size_t n = 0;
    while (pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
    {
        out.append(buffer, n);
    }
    // The last newline is the one curl was told to add, even if the body has some of its own:
    // "a\nb\n404" gives 404 and "a\nb".
    const auto newline = out.rfind('\n');
    if (newline == std::string::npos)
    {
        return {0, out};
    }
    return {std::atoi(out.c_str() + newline + 1), out.substr(0, newline)};
}

// Through the real title page: guesses from one address are answered at
// once only a few times; after that even the right password is refused
// unread, while the DJ from its own address still updates the title.
TEST_F(TitleUpdate, GuessesOnTheTitlePageAreThrottledPerAddress)
{
    goOnAir();
    const int port = testSupport::freePortPair();
    pageloServer* page = pageloCreate(static_cast<std::uint16_t>(port), 16, "", "", 128000);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(pageloAddHandler4(page, "/admin.cgi", &pageLog, titleUpdatePage), 1);
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(fetch(port, "127.0.0.5", "pass=night:guess" + std::to_string(i) + "&mode=updinfo&song=x").first,
                  404)
            << i;
    }
    // The password is right this time; the 404 comes from the failures already counted against
    // 127.0.0.5.
    EXPECT_EQ(fetch(port, "127.0.0.5", "pass=night:night-pw&mode=updinfo&song=Guessed").first, 404);
    EXPECT_TRUE(log.waitFor("W [DJMGR] Too many failed logins from 127.0.0.5; login refused for another"));
    const auto [status, body] = fetch(port, "127.0.0.1", "pass=night:night-pw&mode=updinfo&song=Own");
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, "<html><body>Title Updated</body></html>");
    // Destroyed before the records are read: the handler can no longer run, so no lock is needed
    // below.
    pageloDestroy(page);
    // Exactly one record shows that the title "Guessed", sent with the right password from the
    // throttled address, was not stored.
    ASSERT_EQ(sources.records.size(), 1u);
    EXPECT_EQ(sources.records[0].text, utf8("Own"));
}

} // namespace
