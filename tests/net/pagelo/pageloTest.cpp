// The Pagelo server behind the DJ port's title page, over real sockets:
// request parsing, the handler kinds, ranges, conditional requests, limits,
// authentication, pacing; and the HTTP date conversions it uses.
#include "net/pagelo/httpDate.h"
#include "net/pagelo/pagelo.h"

#include "runtime/logging/logFloodGuard.h"

#include "tests/support/eventually.h"
#include "tests/support/localPorts.h"
#include "tests/support/logCapture.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

using namespace std::chrono_literals;

// A client connected from the given loopback address (any 127.x.y.z is
// this host's own).
int openClient(int port, const std::string& from = "127.0.0.1")
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Binding before the connect fixes the source address, which the server uses to share out its
    // places. The port stays zero, so the kernel picks one.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    const sockaddr_in address = testSupport::loopback(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    {
        ::close(fd);
        // The socket is already closed here, so a caller that gets -1 has nothing to release.
        return -1;
    }
    return fd;
}

// Everything the server sends until it closes (bounded in time).
std::string readToClose(int fd, std::chrono::milliseconds limit = 10s)
{
    std::string got;
    // The limit covers the whole read. Each poll waits at most 20 ms, so the deadline is checked
    // again even when nothing arrives; at the limit, whatever has come so far is returned.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until)
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) != 1)
        {
            continue;
        }
        char bytes[8192];
        const ssize_t n = ::recv(fd, bytes, sizeof bytes, 0);
        // A reset ends the reading just as an orderly close does, and the bytes received before it
        // are kept.
        if (n <= 0)
        {
            break;
        }
        got.append(bytes, static_cast<std::size_t>(n));
    }
    return got;
}

// Written by echoCallback and read by a test after its exchange has returned, when the reply shows
// that the callback has run.
std::string lastQuery;
bool lastQueryNull = false;

// Supplies only the body; the server adds the status line and the headers around it. Returning 0
// makes the server answer 404, which the tests trigger with "fail" in the query.
int echoCallback(const char* query, char* reply, int* length, void*)
{
    // A null query is noted separately because lastQuery alone could not tell it from an empty
    // one.
    lastQueryNull = query == nullptr;
    lastQuery = query != nullptr ? query : "";
    if (lastQuery.find("fail") != std::string::npos)
    {
        return 0;
    }
    const std::string body = "<p>" + lastQuery + "</p>";
    std::memcpy(reply, body.data(), body.size());
    *length = static_cast<int>(body.size());
    return 1;
}

// Unlike echoCallback, this writes the complete response, status line included, and the server
// passes it on unchanged. The length leaves out the terminating zero of the array.
int defaultPage(const char*, char* reply, int* length, void*, pageloConnection*)
{
    const char page[] = "HTTP/1.0 200 OK\r\n\r\ndefault";
    std::memcpy(reply, page, sizeof page - 1);
    *length = static_cast<int>(sizeof page - 1);
    return 1;
}

// Kept apart from the body because a HEAD request for an unknown path gets exactly this much.
const std::string notFoundHead =
    "HTTP/1.0 404 Not Found: Pagelo\r\nWWW-authenticate: basic realm=\"Pagelo\"\r\nContent-type: text/html\r\n\r\n";
const std::string notFound =
    notFoundHead + "<HTML><HEAD><title>Request Not Found</title></HEAD><BODY>Request Not Found</BODY></HTML>";
const std::string badRequest = "HTTP/1.0 400 Bad Request\r\n\r\n"
                               "<HTML><HEAD><title>Bad Request</title></HEAD><BODY>Bad Request</BODY></HTML>";

// Gives each test a fresh server with four places, the echo callback at /admin.cgi and a 1000-byte
// buffer at /buffer. A test that needs other limits or credentials calls create again, which
// replaces the server and changes the port.
class Pagelo : public ::testing::Test
{
protected:
    void SetUp() override { create(nullptr, nullptr, 4); }
    void TearDown() override { destroy(); }

