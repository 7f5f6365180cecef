/*
 * Runs sourceRelay on its own thread against scripted servers on the local machine and checks
 * which request it serves, how it retries and follows redirects, and what it logs. A test starts
 * the thread with create(), adds requests by URL and priority, and then polls with eventually(),
 * activeOn() or log.waitFor(), because connecting and streaming happen on the other thread. Audio
 * arrives in the ring and metadata at the fake source manager, both installed process-wide by the
 * fixture. Fixed sleeps stand where a test has to show that something does not happen or has to
 * let a removal take effect.
 */
#include "sources/relay/sourceRelay.h"

#include "config/access/version.h"
#include "runtime/buffers/circularBuffer.h"
#include "sources/interfaces/liveBuffers.h"
#include "sources/relay/relayEntry.h"
#include "tests/sources/decodeFakes.h"
#include "tests/sources/scriptedRelayServer.h"
#include "tests/support/logCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace sourcesTest;
using namespace std::chrono_literals;

// Tests the condition before the clock, so one that turns true during the last pause still counts.
// The limit costs time just in a failing test; a condition that is met is noticed after a pause of
// about 10 ms.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 60s)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// icyHead() announces this number and icyChunk() sends that much audio; if they differed, the
// reader would take an audio byte for a metadata length.
constexpr int interval = 1000;

// An ICY stream of 1000-byte audio blocks, each followed by the title.
std::string icyHead(int bitrate = 128)
{
    return "ICY 200 OK\r\nContent-Type: audio/mpeg\r\nicy-br:" + std::to_string(bitrate) +
           "\r\nicy-metaint:" + std::to_string(interval) + "\r\n\r\n";
}
std::string icyChunk(const std::string& title, char fill)
{
    // "Artist - Song" makes a text of 28 characters, so units is 2 and 4 zeros are added; the
    // whole chunk is 1000 + 1 + 32 = 1033 bytes.
    std::string text = "StreamTitle='" + title + "';";
    const std::size_t units = (text.size() + 15) / 16;
    text.append(units * 16 - text.size(), '\0');
    return std::string(interval, fill) + std::string(1, static_cast<char>(units)) + text;
}

class SourceRelay : public ::testing::Test
{
protected:
    SourceRelay()
    {
        relayLiveBuffer.set(&ring);
        theSourceManager.set(&sources);
        sources.kind = sourceDescriptor::file;
    }
    ~SourceRelay() override
    {
        // Ends the relay thread first, since it works with the ring and the manager that the next
        // two lines take away.
        relay.destroy();
        theSourceManager.set(nullptr);
        relayLiveBuffer.set(nullptr);
    }

    // Starts the thread; the decoder thread is outside its relay step.
    void start() { relay.create(); }

    // Compares with the URL as it was requested: after a redirect, status() still gives that one
    // and not the target's.
    bool activeOn(const std::string& url)
    {
        return eventually(
            [&]
            {
                std::string type, at;
                int bitrate = 0;
                return relay.status(type, bitrate, at) && at == url;
            });
    }

    // The latest title the relay handed on.
    std::string lastTitle()
    {
        const auto sent = sources.sentRecords();
        return sent.empty() ? std::string() : sent.back().text;
    }

    // Outlives the relay thread, which logs until it is joined.
    testSupport::logCapture log;
    circularBuffer ring{0x100000};
    fakeSourceManager sources;
    sourceRelay relay;
};

} // namespace

TEST_F(SourceRelay, IdlesWithoutRequestsAndReportsNothing)
{
    relay.create();
    // Starts with values other than the defaults, to show that status() clears them even when it
    // returns false.
    std::string type = "x", url = "y";
    int bitrate = 7;
    EXPECT_FALSE(relay.status(type, bitrate, url));
    EXPECT_EQ(type, "");
    EXPECT_EQ(bitrate, 0);
    EXPECT_EQ(url, "");
    EXPECT_FALSE(relay.isActive());
    std::this_thread::sleep_for(1500ms);
    relay.destroy();
    EXPECT_FALSE(relay.isCreated());
    const auto lines = log.linesStartingWith("I [SOURCERELAY]");
    EXPECT_EQ(lines, std::vector<std::string>{"I [SOURCERELAY] Thread starting"});
    // The fixture's destructor calls destroy() once more after this test, so a repeated call has
    // to be accepted.
    EXPECT_THROW(relay.addRelay("x", 1), std::logic_error) << "no thread, no list";
}

