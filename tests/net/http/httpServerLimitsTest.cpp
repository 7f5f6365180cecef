/*
 * Tests the limits an HTTP server sets for its clients: size of bodies and headers, time to
 * deliver a request, connections in total and per address, and high descriptor numbers. The tests
 * start the server through the fixture, often with a tightened copy of the quick settings, then
 * act as clients on raw sockets and watch for an answer or a close. A page from
 * registerContentPage is answered by the server itself, while a path from registerPath puts the
 * request in a queue until the test takes it. Some tests finish by asking for /c on a fresh
 * connection, so that page must be registered as "ok" beforehand.
 */
#include "tests/net/httpServerFixture.h"

#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace
{

using netTest::bodyOf;
using netTest::client;

class HttpServerLimits : public netTest::httpServerFixture
{
};

// Changes the idle timeout alone and returns a copy, so a test can tighten further limits on the
// result before it starts the server.
httpServer_RunnerSettings withIdleTimeout(int milliseconds)
{
    httpServer_RunnerSettings s = netTest::quickSettings();
    s.m_idleTimeoutMs = milliseconds;
    return s;
}

// True when a fresh client gets "ok" from /c within a few seconds; clients
// refused on the way are retried.
bool answersWithin(int port, int milliseconds)
{
    // The deadline is checked only between attempts, so a slow read in the last one can run past
    // it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < until)
    {
        // Each attempt needs a new connection because a refused one cannot be used again. With no
        // listener on the port the constructor throws, so the caller gets an exception and not
        // false.
        client c(port);
        if (c.send("GET /c HTTP/1.1\r\n\r\n") && netTest::bodyOf(c.readResponse()) == "ok")
        {
            return true;
        }
        usleep(20000);
    }
    return false;
}

TEST_F(HttpServerLimits, ABodyPastTheCapIsRefusedWith413BeforeTheApplicationSeesIt)
{
    httpServer_RunnerSettings s = netTest::quickSettings();
    s.m_requestLimits.maxBodyBytes = 1000;
    startServer(s);
    listener->registerPath("/api", 1);
    // Each case is wrong by the smallest step. 1001 is one over the cap of 1000. In the chunked
    // case 3e8 is hexadecimal for 1000, which just fits, and the one-byte chunk after it makes
    // 1001, so the running total has to be checked and not each chunk alone.
    const struct
    {
        const char* name;
        std::string request;
    } cases[] = {
        {"declared length", "POST /api HTTP/1.1\r\nContent-Length: 1001\r\n\r\n"},
        {"negative declared length", "POST /api HTTP/1.1\r\nContent-Length: -1\r\n\r\n"},
        {"chunks adding up past the cap", "POST /api HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3e8\r\n" +
                                              std::string(1000, 'a') + "\r\n1\r\nb\r\n0\r\n\r\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        client conn(port);
        conn.send(c.request);
        const std::string response = conn.readResponse();
        EXPECT_EQ(response.rfind("HTTP/1.1 413 Payload Too Large\r\n", 0), 0u) << response;
        EXPECT_NE(response.find("Connection:close\r\n"), std::string::npos);
        EXPECT_TRUE(conn.closedByServer());
    }
    // The path belongs to the application, so a request that had slipped through would be waiting
    // in this queue.
    EXPECT_TRUE(listener->requestQueueEmpty());
}

TEST_F(HttpServerLimits, CurlSendingMoreThanOneMiBGets413)
{
    startServer();
    listener->registerPath("/api", 1);
    testSupport::tempDir dir;
    const std::string big = dir.file("big.bin");
    // One MiB is 1024 * 1024 = 1048576 bytes, so this file is a single byte over. No settings are
    // passed to startServer, which puts the fixture's default limit under test.
    testSupport::writeFile(big, std::string(1048577, 'x'));
    EXPECT_EQ(netTest::curl("-o /dev/null -w '%{http_code}' --data-binary @" + big + " " + url("/api")),
              "413");
    EXPECT_TRUE(listener->requestQueueEmpty());
}

TEST_F(HttpServerLimits, OversizedHeadersCloseTheConnection)
{
    startServer();
    listener->registerContentPage("/c", "text/plain", "ok");
    std::string manyHeaders = "GET /c HTTP/1.1\r\n";
    // Makes H0 to H100, 101 headers that come to only about 800 bytes, so it is their number that
    // breaks the limit and not their size.
    for (int i = 0; i < 101; ++i)
    {
        manyHeaders += "H" + std::to_string(i) + ": v\r\n";
    }
    // The first two requests never reach the blank line that ends a header, so the server has to
    // give up on size alone. The third is complete and fails by its header count.
    const std::string cases[] = {
        "GET /c HTTP/1.1\r\nX: " + std::string(17000, 'a'),
        "GET /" + std::string(17000, 'a'),
        manyHeaders + "\r\n",
    };
    for (const std::string& request : cases)
    {
        client conn(port);
        conn.send(request);
        EXPECT_TRUE(conn.closedByServer());
        // Unlike a body over the cap, which gets a 413, these requests get no status line at all.
        EXPECT_EQ(conn.readResponse(), "");
    }
    EXPECT_TRUE(answersWithin(port, 2000));
}

TEST_F(HttpServerLimits, AnIdleOrUnfinishedRequestIsCutOffAfterTheTimeOut)
{
    startServer(withIdleTimeout(200));
    listener->registerContentPage("/c", "text/plain", "ok");
    // Each text stalls the server at another stage: before the first byte, inside the header,
    // after 3 of 10 body bytes, and after 2 of the 5 bytes of a chunk.
    const std::string cases[] = {
        "",
        "GET /c HTTP/1.1\r\n",
        "POST /c HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc",
        "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab",
    };
    for (const std::string& request : cases)
    {
        SCOPED_TRACE(request);
        client conn(port);
        conn.send(request);
        // The wait is far longer than the 200 ms timeout, so a busy machine does not fail the
        // test.
        EXPECT_TRUE(conn.closedByServer(3000));
    }

    // The timeout also covers the pause after an answer, when no request has been started.
    client kept(port);
    kept.send("GET /c HTTP/1.1\r\n\r\n");
    EXPECT_EQ(bodyOf(kept.readResponse()), "ok");
    EXPECT_TRUE(kept.closedByServer(3000)) << "a kept connection waiting for its next request";
}

TEST_F(HttpServerLimits, AQueuedRequestWaitsForTheApplicationPastTheTimeOut)
{
    startServer(withIdleTimeout(100));
    listener->registerPath("/api", 1);
    client conn(port);
    conn.send("GET /api HTTP/1.1\r\n\r\n");
    refPtr<httpServer_RequestEntry> r = nextRequest();
    ASSERT_TRUE(r);
    // Three times the idle timeout. If that clock kept running while the application holds the
    // request, the connection would be gone before the answer is given.
    usleep(300000);
    r->sendResponse("late", "text/plain");
    EXPECT_EQ(bodyOf(conn.readResponse()), "late");
}

TEST_F(HttpServerLimits, ARequestTrickledInIsCutOffWhileOthersAreServed)
{
    startServer(withIdleTimeout(300));
    listener->registerContentPage("/c", "text/plain", "ok");
    const struct
    {
        const char* name;
        std::string request;
    } cases[] = {
        {"header", "GET /c HTTP/1.1\r\nX-Padding: " + std::string(4000, 'p')},
        {"body", "POST /c HTTP/1.1\r\nContent-Length: 4000\r\n\r\n" + std::string(4000, 'b')},
        {"chunked body",
         "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nfa0\r\n" + std::string(4000, 'b')},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        client slow(port);
        bool cutOff = false;
        bool othersServed = false;
        // Every byte is followed by a wait of about 20 ms, far below the 300 ms timeout, so a
        // clock restarted by each byte would never run out. Sending all of some 4000 bytes would
        // take around 80 seconds, and the loop would then end with cutOff still false.
        for (std::size_t i = 0; i < c.request.size() && !cutOff; ++i)
        {
            if (!slow.send(c.request.substr(i, 1)) || slow.closedByServer(20))
            {
                cutOff = true;
            }
            // Asked once, after the fourth byte, while the slow request is still unfinished. A
            // cut-off before that point leaves othersServed false and fails the test.
            if (i == 3)
            {
                othersServed = answersWithin(port, 2000);
            }
        }
        EXPECT_TRUE(othersServed);
        EXPECT_TRUE(cutOff) << "a request trickled in byte by byte must not hold its connection";
    }
}

TEST_F(HttpServerLimits, AFloodOfConnectionsLeavesTheServerAnswering)
{
    httpServer_RunnerSettings s = withIdleTimeout(300);
    s.m_maxConnections = 8;
    startServer(s);
    listener->registerContentPage("/c", "text/plain", "ok");
    // Owning the clients here keeps their silent sockets open until the test ends. With 60
    // connections for 8 places, an answer is possible only if the server frees places by itself.
    std::vector<std::unique_ptr<client>> flood;
    for (int i = 0; i < 60; ++i)
    {
        flood.push_back(std::make_unique<client>(port));
    }
    EXPECT_TRUE(answersWithin(port, 5000));
}

// A full server makes room for a new connection by closing the one that has
// waited longest for a request, idle after its answer or trickling one in.
TEST_F(HttpServerLimits, AFullServerDropsTheConnectionThatWaitedLongest)
{
    httpServer_RunnerSettings s = netTest::quickSettings();
    s.m_maxConnections = 3;
    startServer(s);
    listener->registerContentPage("/c", "text/plain", "ok");
    std::vector<std::unique_ptr<client>> held;
    held.push_back(std::make_unique<client>(port, "127.0.0.2"));
    held.back()->send("GET /c HTTP/1.1\r\n\r\n");
    // Reading the answer before the other clients connect makes this connection the one that has
    // waited longest.
    ASSERT_EQ(bodyOf(held.back()->readResponse()), "ok") << "kept open after its answer";
    for (int i = 0; i < 2; ++i)
    {
        held.push_back(std::make_unique<client>(port, "127.0.0.3"));
        held.back()->send("GET /c HTTP/1.1\r\nHost: trick");
    }
    // The fourth connection where three are allowed, so one of the held ones has to go.
    client extra(port);
    ASSERT_TRUE(extra.send("GET /c HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(bodyOf(extra.readResponse()), "ok");
    EXPECT_TRUE(held[0]->closedByServer()) << "the connection idle longest made room";
    // Completes the header begun above as "Host: trickling", so an answer proves that this
    // connection was left open with its partial request intact.
    held[2]->send("ling\r\n\r\n");
    EXPECT_EQ(bodyOf(held[2]->readResponse()), "ok") << "the younger ones are kept";
}

// Connections whose requests are being answered are never dropped: with all
// of them busy, one more is closed at once.
TEST_F(HttpServerLimits, AConnectionPastTheCapOfBusyOnesIsClosedAtOnce)
{
    httpServer_RunnerSettings s = netTest::quickSettings();
    s.m_maxConnections = 3;
    startServer(s);
    listener->registerPath("/api", 1);
    std::vector<std::unique_ptr<client>> busy;
    for (int i = 0; i < 3; ++i)
    {
        busy.push_back(std::make_unique<client>(port));
        busy.back()->send("GET /api HTTP/1.1\r\n\r\n");
    }
    // Every request waits for the application, which never answers here.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::size_t queued = 0;
    while (queued < 3 && std::chrono::steady_clock::now() < until)
    {
        // popRequest gives an empty reference while nothing is queued, hence the polling. Taking
        // an entry out does not answer it, so its connection stays busy.
        if (listener->popRequest())
        {
            ++queued;
        }
        else
        {
            usleep(10000);
        }
    }
    // Three popped requests prove that the server has read them all. Without this, a connection
    // still waiting for its request could be dropped to make room for the extra one.
    ASSERT_EQ(queued, 3u);
    client extra(port);
    EXPECT_TRUE(extra.closedByServer());
}

TEST_F(HttpServerLimits, OneAddressCannotTakeEveryPlace)
{
    httpServer_RunnerSettings s = netTest::quickSettings();
    s.m_maxConnections = 8;
    // With 3 of 8 places used, five are still free, so the refusal below can come only from the
    // share of one address.
    s.m_maxConnectionsPerPeer = 3;
    startServer(s);
    listener->registerContentPage("/c", "text/plain", "ok");
    std::vector<std::unique_ptr<client>> held;
    for (int i = 0; i < 3; ++i)
    {
        held.push_back(std::make_unique<client>(port, "127.0.0.2"));
        held.back()->send("GET /c HTTP/1.1\r\n\r\n");
        ASSERT_EQ(bodyOf(held.back()->readResponse()), "ok") << "kept open after its answer";
    }
    client extra(port, "127.0.0.2");
    EXPECT_TRUE(extra.closedByServer()) << "past its address's share";

    client other(port, "127.0.0.1");
    other.send("GET /c HTTP/1.1\r\n\r\n");
    EXPECT_EQ(bodyOf(other.readResponse()), "ok");

    // Closes one client of that address. The server may notice this a little later, so the loop
    // retries with short pauses, and each failed client is closed before the next attempt.
    held.pop_back();
    bool servedAgain = false;
    for (int attempt = 0; attempt < 100 && !servedAgain; ++attempt)
    {
        client again(port, "127.0.0.2");
        servedAgain = again.send("GET /c HTTP/1.1\r\n\r\n") && bodyOf(again.readResponse()) == "ok";
        if (!servedAgain)
        {
            usleep(20000);
        }
    }
    EXPECT_TRUE(servedAgain) << "a freed place of that address is taken again";
}

// Descriptor numbers past 1023 do not fit a select() set; the server must
// serve them like any other.
TEST_F(HttpServerLimits, ServesSocketsWithDescriptorNumbersPast1023)
{
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < 1400)
    {
        // A process may raise its soft limit only up to the hard one. Reading the limit back shows
        // whether the change took effect.
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 1400);
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur < 1400)
    {
        GTEST_SKIP() << "the descriptor limit cannot be raised past 1400";
    }
    std::vector<int> filler;
    const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(devNull, 0);
    while (true)
    {
        // The duplicate gets the lowest free number, so repeating this until 1100 fills every gap,
        // and descriptors opened afterwards get higher numbers. The limit of 1400 leaves room for
        // those.
        const int fd = fcntl(devNull, F_DUPFD_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        filler.push_back(fd);
        if (fd >= 1100)
        {
            break;
        }
    }
    startServer();
    listener->registerContentPage("/c", "text/plain", "ok");
    listener->registerPath("/api", 1);
    client first(port);
    // Client and server share this process, so the client's number shows that the low ones are
    // used up.
    EXPECT_GT(first.get(), 1024);
    EXPECT_TRUE(answersWithin(port, 2000));

    first.send("GET /api HTTP/1.1\r\n\r\n");
    refPtr<httpServer_RequestEntry> r = nextRequest();
    ASSERT_TRUE(r);
    EXPECT_GT(r->responseWakeDescriptor(), 1024);
    r->sendResponse("high", "text/plain");
    EXPECT_EQ(bodyOf(first.readResponse()), "high");

    // Stops the server before the low numbers are released. The framework calls TearDown again
    // after the test body, so it has to cope with a second call.
    TearDown();
    for (int fd : filler)
    {
        close(fd);
    }
    close(devNull);
}

} // namespace