    void create(const char* user, const char* password, int maxConnections)
    {
        // Any earlier server goes first, so that repeated calls neither leak it nor leave it
        // running beside the new one.
        destroy();
        port = testSupport::freePortPair();
        server = pageloCreate(static_cast<std::uint16_t>(port), maxConnections, user, password, 128000);
        ASSERT_NE(server, nullptr);
        ASSERT_EQ(pageloAddCallbackHandler(server, "/admin.cgi", "text/html", nullptr, echoCallback), 1);
        // The alphabet repeats every 26 bytes, so a range that starts one byte off shows in the
        // comparison: offset 10 begins with 'k', offset 11 with 'l'.
        for (int i = 0; i < 1000; ++i)
        {
            buffer[i] = static_cast<char>('a' + i % 26);
        }
        ASSERT_EQ(pageloAddBufferHandler(server, "/buffer", "application/x-test", buffer, 1000), 1);
    }

    // Clearing the pointer makes a second call harmless, so a test may destroy the server itself
    // and TearDown then finds nothing to do.
    void destroy()
    {
        if (server != nullptr)
        {
            pageloDestroy(server);
            server = nullptr;
        }
    }

    // Uses one connection for one request and takes everything up to the close as the reply, so it
    // relies on the server closing after it has answered.
    std::string exchange(const std::string& request, const std::string& from = "127.0.0.1")
    {
        const int fd = openClient(port, from);
        if (fd < 0)
        {
            return "<no connection>";
        }
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::string reply = readToClose(fd, 30s);
        ::close(fd);
        return reply;
    }

    // Gives the bytes that a range reply must carry; from + count must stay within 1000.
    std::string part(int from, int count) const { return std::string(buffer + from, static_cast<std::size_t>(count)); }

    int port = 0;
    pageloServer* server = nullptr;
    char buffer[1000];
};

