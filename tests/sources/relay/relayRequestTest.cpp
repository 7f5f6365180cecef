/*
 * Checks the text handling around a relay connection without opening one: taking a URL apart,
 * reading the server's status and headers, choosing a stream reader and trimming error text for
 * comparison. Most tests walk a table of inputs and expected results. Refusals arrive as
 * std::runtime_error, and mostly their exact wording is compared, so rewording a message means
 * changing the table too. The headers that readRelayReplyHeaders returns are what
 * chooseRelayStream works on, and the reader tests run both in that order.
 */
#include "sources/relay/relayEntry.h"
#include "sources/relay/relayReplyHeader.h"
#include "sources/relay/relayResult.h"
#include "sources/relay/serverText.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

TEST(RelayEntry, TakesTheUrlApart)
{
    struct urlCase
    {
        const char* text;
        const char* host;
        int port;
        const char* path;
    };
    const urlCase cases[] = {
        {"http://h:8001/live", "h", 8001, "/live"},
        {"  http://h/  ", "h", 8000, "/"},
        {"h", "h", 8000, "/"},
        {"h:", "h", 8000, "/"},
        {"h:80x", "h", 80, "x"},
        {"h/x?y=1", "h", 8000, "/x?y=1"},
        {"h?x", "h", 8000, "?x"},
        {"HTTP://h", "HTTP", 8000, "//h"},
        {"127.0.0.1:65535/a/b", "127.0.0.1", 65535, "/a/b"},
    };
    for (const urlCase& c : cases)
    {
        SCOPED_TRACE(c.text);
        const relayEntry entry(c.text, 3);
        // The URL is kept as given, outer blanks included. Only the parts taken from it are
        // trimmed.
        EXPECT_EQ(entry.url, c.text);
        EXPECT_EQ(entry.host, c.host);
        EXPECT_EQ(entry.port, c.port);
        EXPECT_EQ(entry.path, c.path);
        EXPECT_EQ(entry.priority, 3);
    }
    EXPECT_EQ(relayEntry("h:8001/live", 2).displayText(), "http://h:8001/live (2)");
}

