/*
 * Checks how a title update is built as an HTTP GET, how the reply's first line is judged, and how
 * the two work together in sendTitleUpdate over a loopback connection. The first tests call plain
 * functions. The later ones run a fake server beside the sender, with one of the two on a
 * std::async thread so that neither blocks the other. The sender reports failure by throwing, so
 * those tests compare exception texts. The quit flag is shared state outside the tests, and the
 * fixture clears it after each one.
 */
#include "broadcast/calyxtone/titleUpdateRequest.h"

#include "runtime/sync/quitFlag.h"
#include "tests/support/fakeServer.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>

namespace
{

using namespace std::chrono_literals;

// Escaping works byte by byte: the two UTF-8 bytes C3 A9 become %C3%A9. An unescaped & in the
// password or title would end that parameter early.
TEST(titleUpdateRequestTest, requestEscapesPasswordAndTitle)
{
    EXPECT_EQ(titleUpdateRequest("p&ss word", "Artist - Song & Co \xC3\xA9"),
              "GET /admin.cgi?pass=p%26ss%20word&mode=updinfo&song=Artist%20-%20Song%20%26%20Co%20%C3%A9"
              " HTTP/1.0\r\nUser-Agent:Zandrovia Title Update(Mozilla)\r\n\r\n");
    // Empty values keep their parameter names, so the query has the same shape whatever is passed.
    EXPECT_EQ(titleUpdateRequest("", ""), "GET /admin.cgi?pass=&mode=updinfo&song= "
                                          "HTTP/1.0\r\nUser-Agent:Zandrovia Title Update(Mozilla)\r\n\r\n");
}

// A title too long for one request is cut at a character boundary, so the
// request stays within what the server reads; shorter ones are left whole.
TEST(titleUpdateRequestTest, longTitlesAreCutToWhatARequestCarries)
{
    // The password pw needs no escaping, so this text opens the request literally and its length
    // marks where the song value starts.
    const std::string head = "GET /admin.cgi?pass=pw&mode=updinfo&song=";
    const struct
    {
        const char* name;
        std::string title;
        std::string piece; // the escaped form of one character of the title
    } cases[] = {
        {"letters", std::string(4067, 'x'), "x"},
        {"two-byte characters", [] { std::string t; for (int i = 0; i < 1500; ++i) t += "\xC3\xA9"; return t; }(),
         "%C3%A9"},
        {"four-byte characters", [] { std::string t; for (int i = 0; i < 400; ++i) t += "\xF0\x9F\x8E\xB5"; return t; }(),
         "%F0%9F%8E%B5"},
    };
    for (const auto& c : cases)
    {
        const std::string request = titleUpdateRequest("pw", c.title);
        EXPECT_LE(request.size(), longestTitleRequest) << c.name;
        // The longest escaped character here is 12 bytes (%F0%9F%8E%B5), so a cut at a character
        // boundary leaves at most 11 bytes unused. A margin of 16 allows that but catches a cut
        // that drops more.
        EXPECT_GT(request.size(), longestTitleRequest - 16) << c.name << ": no more is cut than needed";
        ASSERT_EQ(request.rfind(head, 0), 0u) << c.name;
        // The song value ends at the first space after the head, because spaces inside a title are
        // sent as %20.
        const std::string song = request.substr(head.size(), request.find(' ', head.size()) - head.size());
        ASSERT_EQ(song.size() % c.piece.size(), 0u) << c.name << ": a character was split";
        for (std::size_t at = 0; at < song.size(); at += c.piece.size())
        {
            ASSERT_EQ(song.compare(at, c.piece.size(), c.piece), 0) << c.name << " at " << at;
        }
        EXPECT_EQ(request.substr(request.size() - 4), "\r\n\r\n") << c.name;
    }
    // The request for an empty title gives the fixed cost, and y needs no escaping, so this title
    // fills the request to exactly the limit. The limit itself is therefore still allowed.
    const std::string fits(longestTitleRequest - titleUpdateRequest("pw", "").size(), 'y');
    EXPECT_EQ(titleUpdateRequest("pw", fits).size(), longestTitleRequest) << "a title that fits is whole";
}

TEST(titleUpdateRequestTest, onlyAStatus200LineCountsAsDelivered)
{
    // The status must be the whole second word of the first line: 2000 is refused, and so is a 200
    // that appears in the body after a 403. The protocol word is not compared, as ICY passes, and
    // a bare newline also ends the line.
    struct
    {
        const char* reply;
        bool accepted;
        const char* statusLine;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html>", true, "HTTP/1.0 200 OK"},
        {"HTTP/1.1 200\n", true, "HTTP/1.1 200"},
        {"ICY 200 OK\r\n", true, "ICY 200 OK"},
        {"HTTP/1.0 403 Forbidden\r\n\r\n200", false, "HTTP/1.0 403 Forbidden"},
        {"HTTP/1.0 401 Authentication Required\r\n", false, "HTTP/1.0 401 Authentication Required"},
        {"<html>200</html>", false, "<html>200</html>"},
        {"HTTP/1.0 2000 OK\r\n", false, "HTTP/1.0 2000 OK"},
        {"", false, ""},
    };
    for (const auto& c : cases)
    {
        std::string line;
        EXPECT_EQ(titleReplyAccepted(c.reply, line), c.accepted) << c.reply;
        // The line is filled in for refusals too, since sendTitleUpdate quotes it in its error
        // text.
        EXPECT_EQ(line, c.statusLine);
    }
}

class titleUpdateSendTest : public ::testing::Test
{
protected:
    // The quit test leaves the flag set. Left that way, it would end a later test's wait for a
    // reply without the error that test expects.
    void TearDown() override { setQuitRequested(false); }