TEST_F(Pagelo, TheTitlePageCallbackGetsTheQueryAndItsReplyIsFramed)
{
    // The length of 35 is the 28 characters of the query plus 3 for the opening tag and 4 for the
    // closing one.
    EXPECT_EQ(exchange("GET /admin.cgi?pass=x&mode=updinfo&song=abc HTTP/1.0\r\n\r\n"),
              "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 35\r\n\r\n"
              "<p>pass=x&mode=updinfo&song=abc</p>");
    EXPECT_EQ(lastQuery, "pass=x&mode=updinfo&song=abc");
    // Without a question mark the callback gets a null query, not an empty string.
    exchange("GET /admin.cgi HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(lastQueryNull);
    EXPECT_EQ(exchange("GET /admin.cgi?fail HTTP/1.0\r\n\r\n"), notFound);
    int requests = 0;
    int completions = 0;
    ASSERT_EQ(pageloGetHandlerStats(server, "/admin.cgi", &requests, &completions), 1);
    // All three requests reached the handler, but the one whose callback returned 0 does not count
    // as completed.
    EXPECT_EQ(requests, 3);
    EXPECT_EQ(completions, 2);
}

TEST_F(Pagelo, RequestLinesAndLimits)
{
    struct requestCase
    {
        std::string request;
        std::string reply;
    };
    // Together with the request line, 23 headers make 24 lines, which is the most that is served;
    // one more header turns the same request into a 400.
    std::string lines23 = "GET /admin.cgi?q HTTP/1.0\r\n";
    for (int i = 0; i < 23; ++i)
    {
        lines23 += "X-Header-" + std::to_string(i) + ": v\r\n";
    }
    const std::string lines24 = lines23 + "X-One-More: v\r\n";
    const std::string served = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 8\r\n\r\n<p>q</p>";
    // The method matches in any letter case while the path must match exactly. Bare line feeds and
    // a missing HTTP version are accepted, but a full URL as the target finds no handler. The
    // empty reply in the last case marks the overlong line, which is checked separately.
    const requestCase cases[] = {
        {"get /admin.cgi?q HTTP/1.0\r\n\r\n", served},
        {"GET /admin.cgi?q\n\n", served},
        {"PUT /admin.cgi?q HTTP/1.0\r\n\r\n", badRequest},
        {"\r\n", badRequest},
        {"GET /Admin.cgi HTTP/1.0\r\n\r\n", notFound},
        {"GET http://host/admin.cgi HTTP/1.0\r\n\r\n", notFound},
        {"HEAD /nothing HTTP/1.0\r\n\r\n", notFoundHead},
        {lines23 + "\r\n", served},
        {lines24 + "\r\n", badRequest},
        {"GET /admin.cgi?" + std::string(600, 'q') + " HTTP/1.0\r\n\r\n", ""},
    };
    for (const requestCase& c : cases)
    {
        const std::string reply = exchange(c.request);
        if (c.reply.empty())
        {
            // A line of more than 511 bytes is cut; what follows it is read
            // as a header line, and the request is still served.
            EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK", 0), 0u) << reply;
            // The text before the query takes 15 of the 511 bytes, so 496 of the 600 letters reach
            // the callback.
            EXPECT_EQ(lastQuery.size(), 511u - std::strlen("GET /admin.cgi?"));
            continue;
        }
        EXPECT_EQ(reply, c.reply) << c.request.substr(0, 60);
    }
}

// libshout asks "OPTIONS *" with an Upgrade to TLS before each title update
// of its DJ clients: a plain 200 is its "no TLS here", and nothing is logged;
// every other request the server cannot take is still refused and logged.
TEST_F(Pagelo, AnOptionsProbeIsAnsweredAndOnlyRealRefusalsAreLogged)
{
    testSupport::logCapture log;
    logFloodGuard refusals(1000);
    pageloSetRefusalLog(server, &refusals, "[PAGE]", "the source port is another");
    const std::string probeReply = "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n";
    struct probeCase
    {
        std::string request;
        std::string reply;
        bool logged;
    };
    // Only a target of exactly "*" counts as the probe, with the method in any letter case. A path
    // or "*?" after OPTIONS is refused like any other bad request.
    const probeCase cases[] = {
        {"OPTIONS * HTTP/1.1\r\nHost: 127.0.0.1:8020\r\nUser-Agent: libshout/2.4.6\r\nConnection: Upgrade\r\n"
         "Upgrade: TLS/1.0, HTTP/1.1\r\n\r\n",
         probeReply, false},
        {"options * HTTP/1.0\r\n\r\n", probeReply, false},
        {"OPTIONS /admin.cgi HTTP/1.1\r\n\r\n", badRequest, true},
        {"OPTIONS *? HTTP/1.1\r\n\r\n", badRequest, true},
        // An ICY source login on the wrong port.
        {"night:guess\r\nicy-name:x\r\n\r\n", badRequest, true},
    };
    // Counts the cases marked as logged, three of the five here, so the log must hold exactly that
    // many refusal lines; a line for a probe would make one too many.
    std::size_t refused = 0;
    for (const probeCase& c : cases)
    {
        EXPECT_EQ(exchange(c.request), c.reply) << c.request;
        refused += c.logged ? 1 : 0;
    }
    // The server holds the guard: it goes first.
    destroy();
    const std::vector<std::string> lines = log.linesStartingWith("W [PAGE] Refused a request from 127.0.0.1: 400");
    EXPECT_EQ(lines.size(), refused) << ::testing::PrintToString(lines);
}

TEST_F(Pagelo, BufferRangesFollowTheRangeHeader)
{
    struct rangeCase
    {
        const char* range;
        const char* status;
        int from;
        int count;
    };
    // Both ends of a range are inclusive, so 0-99 is 100 bytes, and -100 means the last 100,
    // starting at 900. An end past the buffer is cut to its size, and a range that then covers
    // everything is answered with 200. Lists of ranges and the eleven-digit number are ignored and
    // the whole buffer is sent, whereas a start at or past the end, or one after its own end,
    // gives 416.
    const rangeCase cases[] = {
        {"bytes=0-99", "206 Partial Content", 0, 100},
        {"bytes=900-", "206 Partial Content", 900, 100},
        {"bytes=-100", "206 Partial Content", 900, 100},
        {"bytes=0-999", "200 OK", 0, 1000},
        {"bytes=0-5000", "200 OK", 0, 1000},
        {"bytes=0-10,20-30", "200 OK", 0, 1000},
        {"bytes= 10 - 19", "206 Partial Content", 10, 10},
        {"bytes=12345678901-", "200 OK", 0, 1000},
        {"bytes=1000-", "416", 0, 0},
        {"bytes=5000-6000", "416", 0, 0},
        {"bytes=50-10", "416", 0, 0},
    };
    for (const rangeCase& c : cases)
    {
        const std::string reply = exchange(std::string("GET /buffer HTTP/1.0\r\nRange: ") + c.range + "\r\n\r\n");
        // Only the head of a 416 reply is compared; whatever body follows is left open.
        if (std::string(c.status) == "416")
        {
            EXPECT_EQ(reply.rfind("HTTP/1.0 416 Requested Range Not Satisfiable\r\n\r\n", 0), 0u) << c.range;
            continue;
        }
        const std::string head = "HTTP/1.0 " + std::string(c.status) + "\r\ncontent-type: application/x-test\r\n" +
                                 "content-length: " + std::to_string(c.count) + "\r\n\r\n";
        EXPECT_EQ(reply, head + part(c.from, c.count)) << c.range;
    }
    // HEAD reports the length of 1000 that a GET would have, but sends no body.
    const std::string head = exchange("HEAD /buffer HTTP/1.0\r\n\r\n");
    EXPECT_EQ(head, "HTTP/1.0 200 OK\r\ncontent-type: application/x-test\r\ncontent-length: 1000\r\n\r\n");
}

TEST_F(Pagelo, ConditionalRequestsCompareWithTheLastModifiedTime)
{
    const std::string date = "Sun, 06 Nov 1994 08:49:37 GMT";
    const std::string modified = "GET /buffer HTTP/1.0\r\nIf-Modified-Since: " + date + "\r\n\r\n";
    const std::string unmodified = "GET /buffer HTTP/1.0\r\nIf-Unmodified-Since: " + date + "\r\n\r\n";
    EXPECT_EQ(exchange(modified).rfind("HTTP/1.0 200 OK", 0), 0u) << "no last-modified time: no test";
    // This number is the same moment as the date above. An equal time counts as not modified and
    // gives 304; a time one second later, set further down, is enough to get the full reply again.
    ASSERT_EQ(pageloSetLastModified(server, "/buffer", 784111777), 1);
    EXPECT_EQ(exchange(modified).rfind("HTTP/1.0 304 Not Modified", 0), 0u);
    EXPECT_EQ(exchange(unmodified).rfind("HTTP/1.0 412 Precondition Failed", 0), 0u);
    ASSERT_EQ(pageloSetLastModified(server, "/buffer", 784111778), 1);
    EXPECT_EQ(exchange(modified).rfind("HTTP/1.0 200 OK", 0), 0u);
}

TEST_F(Pagelo, FilesStreamsAndTheDefaultHandler)
{
    testSupport::tempDir dir;
    const std::string content(10000, 'f');
    testSupport::writeFile(dir.file("page.bin"), content);
    ASSERT_EQ(pageloAddFileHandler(server, "/file", "application/octet-stream", dir.file("page.bin").c_str()), 1);
    // Registering a path whose file does not exist succeeds; the absence shows only when the path
    // is requested, as a 404.
    ASSERT_EQ(pageloAddFileHandler(server, "/gone", "text/plain", dir.file("missing").c_str()), 1);
    EXPECT_EQ(exchange("GET /file HTTP/1.0\r\n\r\n"),
              "HTTP/1.0 200 OK\r\ncontent-type: application/octet-stream\r\ncontent-length: 10000\r\n\r\n" + content);
    EXPECT_EQ(exchange("GET /gone HTTP/1.0\r\n\r\n"), notFound);
    EXPECT_EQ(exchange("GET /elsewhere HTTP/1.0\r\n\r\n"), notFound);
    // The default handler takes paths that no other handler matches, and clearing it brings the
    // 404 back.
    ASSERT_EQ(pageloSetDefaultHandler(server, nullptr, defaultPage), 1);
    EXPECT_EQ(exchange("GET /elsewhere HTTP/1.0\r\n\r\n"), "HTTP/1.0 200 OK\r\n\r\ndefault");
    ASSERT_EQ(pageloClearDefaultHandler(server), 1);
    EXPECT_EQ(exchange("GET /elsewhere HTTP/1.0\r\n\r\n"), notFound);
}

TEST_F(Pagelo, RegistrationRefusesAPathTwiceAndRemovalFreesIt)
{
    // A path that is already registered is refused with -1 even when all the arguments are the
    // same. Once removed it can be added again, and removing it twice gives -1 as well.
    EXPECT_EQ(pageloAddCallbackHandler(server, "/admin.cgi", "text/html", nullptr, echoCallback), -1);
    EXPECT_EQ(pageloRemoveHandler(server, "/admin.cgi"), 1);
    EXPECT_EQ(pageloRemoveHandler(server, "/admin.cgi"), -1);
    EXPECT_EQ(exchange("GET /admin.cgi HTTP/1.0\r\n\r\n"), notFound);
    EXPECT_EQ(pageloAddCallbackHandler(server, "/admin.cgi", "text/html", nullptr, echoCallback), 1);
    // A zero rate and a null server are both turned down with -1.
    EXPECT_EQ(pageloSetMeterRate(server, 0), -1);
    EXPECT_EQ(pageloSetMeterRate(nullptr, 3), -1);
}

// Whether the server has closed the connection, within the limit; bytes it
// sent first are read and dropped.
bool closedByServer(int fd, std::chrono::milliseconds limit = 30s)
{
    // The bytes have to be drained along the way, because the close becomes visible only after
    // everything sent before it has been read. A receive error such as a reset also counts as
    // closed.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until)
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) != 1)
        {
            continue;
        }
        char bytes[65536];
        if (::recv(fd, bytes, sizeof bytes, 0) <= 0)
        {
            return true;
        }
    }
    return false;
}

