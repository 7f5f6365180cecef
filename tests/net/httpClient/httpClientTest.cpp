/*
 * Checks the HTTP client from the inside out: the text of a request, the response parser fed by
 * hand, then whole exchanges over loopback sockets. In the socket tests a server thread plays a
 * prepared reply while the client's runner drives the connection and reports through callbacks.
 * Those callbacks fill a log behind a mutex, which the test polls until an error arrives or a
 * deadline passes. Objects handed to the runner as user data are declared before it, so that they
 * outlive it.
 */
#include "net/httpClient/httpClientResponseParser.h"
#include "net/httpClient/httpClient_Connection.h"
#include "net/httpClient/httpClient_Request.h"
#include "net/httpClient/httpClient_Runner.h"
#include "tests/support/fakeServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;

// What one run of the parser produced. An empty error with ok false means the bytes ran out before
// the response was complete, so both have to be looked at.
struct parsed
{
    bool ok = false;
    std::string error;
    refPtr<httpClient_RequestResponseEntry> response{new httpClient_RequestResponseEntry()};
    bool untilClose = false;
};

// Feeds the bytes in pieces of `piece` bytes, then the end of the stream.
parsed parse(const std::string& bytes, std::size_t piece, bool closeAtEnd)
{
    parsed out;
    httpClientResponseParser parser;
    parser.start(out.response);
    try
    {
        for (std::size_t at = 0; at < bytes.size(); at += piece)
        {
            const std::string part = bytes.substr(at, piece);
            parser.append(part.data(), part.size());
            // Stops at the first complete response, so later pieces are not fed. The false says
            // that the stream has not ended yet.
            if (parser.advance(false) == httpClientResponseParser::phase::complete)
            {
                out.ok = true;
                out.untilClose = parser.readUntilClose();
                return out;
            }
        }
        // Reached when the pieces alone did not complete a response. Passing true for the end of
        // the stream completes a body that runs until close, and turns a body cut short into an
        // error.
        out.ok = parser.advance(closeAtEnd) == httpClientResponseParser::phase::complete;
        out.untilClose = parser.readUntilClose();
    }
    catch (const std::runtime_error& e)
    {
        out.error = e.what();
    }
    return out;
}
} // namespace

TEST(HttpClientRequest, RequestText)
{
    httpClient_Request get("h", "/a b?c");
    EXPECT_EQ(get.port(), 80);
    // The question mark is escaped along with the space, so a path given here cannot carry a query
    // string. A request without a body still states a length of 0.
    EXPECT_EQ(buildRequestText(get), "GET /a%20b%3Fc HTTP/1.1\r\nAccept: */*\r\nHost: h\r\nContent-Length:0\r\n\r\n");

    httpClient_Request post("h", 8080, "POST", "/in");
    post.headers["Accept"] = "text/plain";
    post.headers["X-Extra"] = "1";
    post.body = "hello";
    // A header set by the caller replaces the default of the same name, here Accept.
    // Content-Length comes after all the other headers and is taken from the body: 5 for "hello".
    EXPECT_EQ(buildRequestText(post), "POST /in HTTP/1.1\r\nAccept: text/plain\r\nHost: h\r\nX-Extra: 1\r\n"
                                      "Content-Length:5\r\n\r\nhello");

    refPtr<httpClient_Request> queued(new httpClient_Request("h", "/"));
    // With no result queued, popResult returns a null reference and does not wait.
    EXPECT_EQ(queued->popResult().get(), nullptr);
    refPtr<httpClient_RequestResponseEntry> entry(new httpClient_RequestResponseEntry());
    queued->pushResult(entry);
    queued->pushResult(entry);
    EXPECT_TRUE(queued->resultEvent().timedWait(0));
    EXPECT_FALSE(queued->resultsEmpty());
}