    // Runs sendTitleUpdate against the fake server, which answers `reply`
    // (or closes at once for an empty one); returns the error text, empty on
    // success, and what the server received.
    std::pair<std::string, std::string> exchange(const std::string& reply,
                                                 std::chrono::milliseconds timeout = 5s, bool answer = true)
    {
        testSupport::fakeServer server;
        const std::string request = titleUpdateRequest("pw", "A Title");
        // The task holds references to server, request and timeout. The future is declared after
        // the first two, and a future from std::async waits in its destructor, so the task has
        // ended before they are destroyed.
        auto sent = std::async(std::launch::async,
                               [&]
                               {
                                   try
                                   {
                                       sendTitleUpdate("127.0.0.1", server.port(), request, timeout);
                                       return std::string();
                                   }
                                   catch (const std::exception& e)
                                   {
                                       return std::string(e.what());
                                   }
                               });
        auto connection = server.accept(5s);
        EXPECT_TRUE(connection.valid());
        // The whole request is read before the reply and the close. Closing a TCP socket with
        // unread input can reset the connection and lose the reply.
        const std::string received = connection.readUntil("\r\n\r\n", 30s);
        if (answer)
        {
            if (!reply.empty())
            {
                connection.send(reply);
            }
            connection.close();
        }
        std::string error = sent.get();
        return {error, received};
    }
};

TEST_F(titleUpdateSendTest, sendsTheExactRequestAndAcceptsStatus200)
{
    const auto [error, received] = exchange("HTTP/1.0 200 OK\r\n\r\n<html><body>ok</body></html>");
    EXPECT_EQ(error, "");
    EXPECT_EQ(received, titleUpdateRequest("pw", "A Title"));
}

TEST_F(titleUpdateSendTest, refusalsAndSilenceAreFailures)
{
    // A connection closed without a byte has its own error, while a reply with the wrong first
    // line is quoted, even when it is not HTTP at all.
    struct
    {
        const char* reply;
        const char* error;
    } cases[] = {
        {"HTTP/1.0 403 Forbidden\r\n\r\n", "sendTitle title response returned error. HTTP/1.0 403 Forbidden"},
        {"", "sendTitle No reply to title update"},
        {"<html>fine</html>", "sendTitle title response returned error. <html>fine</html>"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(exchange(c.reply).first, c.error) << c.reply;
    }
}

TEST_F(titleUpdateSendTest, aServerThatNeverAnswersTimesOut)
{
    testSupport::fakeServer server;
    // The server side reads the request, then stays silent with the connection open until the
    // client drops it. Closing early would give the no-reply error in place of the timeout.
    auto connectionHolder = std::async(std::launch::async,
                                       [&]
                                       {
                                           auto c = server.accept(5s);
                                           c.readUntil("\r\n\r\n", 30s);
                                           c.waitClosed(5s);
                                           return c.received();
                                       });
    try
    {
        sendTitleUpdate("127.0.0.1", server.port(), titleUpdateRequest("pw", "x"), 300ms);
        ADD_FAILURE() << "no error";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "sendTitle Timeout reading title update response");
    }
    // Received bytes show that the request went out, so the timeout came while waiting for the
    // reply and not while connecting.
    EXPECT_FALSE(connectionHolder.get().empty());
}

TEST_F(titleUpdateSendTest, noServerMeansNoConnection)
{
    int port = 0;
    {
        // The inner scope destroys this server before the connect, which leaves a port number that
        // was valid a moment ago but has no listener.
        testSupport::fakeServer closed;
        port = closed.port();
    }
    try
    {
        sendTitleUpdate("127.0.0.1", port, titleUpdateRequest("pw", "x"), 2s);
        ADD_FAILURE() << "no error";
    }
    catch (const std::runtime_error& e)
    {
        // Only the start of the message is compared; whatever follows it is left open and printed
        // on failure.
        EXPECT_EQ(std::string(e.what()).rfind("sendTitle Could not connect to Calyxtone server", 0), 0u)
            << e.what();
    }
}

TEST_F(titleUpdateSendTest, anUnknownHostIsReported)
{
    try
    {
        // The top-level domain .invalid is reserved and never resolves, so this does not depend on
        // a real host.
        sendTitleUpdate("no-such-host.invalid", 80, titleUpdateRequest("pw", "x"), 2s);
        ADD_FAILURE() << "no error";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "sendTitle Could not resolve Calyxtone server address: no-such-host.invalid");
    }
}

TEST_F(titleUpdateSendTest, quitEndsAWaitForAReplyWithoutError)
{
    testSupport::fakeServer server;
    auto sent =
        std::async(std::launch::async,
                   [&] { sendTitleUpdate("127.0.0.1", server.port(), titleUpdateRequest("pw", "x"), 30s); });
    auto connection = server.accept(5s);
    // Reading the request first ensures the sender has got past connecting and sending before the
    // quit flag goes up.
    connection.readUntil("\r\n\r\n", 30s);
    setQuitRequested(true);
    // The sender's own timeout is 30 s, so finishing within 5 s can only be the work of the flag.
    // The get below would rethrow an error from the task.
    EXPECT_EQ(sent.wait_for(5s), std::future_status::ready);
    EXPECT_NO_THROW(sent.get());
}

} // namespace