TEST_F(SourceRelay, RelaysAnIcyStreamWithItsTitlesOnceTheDecoderIsReady)
{
    scriptedRelayServer server(icyHead(), icyChunk("Artist - Song", 'a'));
    relay.create();
    relay.clearReady(); // the decoder thread is inside its relay step
    const std::string url = server.url("/live");
    relay.addRelay(url, 1);
    ASSERT_TRUE(eventually([&] { return server.streaming(); }));
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(relay.isActive()) << "no relay goes active inside the decoder's relay step";

    relay.setReady();
    ASSERT_TRUE(activeOn(url));
    std::string type, at;
    int bitrate = 0;
    EXPECT_TRUE(relay.status(type, bitrate, at));
    EXPECT_EQ(type, "mpeg");
    EXPECT_EQ(bitrate, 128);
    ASSERT_TRUE(eventually([&] { return lastTitle() == "Artist - Song"; }));
    // 3000 bytes span three audio blocks, so at least two metadata blocks lay between them in the
    // stream and must be gone here.
    ASSERT_TRUE(eventually([&] { return ring.dataSizeLocked() >= 3000; }));
    std::string bytes(3000, '\0');
    ring.read(bytes.data(), 3000);
    EXPECT_EQ(bytes, std::string(3000, 'a')) << "audio only, the metadata taken out";

    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front(), "GET /live HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: Kessabar/2.1 mirolane/" +
                                    getVersionString().toStdString() +
                                    "\r\nAccept: */*\r\nIcy-MetaData:1\r\nConnection: close\r\n\r\n");
    // Line ends of the reply are logged as visible escapes, hence the doubled backslashes.
    EXPECT_TRUE(log.waitFor("I [SOURCERELAY] ICY 200 OK\\r\\nContent-Type: audio/mpeg"));
}

// The list is ordered by priority, and by age among equals. With C at priority 2 it reads C, A, A,
// B. Removing C brings A back, removing one A leaves A, B with the stream untouched, and removing
// the other leaves B. An unlisted entry gives a warning, while a blank URL throws to the caller.
TEST_F(SourceRelay, ServesTheFirstRequestByPriority)
{
    scriptedRelayServer a(icyHead(), icyChunk("A", 'a'));
    scriptedRelayServer b(icyHead(), icyChunk("B", 'b'));
    scriptedRelayServer c(icyHead(), icyChunk("C", 'c'));
    start();
    relay.addRelay(a.url("/"), 1);
    ASSERT_TRUE(activeOn(a.url("/")));
    relay.addRelay(a.url("/"), 1); // listed twice: removing one leaves it first
    relay.addRelay(b.url("/"), 1);
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(b.connections(), 0) << "an equal priority does not preempt";

    relay.addRelay(c.url("/"), 2);
    ASSERT_TRUE(activeOn(c.url("/")));
    EXPECT_TRUE(log.waitFor("E [SOURCERELAY] Connection aborted for " + relayEntry(a.url("/"), 1).displayText()));

    relay.removeRelay(c.url("/"), 2);
    ASSERT_TRUE(activeOn(a.url("/"))) << "back to the earlier request";
    const int aConnections = a.connections();
    relay.removeRelay(a.url("/"), 1);
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(b.connections(), 0) << "the second copy of A is still first";
    EXPECT_EQ(a.connections(), aConnections) << "and its stream goes on without a break";
    relay.removeRelay(a.url("/"), 1);
    ASSERT_TRUE(activeOn(b.url("/")));

    relay.removeRelay("http://127.0.0.1:1/none", 5);
    EXPECT_TRUE(log.waitFor("W [SOURCERELAY] Could not disable relay event http://127.0.0.1:1/none (5)"));
    EXPECT_THROW(relay.addRelay("  ", 1), std::runtime_error);
}