// Takes the server's own mutex, since the count changes while the server works. The result is a
// snapshot that may be out of date once the mutex is released, so tests that expect a change poll
// it.
int openConnections(pageloServer* server)
{
    pthread_mutex_lock(&server->mutex);
    const int n = server->openConnections;
    pthread_mutex_unlock(&server->mutex);
    return n;
}

std::string loopbackAddress(int n)
{
    return "127.0.0." + std::to_string(n);
}

// Half-sent requests ("GET /admin.cgi" and nothing more) held open, with no
// deadline to free a place: one address gets a share of the places and no
// more, and once every place is taken the one that has waited longest gives
// way, so a title update from another address is served all the same.
TEST_F(Pagelo, HalfSentRequestsCannotLockOutAnotherAddress)
{
    struct holdCase
    {
        int addresses;
        int each;
        int held;
        // A holder the server closes: past its address's share, or the
        // longest waiting when the newcomer needs its place.
        int closed;
    };
    // With 16 places, one address opening 20 connections keeps 4 of them, so the fifth, index 4,
    // is closed. Four addresses with 5 each also keep 4 apiece and fill all 16 places; the
    // newcomer then takes the place of index 0, the longest waiting.
    const holdCase cases[] = {{1, 20, 4, 4}, {4, 5, 16, 0}};
    for (const holdCase& hc : cases)
    {
        SCOPED_TRACE(std::to_string(hc.addresses) + " addresses");
        create(nullptr, nullptr, 16);
        // An hour is far longer than the test runs, so a place can only be freed by the share per
        // address or by the newcomer.
        ASSERT_EQ(pageloSetRequestDeadline(server, 3600), 1);
        std::vector<int> holding;
        for (int a = 1; a <= hc.addresses; ++a)
        {
            for (int i = 0; i < hc.each; ++i)
            {
                holding.push_back(openClient(port, loopbackAddress(a)));
                ASSERT_GE(holding.back(), 0);
                ::send(holding.back(), "GET /admin.cgi", 14, MSG_NOSIGNAL);
            }
        }
        // Connecting succeeds on the client's side before the server has dealt with the
        // connection, so the count needs time to settle.
        EXPECT_TRUE(testSupport::eventually([&] { return openConnections(server) == hc.held; }));
        EXPECT_EQ(exchange("GET /admin.cgi?q HTTP/1.0\r\n\r\n", "127.0.0.9").rfind("HTTP/1.0 200 OK", 0), 0u);
        EXPECT_TRUE(closedByServer(holding[static_cast<std::size_t>(hc.closed)]));
        for (const int fd : holding)
        {
            ::close(fd);
        }
    }
}

