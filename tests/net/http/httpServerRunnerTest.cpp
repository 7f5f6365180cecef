/*
 * Tests how listeners are added to and removed from a running server, which peers they let in, and
 * what stopping does to open connections. Address patterns, the basis of the allow and deny lists,
 * are first checked alone without a server. The other tests start one through the fixture and
 * judge it from the client's side. Resetting the runner stops the server, while the fixture's
 * listener reference can outlive it, and the stopping tests depend on that difference.
 */
#include "tests/net/httpServerFixture.h"

#include "net/http/addressPattern.h"

#include <gtest/gtest.h>

#include <chrono>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <thread>

namespace
{

using netTest::thrownText;

using netTest::bodyOf;
using netTest::client;

class HttpServerRunner : public netTest::httpServerFixture
{
};

// Makes a single attempt. A port without a listener makes the client constructor throw, so false
// means that a connection was made but "ok" did not come back.
bool answered(int port)
{
    client c(port);
    c.send("GET /c HTTP/1.1\r\n\r\n");
    return bodyOf(c.readResponse()) == "ok";
}

TEST(AddressPattern, MatchesPiecesAsTextWithStars)
{
    // Pieces between dots are compared as text, so "01" does not match "1" although the numbers
    // are equal. A dot at the end of the pattern makes no difference.
    const struct
    {
        std::string address;
        std::string pattern;
        bool matches;
    } cases[] = {
        {"192.168.0.7", "192.168.*.*", true},  {"192.168.0.7", "192.168.0.7", true},
        {"192.168.0.7", "192.168.1.*", false}, {"10.0.0.1", "10.0.0.01", false},
        {"10.0.0.1", "*.*.*.*", true},         {"10.0.0.1", "10.0.0.1.", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.address + " against " + c.pattern);
        EXPECT_EQ(addressMatchesPattern(c.address, c.pattern), c.matches);
    }
    EXPECT_EQ(thrownText([] { addressMatchesPattern("10.0.0.1", "1.2.3"); }),
              "Bad address format in white or black list.");
    // This pattern has the three dots of a full address but is refused for its empty piece.
    EXPECT_EQ(thrownText([] { addressMatchesPattern("10.0.0.1", "1..2.3"); }),
              "Bad address format in white or black list.");
    // The tested address is checked too, even against a pattern of stars only, and has its own
    // error text.
    EXPECT_EQ(thrownText([] { addressMatchesPattern("10.0.1", "*.*.*.*"); }),
              "Bad address format being tested against white or black list.");
}

TEST_F(HttpServerRunner, AllowAndDenyListsDecideWhoIsServed)
{
    // A match in the allow list outweighs one in the deny list, and with both lists empty
    // everybody is served. A malformed deny pattern refuses the peer and does not simply drop out
    // of the list.
    const struct
    {
        const char* name;
        std::vector<std::string> white;
        std::vector<std::string> black;
        bool served;
    } cases[] = {
        {"empty lists", {}, {}, true},
        {"denied", {}, {"127.0.0.*"}, false},
        {"denied, but allowed too", {"127.0.0.1"}, {"127.*.*.*"}, true},
        {"denied elsewhere", {}, {"10.*.*.*"}, true},
        {"pieces compare as text", {}, {"127.0.0.01"}, true},
        {"malformed pattern", {}, {"1.2.3"}, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        endpointList white;
        endpointList black;
        for (const std::string& p : c.white)
        {
            white.push_back(socketOps::endpoint{p, 0});
        }
        for (const std::string& p : c.black)
        {
            black.push_back(socketOps::endpoint{p, 0});
        }
        // Capturing starts before the server does and ends after TearDown has stopped it, so the
        // whole log of this case is collected. TearDown also clears the way for the next case's
        // startServer.
        testing::internal::CaptureStderr();
        startServer(netTest::quickSettings(), white, black);
        listener->registerContentPage("/c", "text/plain", "ok");
        client conn(port);
        conn.send("GET /c HTTP/1.1\r\n\r\n");
        const std::string response = conn.readResponse();
        TearDown();
        const std::string logged = testing::internal::GetCapturedStderr();
        EXPECT_EQ(bodyOf(response) == "ok", c.served) << response;
        if (!c.served)
        {
            EXPECT_EQ(response, "") << "refused without a byte";
        }
        if (c.black == std::vector<std::string>{"1.2.3"})
        {
            EXPECT_NE(logged.find("Bad address format in white or black list."), std::string::npos) << logged;
        }
    }
}

TEST_F(HttpServerRunner, ASecondListenerForTheSameEndpointIsRefused)
{
    startServer();
    listener->registerContentPage("/c", "text/plain", "ok");
    // A listener is known by the endpoint it was asked for, here port 0, and not by the port the
    // system chose. The next call names the real port, so it passes the duplicate check and fails
    // only at bind.
    EXPECT_EQ(thrownText([&] { runner->createListener(0, "127.0.0.1", {}, {}); }),
              "void httpServer_Runner::addListener(refPtr<refCountedTimeSlicer<httpServer_SocketListener, "
              "trigger> >) -  Listener for 127.0.0.1:0 already exists");
    EXPECT_EQ(thrownText([&] { runner->createListener(port, "127.0.0.1", {}, {}); }),
              "Could not bind to 127.0.0.1:" + std::to_string(port) + " because Address already in use");
    EXPECT_TRUE(answered(port)) << "the first listener keeps working";
}

TEST_F(HttpServerRunner, ListenersCanBeAddedAndRemovedWhileTheServerRuns)
{
    startServer();
    listener->registerContentPage("/c", "text/plain", "ok");
    listenerRef second = runner->createListener(0, "", {}, {});
    second->registerContentPage("/c", "text/plain", "ok");
    const int secondPort = second->localEndpoint().port;
    EXPECT_TRUE(answered(secondPort));
    EXPECT_TRUE(answered(port));

    runner->removeListener(second);
    EXPECT_THROW(client refused(secondPort), std::runtime_error);
    EXPECT_EQ(thrownText([&] { runner->removeListener(second); }),
              "void httpServer_Runner::removeListener(refPtr<refCountedTimeSlicer<httpServer_SocketListener, "
              "trigger> >) -  Listener for :0 does not exist");

    // Removal by endpoint also takes the requested port 0, not the real one.
    runner->removeListener(socketOps::endpoint{"127.0.0.1", 0});
    EXPECT_THROW(client refused(port), std::runtime_error);
    EXPECT_EQ(thrownText(
                  [&] {
                      runner->removeListener(socketOps::endpoint{"1.2.3.4", 5});
                  }),
              "void httpServer_Runner::removeListener(const socketOps::endpoint&) -  Listener for 1.2.3.4:5 "
              "does not exist");
}

TEST_F(HttpServerRunner, StoppingEndsIdleConnectionsAtOnce)
{
    startServer();
    listener->registerContentPage("/c", "text/plain", "ok");
    client idle(port);
    idle.send("GET /c HTTP/1.1\r\n\r\n");
    ASSERT_EQ(bodyOf(idle.readResponse()), "ok");
    runner.reset();
    EXPECT_TRUE(idle.closedByServer()) << "while the listener is still held";
}

TEST_F(HttpServerRunner, StoppingLetsAnExchangeUnderWayFinish)
{
    httpServer_RunnerSettings s;
    // Three seconds in microseconds, ample for the client to finish its request during the stop.
    s.m_graceTimeUs = 3000000;
    startServer(s);
    listener->registerContentPage("/c", "text/plain", "ok");
    client busy(port);
    // The blank line is held back, so the request is still unfinished when the stop begins.
    busy.send("GET /c HTTP/1.1\r\nHost: x\r\n");
    usleep(50000);
    // The reset waits for the exchange to end, so it runs on its own thread while this one sends
    // the rest. The pauses before and after let the server read the first part and the stop get
    // under way.
    std::thread stopper([this] { runner.reset(); });
    usleep(100000);
    busy.send("\r\n");
    EXPECT_EQ(bodyOf(busy.readResponse()), "ok");
    EXPECT_TRUE(busy.closedByServer()) << "and then it ends as an idle one";
    // The thread uses the fixture's runner, so it must have ended before the test does.
    stopper.join();
}

TEST_F(HttpServerRunner, StoppingWithAnUnansweredRequestTakesTheGraceTime)
{
    httpServer_RunnerSettings s;
    s.m_graceTimeUs = 300000;
    startServer(s);
    listener->registerPath("/api", 1);
    client waiting(port);
    waiting.send("GET /api HTTP/1.1\r\n\r\n");
    refPtr<httpServer_RequestEntry> r = nextRequest();
    ASSERT_TRUE(r);

    const auto start = std::chrono::steady_clock::now();
    runner.reset();
    // Nobody answers the request, so the reset has to use up the full 300000 microseconds, which
    // are 300 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    pollfd p{waiting.get(), POLLIN, 0};
    // A closed connection would count as readable, so zero from poll means neither data nor a
    // close.
    EXPECT_EQ(poll(&p, 1, 50), 0) << "the connection outlives the runner";
    // Gives up the fixture's listener reference. The connection then closes although the test
    // still holds the request entry.
    listener = listenerRef();
    EXPECT_TRUE(waiting.closedByServer()) << "the listener's end closes it";
}

} // namespace