TEST_F(SourceRelay, AnUpstreamThatGoesIsRetriedAndReturns)
{
    scriptedRelayServer server(icyHead(), icyChunk("Up", 'u'));
    start();
    relay.addRelay(server.url("/"), 1);
    ASSERT_TRUE(activeOn(server.url("/")));

    // Refusing comes before the drop: in the other order the relay could reconnect in between and
    // not be seen inactive.
    server.refuse(true);
    server.dropClient();
    ASSERT_TRUE(eventually([&] { return !relay.isActive(); }));
    EXPECT_TRUE(log.waitFor("E [SOURCERELAY] Connection closed by peer"));
    EXPECT_EQ(ring.dataSizeLocked(), 0u) << "nothing of the dropped stream is decoded afterwards";
    const int before = server.connections();
    ASSERT_TRUE(eventually([&] { return server.connections() >= before + 2; })) << "retried about every second";

    server.refuse(false);
    ASSERT_TRUE(activeOn(server.url("/")));
    ASSERT_TRUE(eventually([&] { return lastTitle() == "Up"; }));
}

TEST_F(SourceRelay, FollowsRedirectsAndGivesUpOnLoops)
{
    scriptedRelayServer target(icyHead(), icyChunk("There", 't'));
    scriptedRelayServer second("HTTP/1.0 301 Moved\r\nLocation: " + target.url("/final") + "\r\n\r\n", "");
    scriptedRelayServer first("HTTP/1.0 302 Found\r\nLocation: " + second.url("/next") + "\r\n\r\n", "");
    start();
    relay.addRelay(first.url("/start"), 4);
    // The relay stays the pass's request; the stream comes from the target.
    ASSERT_TRUE(activeOn(first.url("/start")));
    ASSERT_TRUE(eventually([&] { return lastTitle() == "There"; }));
    EXPECT_EQ(target.requests().front().rfind("GET /final HTTP/1.0\r\n", 0), 0u);
    EXPECT_TRUE(log.waitFor("I [SOURCERELAY] Redirecting"));
    relay.removeRelay(first.url("/start"), 4);
    ASSERT_TRUE(eventually([&] { return !relay.isActive(); }));

    // Two servers that send the relay to each other.
    scriptedRelayServer ping("HTTP/1.0 302 Found\r\n\r\n", "");
    scriptedRelayServer pong("HTTP/1.0 302 Found\r\nLocation: " + ping.url("/") + "\r\n\r\n", "");
    // ping had to be built before pong's URL existed, so its first reply has no Location. The real
    // one is set here, before the relay is given the request.
    ping.script("HTTP/1.0 302 Found\r\nLocation: " + pong.url("/") + "\r\n\r\n", "");
    relay.addRelay(ping.url("/"), 1);
    const std::string givingUp = "E [SOURCERELAY] Too many redirects for " + relayEntry(ping.url("/"), 1).displayText();
    ASSERT_TRUE(log.waitFor(givingUp));
    EXPECT_EQ(ping.connections() + pong.connections() >= 6, true);
    EXPECT_FALSE(relay.isActive());
    relay.removeRelay(ping.url("/"), 1);

    // Redirects elsewhere than plain http are refused.
    scriptedRelayServer secure("HTTP/1.0 302 Found\r\nLocation: https://127.0.0.1/x\r\n\r\n", "");
    relay.addRelay(secure.url("/"), 1);
    ASSERT_TRUE(log.waitFor("E [SOURCERELAY] Redirect to a URL other than http:// refused: https://127.0.0.1/x"));
}