TEST(RelayEntry, RefusesUrlsThatCannotBeRelayedSafely)
{
    struct refusedCase
    {
        std::string text;
        const char* error;
    };
    // Blanks at the ends are trimmed, so a text of blanks only counts as empty, while a blank
    // inside is refused. The row with the zero byte gives its length, 12, because a plain literal
    // would end at that byte. The port of twenty nines fits no integer type, yet must give the
    // same range error as 65536.
    const refusedCase cases[] = {
        {"", "Url is empty"},
        {" \t ", "Url is empty"},
        {"http://h/a b", "Url holds blanks or control bytes"},
        {"http://h/a\r\nX-Injected: 1", "Url holds blanks or control bytes"},
        {std::string("http://h/a\0b", 12), "Url holds blanks or control bytes"},
        {"http://h:0/", "Url port out of range (1-65535): http://h:0/"},
        {"http://h:65536/", "Url port out of range (1-65535): http://h:65536/"},
        {"http://h:99999999999999999999/", "Url port out of range (1-65535): http://h:99999999999999999999/"},
    };
    for (const refusedCase& c : cases)
    {
        SCOPED_TRACE(c.text);
        try
        {
            relayEntry entry(c.text, 1);
            // Without this an accepted URL would leave the loop body quietly and the case would
            // pass.
            ADD_FAILURE() << "accepted, host " << entry.host;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
}

TEST(RelayEntry, TheRelayUrlCheckRefusesWhatCannotBeFetched)
{
    const struct
    {
        std::string text;
        std::string error;
    } cases[] = {
        {"https://h:8000/live", "Url scheme https:// cannot be relayed (only http://): https://h:8000/live"},
        {"file:///etc/passwd", "Url scheme file:// cannot be relayed (only http://): file:///etc/passwd"},
        {"HTTP://h", "Url scheme HTTP:// cannot be relayed (only http://): HTTP://h"},
        {"file:/etc/passwd", "Url port is not a number: file:/etc/passwd"},
        {"http:///live", "Url names no host: http:///live"},
        {":8000/live", "Url names no host: :8000/live"},
        {"http://h:0/", "Url port out of range (1-65535): http://h:0/"},
        {"http://h:99999/", "Url port out of range (1-65535): http://h:99999/"},
        {"", "Url is empty"},
        // Accepted: a scheme-like text in the query is no scheme.
        {"h?u=https://x", ""},
        {" http://h:8001/live ", ""},
        {"h:", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        // Stays empty when nothing is thrown, so one comparison after the block serves both
        // accepted and refused rows.
        std::string error;
        try
        {
            const relayEntry entry = checkedRelayEntry(c.text, 2);
            // An accepted URL must give the same entry as the plain constructor: the check refuses
            // but changes nothing.
            EXPECT_EQ(entry, relayEntry(c.text, 2));
        }
        catch (const std::runtime_error& e)
        {
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
    }
}

TEST(RelayEntry, EqualOnlyWhenEveryFieldIs)
{
    EXPECT_EQ(relayEntry("h/x", 1), relayEntry("h/x", 1));
    EXPECT_NE(relayEntry("h/x", 1), relayEntry("h/x", 2));
    EXPECT_NE(relayEntry("h/x", 1), relayEntry("http://h/x", 1)) << "the URL text itself counts";
}

TEST(RelayResult, UntouchedResultReportsNoAction)
{
    // A fresh result starts as an error, so code that forgets to fill it in cannot be taken for a
    // success.
    const relayResult result;
    EXPECT_TRUE(result.error);
    EXPECT_EQ(result.message, "Action not set");
    EXPECT_FALSE(result.read);
    EXPECT_FALSE(result.write);
}

TEST(RelayReply, StatusLines)
{
    struct statusCase
    {
        const char* reply;
        int expected; // 0 accepted, 1 redirect, 2 refused
    };
    // Blanks before the status line are skipped. A line without a status code and an empty reply
    // are both refused.
    const statusCase cases[] = {
        {"HTTP/1.0 200 OK\r\n\r\n", 0},
        {"ICY 200 OK\r\n\r\n", 0},
        {"   HTTP/1.0 200 OK\r\n\r\n", 0},
        {"HTTP/1.1 302 Found\r\nLocation: http://x/\r\n\r\n", 1},
        {"HTTP/1.0 404 Not Found\r\n\r\n", 2},
        {"XTTP/1.0 200 OK\r\n\r\n", 2},
        {"HTTP/1.0\r\n\r\n", 2},
        {"", 2},
    };
    for (const statusCase& c : cases)
    {
        SCOPED_TRACE(c.reply);
        try
        {
            const relayReplyStatus status = readRelayReplyStatus(c.reply);
            // The result here is 0 or 1, so a row that expects 2 fails if the call returns instead
            // of throwing.
            EXPECT_EQ(status == relayReplyStatus::accepted ? 0 : 1, c.expected);
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ(c.expected, 2);
        }
    }
    // The refusal shows the reply, made printable and cut short.
    const std::string hostile = "HTTP/1.0 500 \x1b[31mred\r\n" + std::string(400, 'x') + "\r\n\r\n";
    try
    {
        readRelayReplyStatus(hostile);
        ADD_FAILURE();
    }
    catch (const std::runtime_error& e)
    {
        const std::string text = e.what();
        // rfind with position 0 tests for a prefix. The escape byte and the line ends must appear
        // as visible text, so the reply cannot act on a terminal or start new log lines.
        EXPECT_EQ(text.rfind("HTTP/1.0 500 \\x1B[31mred\\r\\nxxx", 0), 0u) << text;
        // The reply is over 400 characters long, so the cut is certain to apply. The bound works
        // out at 275.
        EXPECT_LE(text.size(), 256u + 3 + 16);
        EXPECT_EQ(text.substr(text.size() - 3), "...");
    }
}

TEST(RelayReply, HeaderLinesAndRedirectTarget)
{
    const std::string reply = "HTTP/1.0 200 OK\r\nContent-Type: Audio/MPEG \r\nicy-br:128\r\nno colon here\r\n"
                              "icy-name: First\r\nicy-name: Second\r\n\r\n";
    const auto headers = readRelayReplyHeaders(reply);
    // Names and values are both put in lower case and the values trimmed. When a name comes twice
    // the later line wins, so "Second" replaces "First".
    EXPECT_EQ(headers.at("content-type"), "audio/mpeg");
    EXPECT_EQ(headers.at("icy-br"), "128");
    EXPECT_EQ(headers.at("icy-name"), "second");
    // A line without a colon becomes the front of the next line's name.
    EXPECT_EQ(headers.count("no colon here\r\nicy-name"), 1u);

    EXPECT_EQ(relayRedirectLocation("HTTP/1.0 302 Found\r\nLocation:   http://h2:9000/x  \r\n\r\n"),
              "http://h2:9000/x");
    // A redirect without a Location header throws instead of giving an empty target.
    EXPECT_THROW(relayRedirectLocation("HTTP/1.0 302 Found\r\n\r\n"), std::runtime_error);
}

TEST(RelayReply, ChoosesTheStreamReader)
{
    struct choiceCase
    {
        const char* headers;
        int kind; // 0 icy, 1 framed, -1 refused
        const char* typeOrError;
        int bitrate = 0;
        // Stands for no metadata in the stream, which is the result for a missing icy-metaint and
        // for one of 0.
        int interval = -1;
        int largest = 0;
    };
    // The limits are tested from both sides: icy-metaint 65536 passes and 65537 is refused,
    // kessabar-max-msg 16377 passes and 16378 is refused. Anything after a semicolon in the
    // content type is dropped. If both bitrate headers are present the average one counts, so 96
    // is chosen over 64.
    const choiceCase cases[] = {
        {"Content-Type: audio/mpeg\r\nicy-metaint: 8192\r\nicy-br: 128\r\n", 0, "mpeg", 128, 8192, 0},
        {"Content-Type: audio/mpeg; charset=x\r\n", 0, "mpeg", 0, -1, 0},
        {"Content-Type: audio/aacp\r\nicy-metaint: 0\r\n", 0, "aacp", 0, -1, 0},
        {"Content-Type: audio/mpeg\r\nicy-metaint: 65536\r\n", 0, "mpeg", 0, 65536, 0},
        {"Content-Type: misc/kessabar(audio/aacp)\r\nkessabar-bitrate: 64\r\nkessabar-max-msg: 16377\r\n", 1,
         "aacp", 64, -1, 16377},
        {"Content-Type: misc/kessabar(audio/mpeg)\r\nkessabar-avg-bitrate: 96\r\nkessabar-bitrate: 64\r\n", 1,
         "mpeg", 96, -1, 0},
        {"Content-Type: audio/mpeg\r\nicy-metaint: 65537\r\n", -1, "Bad icy-metaint 65537"},
        {"Content-Type: audio/mpeg\r\nicy-metaint: -1\r\n", -1, "Bad icy-metaint -1"},
        {"Content-Type: audio/mpeg\r\nicy-metaint: 99999999999999\r\n", -1, "Bad icy-metaint 99999999999999"},
        {"Content-Type: misc/kessabar(audio/aacp)\r\nkessabar-max-msg: 16378\r\n", -1,
         "Bad kessabar-max-msg 16378"},
        {"Content-Type: text/html\r\n", -1, "No relay decoder for type html"},
        {"Content-Type: application/ogg\r\n", -1, "No relay decoder for type ogg"},
        {"icy-br: 128\r\n", -1, "Unknown protocol "},
        {"Content-Type: mpeg\r\n", -1, "Unknown protocol mpeg"},
    };
    for (const choiceCase& c : cases)
    {
        SCOPED_TRACE(c.headers);
        // The rows hold bare header lines. The status line and the closing blank line are added
        // here to make a whole reply.
        const auto headers = readRelayReplyHeaders(std::string("HTTP/1.0 200 OK\r\n") + c.headers + "\r\n");
        try
        {
            const relayStreamChoice choice = chooseRelayStream(headers);
            // Catches a row that should have been refused but was accepted, and names the type
            // that was chosen.
            ASSERT_NE(c.kind, -1) << "accepted as " << choice.type;
            EXPECT_EQ(choice.kind == relayStreamChoice::icy ? 0 : 1, c.kind);
            EXPECT_EQ(choice.type, c.typeOrError);
            EXPECT_EQ(choice.bitrate, c.bitrate);
            // Each kind has a field of its own, so only the one belonging to the expected kind is
            // compared.
            if (c.kind == 0)
            {
                EXPECT_EQ(choice.metaInterval, c.interval);
            }
            else
            {
                EXPECT_EQ(choice.largestMessage, c.largest);
            }
        }
        catch (const std::runtime_error& e)
        {
            // A row expected to be accepted fails here if the call throws, and the comparison
            // below then shows the message.
            EXPECT_EQ(c.kind, -1);
            EXPECT_EQ(std::string(e.what()), c.typeOrError);
        }
    }
}

// What is left of a logged error for telling whether it changed: only the
// header lines that change at every reply go.
TEST(RelayErrorText, LeavesOutOnlyTheHeadersThatChangeAtEveryReply)
{
    // The separators are the visible characters \r\n, as a refused reply's message shows them, not
    // real line ends. Header names match in either case and with a blank before the colon, as in
    // "set-cookie :". Server and Retry-After stay, so a change in them still counts as a new
    // error.
    const std::pair<std::string, std::string> cases[] = {
        {"Connection closed by peer", "Connection closed by peer"},
        {"HTTP/1.0 404 Not Found\\r\\nServer: x\\r\\nDate: Sun, 27 Dec 2026 18:40:00 GMT\\r\\n\\r\\n",
         "HTTP/1.0 404 Not Found\\r\\nServer: x\\r\\n\\r\\n"},
        {"HTTP/1.0 503 Busy\\r\\nDATE: today\\r\\nset-cookie : a=1\\r\\nExpires: then\\r\\nAge: 3\\r\\n"
         "Last-Modified: once\\r\\nRetry-After: 5\\r\\n\\r\\n",
         "HTTP/1.0 503 Busy\\r\\nRetry-After: 5\\r\\n\\r\\n"},
        // A header cut off at the end of a long reply goes as well.
        {"HTTP/1.0 404 Not Found\\r\\nServer: x\\r\\nDate: Sun, 27 De...", "HTTP/1.0 404 Not Found\\r\\nServer: x\\r\\n"},
        // The status line stays whatever it looks like.
        {"Date: 1\\r\\nDate: 2", "Date: 1\\r\\n"},
        {"Bad icy-metaint 9999999", "Bad icy-metaint 9999999"},
    };
    for (const auto& [logged, lasting] : cases)
    {
        EXPECT_EQ(lastingErrorText(logged), lasting) << logged;
    }
}
