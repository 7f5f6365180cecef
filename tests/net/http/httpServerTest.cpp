/*
 * Tests how an HTTP server parses requests and picks the page that answers them. A page may be a
 * fixed text, a file, a queue for the application, a predicate asked repeatedly, or a callback
 * that takes the socket. Each test starts the server through the fixture, registers its pages, and
 * compares raw responses byte by byte, header spacing included. For queued paths the test plays
 * the application, either directly through nextRequest or with a background thread that answers
 * while the test acts as the client. Other tests cover keeping connections open, bodies arriving
 * in pieces, and malformed input.
 */
#include "tests/net/httpServerFixture.h"

#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <poll.h>
#include <string>
#include <vector>

namespace
{

using netTest::bodyOf;
using netTest::client;

class HttpServer : public netTest::httpServerFixture
{
};

// The answer for a path without a page, which is a 200 in spite of its text. The body is exactly
// 90 bytes long, so a change of wording must change Content-Length as well.
const std::string notFoundResponse200 =
    "HTTP/1.1 200 OK\r\nContent-Type:text/html\r\nContent-Length:90\r\n\r\n"
    "<HTML><HEAD><title>Not Found</title></HEAD><BODY>Resource Not Found "
    "(Pagelo)</BODY></HTML>";
// The answer when a page is found but has nothing to give, such as a static page with a missing or
// empty file. The body is the same as above, but the status line says 404 and HTTP/1.0.
const std::string notFoundResponse404 = "HTTP/1.0 404 Resource Not Found\r\nContent-Type:text/html\r\n"
                                        "Content-Length:90\r\n\r\n"
                                        "<HTML><HEAD><title>Not Found</title></HEAD><BODY>Resource Not Found "
                                        "(Pagelo)</BODY></HTML>";

// Uses a new connection for each request and returns the response with its header, so callers can
// compare the whole text.
std::string get(int port, const std::string& path)
{
    client c(port);
    c.send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    return c.readResponse();
}

TEST_F(HttpServer, PagesAnswerByTheirKind)
{
    startServer();
    testSupport::tempDir dir;
    const std::string file = dir.file("policy.xml");
    testSupport::writeFile(file, "<cross-domain-policy/>");
    listener->registerContentPage("/c", "text/plain", "first");
    // Registering a path again replaces its page. Both texts are five bytes long, so only the body
    // shows which one was served.
    listener->registerContentPage("/c", "text/plain", "hello");
    listener->registerStaticPage("/s", "text/xml", file);
    listener->registerStaticPage("/missing", "text/xml", dir.file("absent.xml"));

    // The query and the host part of an absolute address are removed before the lookup. What
    // remains must match exactly, so a slash at the end or a capital letter leads to the not-found
    // page.
    const struct
    {
        std::string path;
        std::string response;
    } cases[] = {
        {"/c", "HTTP/1.1 200 OK\r\nContent-Type:text/plain\r\nContent-Length:5\r\n\r\nhello"},
        {"/c?x=1", "HTTP/1.1 200 OK\r\nContent-Type:text/plain\r\nContent-Length:5\r\n\r\nhello"},
        {"http://somewhere/c", "HTTP/1.1 200 OK\r\nContent-Type:text/plain\r\nContent-Length:5\r\n\r\nhello"},
        {"/c/", notFoundResponse200},
        {"/C", notFoundResponse200},
        {"/nothing", notFoundResponse200},
        {"/s", "HTTP/1.1 200 OK\r\nContent-Type:text/xml\r\nContent-Length:22\r\n\r\n<cross-domain-policy/>"},
        {"/missing", notFoundResponse404},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(get(port, c.path), c.response);
    }
}

TEST_F(HttpServer, AStaticPageIsReadForEveryRequest)
{
    startServer();
    testSupport::tempDir dir;
    const std::string file = dir.file("page.txt");
    // Registered before the file exists: the path is only opened when a request comes in. The
    // steps below change the file between requests, and a cached copy would show up as an old
    // answer.
    listener->registerStaticPage("/p", "text/plain", file);

    testSupport::writeFile(file, "one");
    EXPECT_EQ(bodyOf(get(port, "/p")), "one");
    std::remove(file.c_str());
    EXPECT_EQ(get(port, "/p"), notFoundResponse404);
    testSupport::writeFile(file, "");
    EXPECT_EQ(get(port, "/p"), notFoundResponse404) << "an empty file counts as missing";
    testSupport::writeFile(file, "three");
    EXPECT_EQ(get(port, "/p"), "HTTP/1.1 200 OK\r\nContent-Type:text/plain\r\nContent-Length:5\r\n\r\nthree");
}

TEST_F(HttpServer, AnEmptyDefaultPageAnswersWithNotFound)
{
    startServer();
    // The default page answers paths that have no page of their own. An empty entry in its place
    // turns the usual 200 not-found text into the 404 one.
    listener->pages().setDefaultPage(pageEntry());
    EXPECT_EQ(get(port, "/anything"), notFoundResponse404);
}

TEST_F(HttpServer, QueuedRequestsCarryWhatTheClientSentAndGetTheApplicationsAnswer)
{
    startServer();
    listener->registerPath("/api", 1);
    client c(port);
    // Content-Length counts the 18 bytes of "op=getstatus&seq=1". The query has an escaped letter,
    // so that raw and decoded views of it can be told apart below.
    c.send("POST /api?mode=x&y=%41 HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: 18\r\n\r\nop=getstatus&seq=1");
    refPtr<httpServer_RequestEntry> r = nextRequest();
    ASSERT_TRUE(r);
    // The number given to registerPath comes back with each request, so the application can tell
    // its paths apart.
    EXPECT_EQ(r->pathId(), 1);
    EXPECT_EQ(r->method(), "POST");
    EXPECT_EQ(r->path(), "/api");
    // The URI keeps the query as it was sent, with %41 in place, while queryParameters holds the
    // decoded "A".
    EXPECT_EQ(r->requestURI(), "/api?mode=x&y=%41");
    EXPECT_EQ(r->version(), "HTTP/1.1");
    // Header names are found whatever their case, and an absent header reads as an empty string.
    EXPECT_EQ(r->getHeader("content-type"), "application/x-www-form-urlencoded");
    EXPECT_TRUE(r->hasHeader("host"));
    EXPECT_EQ(r->getHeader("authorization"), "");
    EXPECT_EQ(r->content(), uniString::utf8("op=getstatus&seq=1"));
    EXPECT_EQ(r->queryParameters().at("y"), uniString::utf8("A"));
    ASSERT_EQ(r->queryParameterList().size(), 2u);
    // The list keeps the parameters in the order sent, so "mode" comes before "y".
    EXPECT_EQ(r->queryParameterList()[0].first, uniString::utf8("mode"));
    EXPECT_EQ(r->peerAddress(), "127.0.0.1");
    socketOps::endpoint clientSide;
    // The client's own local port is the one the server sees as the peer's port.
    socketOps::getLocalEndpointTHROW(c.get(), clientSide);
    EXPECT_EQ(r->peerPort(), clientSide.port);

    r->sendResponse("<response/>", "text/xml");
    EXPECT_EQ(c.readResponse(),
              "HTTP/1.1 200 OK\r\nContent-Type:text/xml\r\nContent-Length:11\r\n\r\n<response/>");
}

TEST_F(HttpServer, AnswersGoOutInTheOrderTheApplicationGivesThem)
{
    startServer();
    listener->registerPath("/api", 1);
    client first(port);
    first.send("GET /api?n=1 HTTP/1.1\r\n\r\n");
    refPtr<httpServer_RequestEntry> a = nextRequest();
    client second(port);
    second.send("GET /api?n=2 HTTP/1.1\r\n\r\n");
    refPtr<httpServer_RequestEntry> b = nextRequest();
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_EQ(a->queryParameters().at("n"), uniString::utf8("1")) << "queued in arrival order";

    // Answers the later request first. Each answer must reach its own connection without waiting
    // for the older request.
    b->sendResponse("two", "text/plain");
    EXPECT_EQ(bodyOf(second.readResponse()), "two");
    pollfd p{first.get(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 50), 0) << "the first request is still waiting";
    a->sendResponse("one", "text/plain");
    EXPECT_EQ(bodyOf(first.readResponse()), "one");
}

TEST_F(HttpServer, AResponseTextTheApplicationWritesItselfIsSentUnchanged)
{
    startServer();
    listener->registerPath("/api", 1);
    client c(port);
    c.send("GET /api HTTP/1.1\r\n\r\n");
    refPtr<httpServer_RequestEntry> r = nextRequest();
    ASSERT_TRUE(r);
    // The application supplies the status line and headers itself here, and the server adds
    // nothing. responseReady must follow, since it is what releases the text for sending.
    r->responseText() =
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\nContent-Length:0\r\n\r\n";
    r->responseReady();
    EXPECT_EQ(c.readResponse(), "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n"
                                "Content-Length:0\r\n\r\n");

    // An empty response counts as sent at once; the connection stays open.
    c.send("GET /api HTTP/1.1\r\n\r\n");
    r = nextRequest();
    ASSERT_TRUE(r);
    r->responseReady();
    // There is nothing to read before this, as the empty response put no byte on the wire. That
    // the next request arrives shows the connection went back to reading.
    c.send("GET /api HTTP/1.1\r\n\r\n");
    r = nextRequest();
    ASSERT_TRUE(r);
    r->sendResponse("after", "text/plain");
    EXPECT_EQ(bodyOf(c.readResponse()), "after");
}

TEST_F(HttpServer, KeepsOrClosesTheConnectionByVersionAndConnectionHeader)
{
    startServer();
    listener->registerContentPage("/c", "text/plain", "ok");
    // HTTP/1.0 closes unless asked to keep alive, and every other version text here keeps the
    // connection unless told to close. Header values are compared without regard to case. The
    // version is compared exactly, so "HTTP/1.0 " with a trailing space is not treated as 1.0 and
    // the connection is kept.
    const struct
    {
        std::string version;
        std::string connection;
        bool kept;
    } cases[] = {
        {"HTTP/1.0", "", false},      {"HTTP/1.0", "keep-alive", true}, {"HTTP/1.0", "Keep-Alive", true},
        {"HTTP/1.0", "close", false}, {"HTTP/1.1", "", true},           {"HTTP/1.1", "close", false},
        {"HTTP/1.1", "CLOSE", false}, {"HTTP/1.1", "keep-alive", true}, {"HTTP/2", "", true},
        {"HTTP/1.0 ", "", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.version + " / " + c.connection);
        client conn(port);
        const std::string header = c.connection.empty() ? "" : "Connection: " + c.connection + "\r\n";
        conn.send("GET /c " + c.version + "\r\n" + header + "\r\n");
        EXPECT_EQ(bodyOf(conn.readResponse()), "ok");
        // The second request asks for a close, so kept connections also end and the check below
        // holds for both kinds.
        if (c.kept)
        {
            conn.send("GET /c HTTP/1.1\r\nConnection: close\r\n\r\n");
            EXPECT_EQ(bodyOf(conn.readResponse()), "ok") << "a second request on the same connection";
        }
        EXPECT_TRUE(conn.closedByServer());
    }
}

TEST_F(HttpServer, OnlyTheFirstOfTwoRequestsInOnePacketIsAnswered)
{
    startServer();
    listener->registerContentPage("/c", "text/plain", "ok");
    client c(port);
    // Both requests go out in one call so that the server can read them together. A client has to
    // wait for an answer before it sends its next request.
    c.send("GET /c HTTP/1.1\r\n\r\nGET /c HTTP/1.1\r\n\r\n");
    EXPECT_EQ(bodyOf(c.readResponse()), "ok");
    pollfd p{c.get(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 100), 0) << "the second request was dropped with the first one's bytes";
}

TEST_F(HttpServer, PlainChunkedAndSlowBodiesReachTheApplication)
{
    startServer();
    listener->registerPath("/echo", 5);
    // Echoes each body from a background thread, leaving the test free to act as the client.
    netTest::applicationThread app(listener, [](httpServer_RequestEntry& r)
                                   { r.sendResponse(r.content().toStdString(), "text/plain"); });
    // The two chunks hold 5 and 6 bytes and join to "hello world". The extension ";x=y" and the
    // trailer after the last chunk must be skipped and must not show up in the body.
    const std::string chunked = "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                                "5\r\nhello\r\n6;x=y\r\n world\r\n0\r\nX-Trailer: 1\r\n\r\n";
    const struct
    {
        const char* name;
        std::string request;
        // Bytes per send, where 0 means the whole request at once.
        std::size_t step;
        std::string body;
    } cases[] = {
        {"plain", "POST /echo HTTP/1.1\r\nContent-Length: 11\r\n\r\nhello world", 0, "hello world"},
        {"chunked", chunked, 0, "hello world"},
        {"plain, a byte at a time", "POST /echo HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", 1, "hello"},
        {"chunked, a byte at a time", chunked, 1, "hello world"},
        {"chunked, three bytes at a time", chunked, 3, "hello world"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        client conn(port);
        if (c.step == 0)
        {
            conn.send(c.request);
        }
        // The check for a positive step matters, since adding 0 would never end the loop. The last
        // piece may be shorter, which substr allows.
        for (std::size_t at = 0; c.step > 0 && at < c.request.size(); at += c.step)
        {
            ASSERT_TRUE(conn.send(c.request.substr(at, c.step)));
            // A short pause makes it likely that the pieces arrive apart, so the parser has to
            // resume in the middle of lines and chunk sizes.
            usleep(500);
        }
        EXPECT_EQ(bodyOf(conn.readResponse()), c.body);
    }
}

TEST_F(HttpServer, CurlRequestsAreAnswered)
{
    startServer();
    listener->registerPath("/api", 1);
    netTest::applicationThread app(listener,
                                   [](httpServer_RequestEntry& r)
                                   {
                                       // The parts are joined by single spaces even when they are
                                       // empty, so a GET with neither content type nor body yields
                                       // "GET" and two spaces.
                                       r.sendResponse(r.method() + " " + r.getHeader("content-type") + " " +
                                                          r.content().toStdString(),
                                                      "text/plain");
                                   });
    const struct
    {
        std::string arguments;
        std::string output;
    } cases[] = {
        {"-d 'op=getstatus&seq=1'", "POST application/x-www-form-urlencoded op=getstatus&seq=1"},
        {"-H 'Transfer-Encoding: chunked' -H 'Content-Type: text/plain' -d 'op=logdata'",
         "POST text/plain op=logdata"},
        {"--http1.0 -d 'a=1'", "POST application/x-www-form-urlencoded a=1"},
        {"", "GET  "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.arguments);
        EXPECT_EQ(netTest::curl(c.arguments + " " + url("/api")), c.output);
    }
    // Two requests over one kept connection.
    EXPECT_EQ(netTest::curl(url("/api") + " " + url("/api?again")), "GET  GET  ");
}

TEST_F(HttpServer, PredicatePagesAreAskedUntilTheyHaveAnswered)
{
    startServer();
    // The predicate runs on the server's side while the test reads these values, hence the
    // atomics.
    std::atomic<int> asked{0};
    std::atomic<int> seenValue{-1};
    listener->registerPredicate(
        "/wait",
        [&](refPtr<httpServer_RequestEntry> r)
        {
            seenValue = r->pathId();
            // The first two calls return false, which leaves the request waiting to be asked
            // again. The third one answers, so the count ends at 3.
            if (++asked < 3)
            {
                return false;
            }
            // The response must be in place before true is returned, as that tells the server to
            // send it.
            r->responseText() = "HTTP/1.1 200 OK\r\nContent-Length:4\r\n\r\nread";
            return true;
        },
        42);
    EXPECT_EQ(bodyOf(get(port, "/wait")), "read");
    EXPECT_EQ(asked.load(), 3);
    EXPECT_EQ(seenValue.load(), 42);
}

TEST_F(HttpServer, ACallbackPageTakesTheSocketOver)
{
    startServer();
    std::atomic<int> seenValue{-1};
    listener->registerCallback(
        "/vu",
        [&](refPtr<httpServer_RequestEntry> r, socketOps::tSOCKET s)
        {
            seenValue = r->pathId();
            // In blocking mode a plain send waits for room and does not fail when the buffer is
            // full.
            socketOps::setNonblock(s, false);
            const std::string reply = "HTTP/1.0 200 OK\r\nContent-Length:6\r\n\r\nstream";
            ::send(s, reply.data(), reply.size(), MSG_NOSIGNAL);
            // The callback owns the socket from here on and has to close it. That close is what
            // the client sees at the end of the test.
            socketOps::closeSocket(static_cast<const socketOps::tSOCKET&>(s));
        },
        7);
    client c(port);
    c.send("GET /vu HTTP/1.1\r\n\r\n");
    EXPECT_EQ(bodyOf(c.readResponse()), "stream");
    EXPECT_EQ(seenValue.load(), 7);
    EXPECT_TRUE(c.closedByServer());
}

TEST_F(HttpServer, RequestsThatCannotBeParsedAreClosedWithoutAnAnswer)
{
    startServer();
    listener->registerContentPage("/c", "text/plain", "ok");
    // In order: no version, an empty path, a path without a leading slash, a header without a
    // colon, an unsupported transfer coding, a negative chunk size, and a chunk size of 18
    // hexadecimal digits. The last needs 72 bits and would overflow a 64-bit number.
    const std::string cases[] = {
        "GET /c\r\n\r\n",
        "GET  HTTP/1.1\r\n\r\n",
        "GET c HTTP/1.1\r\n\r\n",
        "GET /c HTTP/1.1\r\nno colon\r\n\r\n",
        "GET /c HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n",
        "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n-1\r\n",
        "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\n",
    };
    for (const std::string& request : cases)
    {
        SCOPED_TRACE(request);
        client c(port);
        c.send(request);
        EXPECT_TRUE(c.closedByServer());
        // A request that cannot be parsed gets no error response, only the close.
        EXPECT_EQ(c.readResponse(), "");
    }
    EXPECT_EQ(bodyOf(get(port, "/c")), "ok") << "the server goes on";
}

} // namespace