TEST_F(SourceRelay, RepliesThatCannotBeRelayedFailThePass)
{
    struct replyCase
    {
        const char* head;
        std::string error;
    };
    // The type in the error is the part after the slash, so text/html is reported as html. Without
    // a Content-Type the protocol is empty and the message ends after its label. A 200 reply still
    // fails when its icy-metaint is out of range.
    const replyCase cases[] = {
        {"HTTP/1.0 404 Not Found\r\nServer: x\r\n\r\n", "E [SOURCERELAY] HTTP/1.0 404 Not Found\\r\\nServer: x\\r\\n\\r\\n"},
        {"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n", "E [SOURCERELAY] No relay decoder for type html"},
        {"HTTP/1.0 200 OK\r\n\r\n", "E [SOURCERELAY] Unknown protocol "},
        {"HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nicy-metaint: 9999999\r\n\r\n",
         "E [SOURCERELAY] Bad icy-metaint 9999999"},
    };
    start();
    for (const replyCase& c : cases)
    {
        SCOPED_TRACE(c.head);
        scriptedRelayServer server(c.head, "ignored body");
        relay.addRelay(server.url("/"), 1);
        EXPECT_TRUE(log.waitFor(c.error));
        EXPECT_FALSE(relay.isActive());
        relay.removeRelay(server.url("/"), 1);
        std::this_thread::sleep_for(1200ms);
    }
    // A reply that never ends its header.
    scriptedRelayServer endless("HTTP/1.0 200 OK\r\n" + std::string(10241, 'x'), "");
    // The status line is 17 bytes and the filler 10241, so 10258 bytes arrive without the blank
    // line that ends a header, more than the 10240 the relay looks through.
    relay.addRelay(endless.url("/"), 1);
    EXPECT_TRUE(log.waitFor("E [SOURCERELAY] Response end not found within first 10k of data"));
}

// A stream the relay cannot decode is fetched again every second for as long
// as the request stays; the reply and the error are logged once for the run.
TEST_F(SourceRelay, ARequestThatKeepsFailingIsRetriedEverySecondAndLoggedOnce)
{
    scriptedRelayServer server("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n", "ignored body");
    start();
    relay.addRelay(server.url("/"), 1);
    ASSERT_TRUE(eventually([&] { return server.connections() >= 4; }));
    EXPECT_EQ(log.count('E', "[SOURCERELAY] No relay decoder for type html"), 1);
    EXPECT_EQ(log.count('I', "[SOURCERELAY] HTTP/1.0 200 OK"), 1);
    EXPECT_EQ(log.count('W', "[SOURCERELAY] Relay of " + relayEntry(server.url("/"), 1).displayText() +
                                 " failed; retrying every second, logging only a changed error"),
              1);

    // Once it streams, a later failure is news again and is logged.
    server.script(icyHead(), icyChunk("Back", 'b'));
    ASSERT_TRUE(activeOn(server.url("/")));
    EXPECT_TRUE(log.waitFor(
        'I', "[SOURCERELAY] Relaying " + relayEntry(server.url("/"), 1).displayText() + " again after ",
        60s));
    // The new reply is set before the drop, so that the reconnect meets the failure and not the
    // stream again.
    server.script("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n", "ignored body");
    server.dropClient();
    // Asks for the second occurrence, because the first is still in the log from the run of
    // failures above.
    EXPECT_TRUE(log.waitFor('E', "[SOURCERELAY] No relay decoder for type html", 60s, 2));
}

// An upstream that comes up while the playlist is on air was joined only at
// the end of a pause that had doubled up to a minute. Eight tries take about
// eight seconds at the steady cadence, two minutes with the doubling.
TEST_F(SourceRelay, AnUpstreamThatComesUpLateIsJoinedWithinSeconds)
{
    scriptedRelayServer server(icyHead(), icyChunk("Late", 'l'));
    server.refuse(true);
    start();
    relay.addRelay(server.url("/"), 1);
    // Eight tries have seven pauses between them. Doubling from one second up to a minute they
    // would take 1+2+4+8+16+32+60 = 123 seconds, well past this limit.
    ASSERT_TRUE(eventually([&] { return server.connections() >= 8; }, 60s)) << "tried about every second";
    EXPECT_EQ(log.count('W', "[SOURCERELAY] Relay of "), 1);
    EXPECT_EQ(log.count('E', "[SOURCERELAY] "), 1) << log.text();

    server.refuse(false);
    // The limit is 10 seconds instead of the usual 60, so a pause that had grown with the failures
    // would fail here.
    EXPECT_TRUE(eventually([&] { return relay.isActive(); }, 10s)) << "the next try finds it up";
    ASSERT_TRUE(log.waitFor('I', "[SOURCERELAY] Relaying " + relayEntry(server.url("/"), 1).displayText() +
                                     " again after ",
                            30s));
    EXPECT_EQ(log.count('E', "[SOURCERELAY] "), 1) << log.text();
}