// Every place busy with a reply the client does not read: nothing waits for
// a request, so a newcomer is turned away rather than cutting a reply.
TEST_F(Pagelo, ANewcomerIsTurnedAwayWhileEveryPlaceSendsAReply)
{
    testSupport::tempDir dir;
    // 32 MiB is far more than the socket buffers take, so the reply cannot finish while the client
    // does not read.
    testSupport::writeFile(dir.file("large.bin"), std::string(32u << 20, 'L'));
    ASSERT_EQ(
        pageloAddFileHandler(server, "/large", "application/octet-stream", dir.file("large.bin").c_str()), 1);
    ASSERT_EQ(pageloSetRequestDeadline(server, 3600), 1);
    std::vector<int> readers;
    // One connection from each of four addresses fills the fixture's four places without any
    // address using up its share.
    for (int a = 1; a <= 4; ++a)
    {
        readers.push_back(openClient(port, loopbackAddress(a)));
        ASSERT_GE(readers.back(), 0);
        const int small = 4096;
        ::setsockopt(readers.back(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        // Bounds the waiting receive below, which would otherwise block for good if the reply
        // never began.
        const timeval patience{30, 0};
        ::setsockopt(readers.back(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        ::send(readers.back(), "GET /large HTTP/1.0\r\n\r\n", 23, MSG_NOSIGNAL);
        // The reply has begun: the place is no longer waiting for a request.
        std::string start(15, '\0');
        // Peeking leaves the 15 bytes of "HTTP/1.0 200 OK" in the socket, so the client still has
        // not read any of its reply.
        ASSERT_EQ(::recv(readers.back(), start.data(), start.size(), MSG_PEEK | MSG_WAITALL), 15);
    }
    const int newcomer = openClient(port, "127.0.0.9");
    ASSERT_GE(newcomer, 0);
    const std::string request = "GET /admin.cgi?q HTTP/1.0\r\n\r\n";
    ::send(newcomer, request.data(), request.size(), MSG_NOSIGNAL);
    // The newcomer is closed without a single byte of reply, not even an error status.
    EXPECT_EQ(readToClose(newcomer, 30s), "");
    ::close(newcomer);
    // All four replies still hold their places, so none was cut to make room.
    EXPECT_EQ(openConnections(server), 4);
    for (const int fd : readers)
    {
        ::close(fd);
    }
}

TEST_F(Pagelo, ARequestNotCompleteByTheDeadlineLosesItsPlace)
{
    // A deadline of zero is refused, so it cannot be used to switch the limit off.
    EXPECT_EQ(pageloSetRequestDeadline(server, 0), -1);
    ASSERT_EQ(pageloSetRequestDeadline(server, 1), 1);
    // Every place taken, each from its own address: two send nothing, two
    // stop inside their request.
    std::vector<int> held;
    for (const char* start : {"", "", "GET /admin.cgi?q HTTP/1.0\r\n", "GET /adm"})
    {
        held.push_back(openClient(port, loopbackAddress(static_cast<int>(held.size()) + 1)));
        ASSERT_GE(held.back(), 0);
        ::send(held.back(), start, std::strlen(start), MSG_NOSIGNAL);
    }
    for (const int fd : held)
    {
        EXPECT_TRUE(closedByServer(fd));
        ::close(fd);
    }
    // The longer deadline keeps the one-second limit from cutting off the ordinary request that
    // now has to find a free place.
    ASSERT_EQ(pageloSetRequestDeadline(server, 30), 1);
    EXPECT_EQ(exchange("GET /admin.cgi?q HTTP/1.0\r\n\r\n").rfind("HTTP/1.0 200 OK", 0), 0u);
}

TEST_F(Pagelo, AReplyTheClientNeverReadsIsDroppedAfterTheDeadline)
{
    testSupport::tempDir dir;
    testSupport::writeFile(dir.file("large.bin"), std::string(32u << 20, 'L'));
    ASSERT_EQ(
        pageloAddFileHandler(server, "/large", "application/octet-stream", dir.file("large.bin").c_str()), 1);
    // The same setting that limits a request also limits a reply that makes no progress.
    ASSERT_EQ(pageloSetRequestDeadline(server, 1), 1);
    const int fd = openClient(port);
    ASSERT_GE(fd, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const std::string request = "GET /large HTTP/1.0\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    const auto until = std::chrono::steady_clock::now() + 30s;
    // Both waits share the one 30-second limit set above, so the second gets only what the first
    // has left over.
    const auto waitForOpen = [&](int n)
    {
        while (openConnections(server) != n && std::chrono::steady_clock::now() < until)
        {
            std::this_thread::sleep_for(20ms);
        }
        return openConnections(server) == n;
    };
    // The connection must be seen open first; otherwise the zero from before it was accepted would
    // satisfy the next wait.
    ASSERT_TRUE(waitForOpen(1));
    // The client has read nothing, and the kernel's buffers hold far less
    // than the file: the place was given up, not the file sent.
    EXPECT_TRUE(waitForOpen(0)) << "the stalled reply still holds its place";
    std::string start(15, '\0');
    // What had already reached the client's receive buffer can still be read after the server has
    // dropped the connection.
    EXPECT_EQ(::recv(fd, start.data(), start.size(), MSG_WAITALL), 15);
    EXPECT_EQ(start, "HTTP/1.0 200 OK") << "the reply had begun";
    ::close(fd);
}

TEST_F(Pagelo, BasicAuthenticationWhenUserAndPasswordAreGiven)
{
    // Replaces the fixture's server with one that asks for credentials.
    create("user", "secret", 4);
    EXPECT_EQ(exchange("GET /admin.cgi?q HTTP/1.0\r\n\r\n").rfind("HTTP/1.0 401 Unauthorized\r\nServer: Pagelo", 0),
              0u);
    char encoded[64];
    // The 11 input characters encode to 16 plus the terminating zero, well within the 64 bytes.
    pageloBase64("user:secret", encoded);
    EXPECT_STREQ(encoded, "dXNlcjpzZWNyZXQ=");
    EXPECT_EQ(exchange(std::string("GET /admin.cgi?q HTTP/1.0\r\nAuthorization: Basic ") + encoded + "\r\n\r\n")
                  .rfind("HTTP/1.0 200 OK", 0),
              0u);
    create("user", "", 4);
    EXPECT_EQ(exchange("GET /admin.cgi?q HTTP/1.0\r\n\r\n").rfind("HTTP/1.0 200 OK", 0), 0u)
        << "an empty password means no authentication";
    // The port is given free before it is used again, so that the failure expected next comes from
    // the length of the credentials: 200 and 54 characters, 255 with a colon between them.
    destroy();
    EXPECT_EQ(pageloCreate(static_cast<std::uint16_t>(port), 4, std::string(200, 'u').c_str(),
                           std::string(54, 'p').c_str(), 1000),
              nullptr);
}

TEST_F(Pagelo, PacedHandlersNeedABudget)
{
    // The handler now has a rate but the server has no bandwidth to spend, so the request is
    // refused with 503 until a budget is set.
    ASSERT_EQ(pageloSetHandlerRate(server, "/buffer", 128000, 0), 1);
    EXPECT_EQ(exchange("GET /buffer HTTP/1.0\r\n\r\n").rfind("HTTP/1.0 503 Service Unavailable", 0), 0u);
    ASSERT_EQ(pageloSetBandwidth(server, 1000000), 1);
    // The meter computes the remaining budget at its next tick.
    std::string reply;
    // Fifty attempts with 100 ms between them allow at least five seconds for that tick.
    for (int attempt = 0; attempt < 50; ++attempt)
    {
        reply = exchange("GET /buffer HTTP/1.0\r\n\r\n");
        if (reply.rfind("HTTP/1.0 200 OK", 0) == 0)
        {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(reply, "HTTP/1.0 200 OK\r\ncontent-type: application/x-test\r\ncontent-length: 1000\r\n\r\n" +
                         part(0, 1000));
}

TEST_F(Pagelo, DestroyingTheServerClosesOpenConnections)
{
    const int fd = openClient(port);
    ASSERT_GE(fd, 0);
    ::send(fd, "GET /admin.cgi", 14, MSG_NOSIGNAL);
    // Gives the server time to accept the connection and read the half request, so that destroy
    // meets a connection in use.
    std::this_thread::sleep_for(100ms);
    destroy();
    EXPECT_EQ(readToClose(fd), "");
    ::close(fd);
}

TEST(HttpDate, ParsesTheRfc1123LayoutWithNamedAndNumericZones)
{
    struct dateCase
    {
        const char* text;
        std::time_t expected;
    };
    // A result of 0 stands for text that cannot be parsed, including the two older date layouts,
    // an unknown zone, day 32 and hour 24. A zone ahead of GMT is subtracted: +0100 gives
    // 784111777 - 3600 = 784108177, while -0130 adds 5400. The weekday may be missing, and text
    // after a semicolon is ignored.
    const dateCase cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"06 Nov 1994 08:49:37 GMT", 784111777},
        {"Sun, 06 Nov 1994 08:49:37 UT", 784111777},
        {"Sun, 06 Nov 1994 08:49:37 +0100", 784108177},
        {"Sun, 06 Nov 1994 08:49:37 -0130", 784117177},
        {"Sun, 06 Nov 1994 03:49:37 EST", 784111777},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 0},
        {"Sun Nov  6 08:49:37 1994", 0},
        {"Sun, 06 Nov 1994 08:49:37 CET", 0},
        {"Sun, 32 Nov 1994 08:49:37 GMT", 0},
        {"Sun, 06 Nov 1994 24:49:37 GMT", 0},
        {"Sat, 29 Oct 1994 19:43:31 GMT; length=34343", 783459811},
        {"", 0},
    };
    for (const dateCase& c : cases)
    {
        EXPECT_EQ(parseHttpDate(c.text), c.expected) << c.text;
    }
    char out[64];
    EXPECT_STREQ(formatHttpDate(784111777, out, 1), "Sun, 06 Nov 1994 08:49:37 GMT");
    // Months count from zero, as in struct tm, and their names must match in letter case.
    EXPECT_EQ(httpDateMonth("Dec"), 11);
    EXPECT_EQ(httpDateMonth("dec"), -1);
    // Offsets are in seconds and negative to the west: seven hours are 25200. An unknown name
    // gives a constant of its own.
    EXPECT_EQ(httpDateZoneOffset("PDT"), -25200);
    EXPECT_EQ(httpDateZoneOffset("XYZ"), unknownHttpZone);
}

} // namespace