TEST(HttpClientResponse, ParsesWhateverPiecesTheBytesComeIn)
{
    struct responseCase
    {
        const char* name;
        std::string bytes;
        // Whether the end of the stream follows the bytes; if not, the parser is merely left
        // waiting for more.
        bool closeAtEnd;
        std::string error; // empty: a response
        int status = 0;
        std::string reason = {};
        std::string body = {};
        bool untilClose = false;
    };
    // In the chunked row, 4 bytes "abcd" and 3 bytes "efg" join to "abcdefg"; the ";x=1" after the
    // size is skipped and the header names and values match in any case. The huge sizes are
    // refused from the size alone, as no data follows them. The overlong size has the value 1 but
    // is refused for its 13 digits.
    const responseCase cases[] = {
        {"by length", "HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\nhello", false, "", 200, "OK", "hello"},
        {"by length, more sent", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello!!", false, "", 200, "OK", "hello"},
        {"empty reason", "HTTP/1.1 204 \r\nContent-Length: 0\r\n\r\n", false, "", 204, "", ""},
        {"until close", "HTTP/1.0 200 OK\r\n\r\nall of it", true, "", 200, "OK", "all of it", true},
        {"chunked", "HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: CHUNKED\r\n\r\n4\r\nabcd\r\n3;x=1\r\nefg\r\n0\r\nT: v\r\n\r\n",
         false, "", 200, "OK", "abcdefg"},
        {"no second blank", "HTTP/1.1 200\r\n\r\n", false, "Badly formed server response"},
        {"header without colon", "HTTP/1.1 200 OK\r\nnocolon\r\n\r\n", false, "Badly formed server response"},
        {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel", true, "Premature end of stream"},
        {"chunk cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8\r\nabc", true,
         "Premature end of stream"},
        {"headers cut short", "HTTP/1.1 200 OK\r\nA: b", true, "Premature end of stream"},
        {"signed chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-5\r\n", false,
         "Badly formed chunk size"},
        {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
         "Badly formed chunk size"},
        {"huge chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFF\r\n", false,
         "Response too large"},
        {"overlong chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0000000000001\r\n", false,
         "Badly formed chunk size"},
        {"huge length", "HTTP/1.1 200 OK\r\nContent-Length: 999999999\r\n\r\n", false, "Response too large"},
        {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\n", false, "Badly formed server response"},
        {"unsupported encoding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n", false,
         "Unsupported transfer encoding (gzip)"},
    };
    for (const responseCase& c : cases)
    {
        // Single bytes split every line end and number, 7 cuts at uneven places, and the last size
        // gives everything at once. No row may have empty bytes: a piece of 0 would keep the loop
        // in parse from moving on.
        for (const std::size_t piece : {std::size_t(1), std::size_t(7), c.bytes.size()})
        {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            const parsed p = parse(c.bytes, piece, c.closeAtEnd);
            EXPECT_EQ(p.error, c.error);
            if (c.error.empty())
            {
                // An unfinished response leaves the error empty too, so completion is asserted
                // before the fields are compared.
                ASSERT_TRUE(p.ok);
                EXPECT_EQ(p.response->statusCode, c.status);
                EXPECT_EQ(p.response->text, c.reason);
                EXPECT_EQ(p.response->body, c.body);
                EXPECT_EQ(p.untilClose, c.untilClose);
            }
        }
    }
    // A trailer after the closing chunk of size 0 ends up in the same map as the ordinary headers.
    const parsed trailers = parse("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nT: v\r\n\r\n", 100, false);
    EXPECT_EQ(trailers.response->headers.at("T"), "v");
}

namespace
{
// A server thread that answers each request on a connection with the next
// scripted reply, then closes after the last.
class scriptedHttpServer
{
public:
    explicit scriptedHttpServer(std::vector<std::string> replies, bool closeAfterEach = false)
        : m_replies(std::move(replies)), m_closeAfterEach(closeAfterEach)
    {
        // Started in the constructor's body, when the server socket and the replies that serve()
        // uses already exist.
        m_thread = std::thread([this] { serve(); });
    }
    // Waits for serve() to finish, which happens once the replies are used up or an accept times
    // out. A test that makes fewer connections than its script expects is therefore held here for
    // up to 20 seconds.
    ~scriptedHttpServer() { m_thread.join(); }
    int port() const { return m_server.port(); }
    std::vector<std::string> requests;
    // Atomic because the test reads it while the server thread may still be counting.
    std::atomic<int> connections{0};

private:
    void serve()
    {
        // Counts across connections, so a client that reconnects gets the next reply and not the
        // first one again.
        std::size_t next = 0;
        while (next < m_replies.size())
        {
            testSupport::fakeConnection c = m_server.accept(20s);
            if (!c.valid())
            {
                return;
            }
            ++connections;
            do
            {
                c.clearReceived();
                const std::string request = c.readUntil("\r\n\r\n", 20s);
                if (request.empty())
                {
                    // Nothing arrived on this connection. The reply is not used up, and the outer
                    // loop waits for another connection to give it to.
                    break;
                }
                // Recorded before the reply is sent, so a client that has its answer finds its
                // request already listed.
                requests.push_back(request);
                c.send(m_replies[next++]);
            } while (!m_closeAfterEach && next < m_replies.size());
        }
    }

    testSupport::fakeServer m_server;
    std::vector<std::string> m_replies;
    bool m_closeAfterEach;
    std::thread m_thread;
};
} // namespace

TEST(HttpClient, GetAgainstALocalServer)
{
    struct getCase
    {
        const char* name;
        std::string reply;
        int status;
        std::string body;
        std::string error;
    };
    // A status such as 404 is an ordinary result and comes back with its body. Only a broken
    // response throws, and in those rows the status and body are placeholders that are not
    // compared.
    const getCase cases[] = {
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", 200,
         "hello world", ""},
        {"a 404 comes back", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope", 404, "nope", ""},
        {"until close", "HTTP/1.0 200 OK\r\n\r\nuntil the end", 200, "until the end", ""},
        {"short body", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nshort", 0, "", "Premature end of stream"},
        {"oversized chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7FFFFFFF\r\nx", 0, "",
         "Response too large"},
    };
    for (const getCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        scriptedHttpServer server({c.reply}, true);
        int status = 0;
        std::string body;
        try
        {
            httpGet("http://127.0.0.1:" + std::to_string(server.port()) + "/path", status, body);
            // Reached only when httpGet did not throw, so a row that expects an error fails here.
            EXPECT_EQ(c.error, "");
            EXPECT_EQ(status, c.status);
            EXPECT_EQ(body, c.body);
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
        ASSERT_EQ(server.requests.size(), 1u);
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test. The Host header carries no port, although the URL names one.
        EXPECT_EQ(server.requests[0].rfind("GET /path HTTP/1.1\r\nAccept: */*\r\nHost: 127.0.0.1\r\n", 0), 0u);
    }
}

TEST(HttpClient, UrlsHttpGetRefuses)
{
    struct refusedCase
    {
        const char* url;
        const char* error;
    };
    // The scheme has to stand at the very start, so text before a valid URL is refused as well. A
    // port without a host still counts as a blank address.
    const refusedCase cases[] = {
        {"https://127.0.0.1/", "Not an http url"},
        {"see http://127.0.0.1/", "Not an http url"},
        {"http://:8080/", "Address is blank"},
        {"http://", "Address is blank"},
    };
    for (const refusedCase& c : cases)
    {
        SCOPED_TRACE(c.url);
        int status = 0;
        std::string body;
        try
        {
            httpGet(c.url, status, body);
            ADD_FAILURE();
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
}

TEST(HttpClient, OneConnectionCarriesQueuedRequestsInTurn)
{
    // The first reply leaves the connection open and the second announces its close, so both
    // requests can be served on one connection.
    scriptedHttpServer server({"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none",
                               "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\ntwo"});
    httpClient_Runner runner;
    refPtr<httpClientMachine> connection =
        runner.newConnection(socketOps::endpoint::resolve("127.0.0.1", server.port()));
    refPtr<httpClient_Request> first = connection->newRequest("GET", "/1");
    refPtr<httpClient_Request> second = connection->newRequest("GET", "/2");
    refPtr<httpClient_RequestResponseEntry> a;
    refPtr<httpClient_RequestResponseEntry> b;
    // The response is in the third argument by the time execute returns, so the first exchange is
    // over before the second begins.
    httpClient_Request::execute(first, *connection, a);
    httpClient_Request::execute(second, *connection, b);
    EXPECT_EQ(a->body, "one");
    EXPECT_EQ(b->body, "two");
    EXPECT_EQ(server.connections.load(), 1) << "kept alive between the two";
    runner.removeConnection(connection);
    // A connection can be removed once; a second removal is reported as a logic error and not
    // ignored.
    EXPECT_THROW(runner.removeConnection(connection), std::logic_error);

    // Same port as the connection, so the host is the one thing that differs. The refusal is
    // thrown to the caller from queueRequest and does not go through an error callback.
    refPtr<httpClient_Request> elsewhere(new httpClient_Request("127.0.0.2", server.port(), "/"));
    try
    {
        connection->queueRequest(elsewhere);
        ADD_FAILURE();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(std::string(e.what()),
                  "refPtr<httpClient_Request> httpClient_Connection::queueRequest(refPtr<httpClient_Request>)"
                  " - IP host in request does not match connection object");
    }
}

namespace
{
// Written by the runner thread, read by the test.
struct attemptLog
{
    std::mutex lock;
    std::vector<std::string> statuses;
    std::vector<std::string> errors;
    bool failed()
    {
        std::lock_guard<std::mutex> guard(lock);
        return !errors.empty();
    }
};
// The user pointer comes back exactly as it was given to queueRequest, so it has to point to an
// attemptLog for this cast to hold.
void onStatus(refPtr<httpClient_Request>, const std::string& text, void* user)
{
    auto* log = static_cast<attemptLog*>(user);
    std::lock_guard<std::mutex> guard(log->lock);
    log->statuses.push_back(text);
}
void onError(refPtr<httpClient_Request>, const std::string& text, void* user)
{
    auto* log = static_cast<attemptLog*>(user);
    std::lock_guard<std::mutex> guard(log->lock);
    log->errors.push_back(text);
}
// Does nothing, because the requests that use it are expected to fail; a success would show up as
// a missing error.
void onComplete(refPtr<httpClient_Request>, refPtr<httpClient_RequestResponseEntry>, void*) {}
} // namespace

TEST(HttpClient, AFailedAttemptIsRetriedUpToTheLimit)
{
    // Both attempts meet a server that closes before answering.
    scriptedHttpServer server({"", ""}, true);
    // Declared outside the block below so that it outlives the runner, whose callbacks hold a
    // pointer to it.
    attemptLog log;
    {
        httpClient_Runner runner;
        refPtr<httpClientMachine> connection =
            runner.newConnection(socketOps::endpoint::resolve("127.0.0.1", server.port()));
        refPtr<httpClient_Request> request = connection->newRequest("GET", "/");
        // The limit counts attempts, not retries: with 2, the first failure is reported as a
        // status and the second as the error.
        request->attemptLimit = 2;
        connection->queueRequest(request, onComplete, onError, onStatus, &log);
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        // The deadline turns a request that never reports back into failed expectations instead of
        // a test that hangs.
        while (!log.failed() && std::chrono::steady_clock::now() < deadline)
        {
            std::this_thread::sleep_for(10ms);
        }
        runner.removeConnection(connection);
    }
    // Read without the lock, as the runner that wrote to the log has gone out of scope.
    EXPECT_EQ(log.errors, std::vector<std::string>{"Premature end of stream"});
    EXPECT_EQ(std::count(log.statuses.begin(), log.statuses.end(), "Premature end of stream"), 1)
        << "the first failure is reported as a status and retried";
    EXPECT_EQ(std::count(log.statuses.begin(), log.statuses.end(), "Connecting"), 2);
    EXPECT_EQ(server.connections.load(), 2);
}

TEST(HttpClientRunner, WaitGrowsWhenIdleAndShrinksOnActivity)
{
    httpClient_Runner runner;
    // The runner adapts on its own too; this drives the rule directly.
    runner.waitAnswered(1);
    EXPECT_EQ(runner.currentWait(), 100);
    runner.waitAnswered(0);
    EXPECT_EQ(runner.currentWait(), 200);
    // Ten more idle answers are enough to reach the ceiling of 1000, and the wait has to stay
    // there instead of growing on.
    for (int i = 0; i < 10; ++i)
    {
        runner.waitAnswered(0);
    }
    EXPECT_EQ(runner.currentWait(), 1000);
    // A negative answer brings the wait back to 100 just as a positive one does; only 0 counts as
    // idle.
    runner.waitAnswered(-1);
    EXPECT_EQ(runner.currentWait(), 100);
}

namespace
{
// Makes the request's continue check throw something that is no
// std::exception once the status `armOn` has been reported (at once when it
// is empty).
struct throwingCheck
{
    std::string armOn;
    // Stays true once set, so every later continue check throws as well.
    std::atomic<bool> armed{false};
    attemptLog log;
};
void armingStatus(refPtr<httpClient_Request> request, const std::string& text, void* user)
{
    auto* check = static_cast<throwingCheck*>(user);
    // The whole text is compared, so armOn has to match the reported status exactly.
    if (text == check->armOn)
    {
        check->armed = true;
    }
    // onStatus casts its user pointer to an attemptLog, so it is given the log inside the check
    // and not the check itself.
    onStatus(request, text, &check->log);
}
void throwingError(refPtr<httpClient_Request> request, const std::string& text, void* user)
{
    onError(request, text, &static_cast<throwingCheck*>(user)->log);
}
bool throwWhenArmed(refPtr<httpClient_Request>, void* user)
{
    if (static_cast<throwingCheck*>(user)->armed)
    {
        // An int slips past handlers for std::exception and can be caught only by a catch-all,
        // which has no message of its own to report.
        throw 7;
    }
    return true;
}
} // namespace

TEST(HttpClient, AFailureThatIsNoStdExceptionNamesTheStateItHappenedIn)
{
    const std::string prefix = "trigger httpClient_Connection::";
    const std::string suffix = "(const httpClient_Connection::message_t&) - Unknown exception";
    struct unknownCase
    {
        std::string armOn;
        // What the server sends before it goes quiet.
        std::string reply;
        std::string error;
    };
    // Each reply stops partway through what its state is reading: no blank line after the headers,
    // 2 of 10 body bytes, 2 of 5 chunk bytes. The client is thus still in that state when the
    // check throws. The chunked state's message alone ends in a full stop.
    const unknownCase cases[] = {
        {"", "", prefix + "establishConnectionState" + suffix},
        {"Reading response status", "", prefix + "readStatusLineState" + suffix},
        {"Reading response headers", "HTTP/1.1 200 OK\r\n", prefix + "readHeaderLineState" + suffix},
        {"Reading response body (identity encoding)", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab",
         prefix + "readBodyState" + suffix},
        {"Reading response body (chunked encoding)",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhe", prefix + "readBodyChunkedState" + suffix + "."},
    };
    for (const unknownCase& c : cases)
    {
        SCOPED_TRACE(c.error);
        testSupport::fakeServer server;
        std::atomic<bool> done{false};
        std::thread peer(
            [&]
            {
                testSupport::fakeConnection connection;
                // Accepts in short slices so that the thread notices done even if the client fails
                // before it connects, as it may in the first row.
                while (!done && !connection.valid())
                {
                    connection = server.accept(100ms);
                }
                if (connection.valid() && !connection.readUntil("\r\n\r\n", 20s).empty())
                {
                    connection.send(c.reply);
                }
                // Keeps the connection open until the client has failed. Closing it earlier would
                // end the stream, and the error could be a premature end instead of the one looked
                // for.
                while (!done)
                {
                    std::this_thread::sleep_for(10ms);
                }
            });
        throwingCheck check;
        check.armOn = c.armOn;
        // The first row names no status to wait for, so its check throws from the first time it is
        // asked.
        check.armed = c.armOn.empty();
        {
            httpClient_Runner runner;
            refPtr<httpClientMachine> connection =
                runner.newConnection(socketOps::endpoint::resolve("127.0.0.1", server.port()));
            refPtr<httpClient_Request> request = connection->newRequest("GET", "/");
            // With a single attempt the first failure is final and goes to the error callback; a
            // higher limit would report it as a status and try again.
            request->attemptLimit = 1;
            connection->queueRequest(request, onComplete, throwingError, armingStatus, throwWhenArmed, &check);
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            while (!check.log.failed() && std::chrono::steady_clock::now() < deadline)
            {
                std::this_thread::sleep_for(10ms);
            }
            runner.removeConnection(connection);
        }
        done = true;
        // The thread uses the server, the flag and the row by reference, so it has to end before
        // this pass of the loop does.
        peer.join();
        EXPECT_EQ(check.log.errors, std::vector<std::string>{c.error});
    }
}