// A refusing server dates every reply: the refusal is still the same one and
// is logged once; another status is news.
TEST_F(SourceRelay, ARefusalThatOnlyChangesItsDateIsLoggedOnce)
{
    const auto refusal = [](const std::string& status, int second)
    {
        return "HTTP/1.0 " + status + "\r\nServer: x\r\nDate: Sun, 27 Dec 2026 18:40:" +
               std::string(second < 10 ? "0" : "") + std::to_string(second) +
               " GMT\r\nExpires: Sun, 27 Dec 2026 18:41:00 GMT\r\n\r\n";
    };
    scriptedRelayServer server(refusal("404 Not Found", 0), "");
    start();
    relay.addRelay(server.url("/"), 1);
    // Gives the server a new Date after the connections seen so far, so later refusals differ in
    // their text. seen takes the server's count instead of being raised by one, as several tries
    // may have come in between.
    for (int seen = 0; seen < 5;)
    {
        ASSERT_TRUE(eventually([&] { return server.connections() > seen; }));
        seen = server.connections();
        server.script(refusal("404 Not Found", seen), "");
    }
    EXPECT_EQ(log.count('E', "[SOURCERELAY] HTTP/1.0 404 Not Found\\r\\nServer: x\\r\\nDate: "), 1)
        << log.text();

    server.script(refusal("503 Service Unavailable", 0), "");
    EXPECT_TRUE(log.waitFor('E', "[SOURCERELAY] HTTP/1.0 503 Service Unavailable\\r\\nServer: x", 30s));
}

TEST_F(SourceRelay, RelaysAFramedStreamWithItsXmlMetadata)
{
    auto frame = [](int type, const std::string& payload)
    {
        std::string m = "\x5A";
        m += '\0';
        m += static_cast<char>(type >> 8);
        m += static_cast<char>(type & 0xFF);
        m += static_cast<char>(payload.size() >> 8);
        m += static_cast<char>(payload.size() & 0xFF);
        return m + payload + '\0';
    };
    // The length 6 is needed, since the literal starts with a zero byte and would otherwise give
    // an empty string.
    const std::string pieceHeader("\x00\x05\x00\x01\x00\x01", 6); // id 5, span 1, index 1
    const std::string chunk =
        frame(0x7000, std::string(900, 'k')) + frame(0x3902, pieceHeader + "<metadata><TIT2>Framed</TIT2></metadata>");
    scriptedRelayServer server(
        "HTTP/1.0 200 OK\r\nContent-Type: misc/kessabar(audio/aacp)\r\nkessabar-avg-bitrate: 48\r\n"
        "kessabar-max-msg: 16377\r\n\r\n",
        chunk);
    start();
    relay.addRelay(server.url("/framed"), 1);
    ASSERT_TRUE(activeOn(server.url("/framed")));
    std::string type, url;
    int bitrate = 0;
    // The type comes from inside the parentheses of the Content-Type, and the bitrate from the
    // average-bitrate header.
    relay.status(type, bitrate, url);
    EXPECT_EQ(type, "aacp");
    EXPECT_EQ(bitrate, 48);
    ASSERT_TRUE(eventually(
        [&]
        {
            const auto sent = sources.sentRecords();
            return !sent.empty() && sent.back().raw == "<metadata><TIT2>Framed</TIT2></metadata>";
        }));
    // 1800 bytes are the audio of two chunks, so a metadata message lay between them and must not
    // show in the ring.
    ASSERT_TRUE(eventually([&] { return ring.dataSizeLocked() >= 1800; }));
    std::string bytes(1800, '\0');
    ring.read(bytes.data(), 1800);
    EXPECT_EQ(bytes, std::string(1800, 'k'));
}
