/*
 * Feeds raw request bytes to httpRequestParser and checks the stage it stops in, the text of an
 * exception and the request it filled. All but the last two tests go through parse(), which
 * appends a piece, calls advance until it returns false, and may then report the peer closed. A
 * request can end in three ways: complete or waiting in some stage, stopped in the tooLarge stage
 * without an exception, or refused by a runtime_error. Small limits keep the inputs short; one
 * test checks the defaults.
 */
#include "net/http/httpRequestParser.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using stage = httpRequestParser::stage;

// Small bounds, so that the oversize rows stay short.
const httpRequestLimits tight{256, 4, 64};

// The stage is filled in even when parsing threw, and the request may then be only partly filled.
// An empty error means that nothing was thrown.
struct outcome
{
    stage reached = stage::complete;
    std::string error;
    httpRequestData request;
};

// Feeds the bytes in pieces of `step` (0: all at once), advancing after each
// piece as a connection does, then reports the peer closed when asked.
outcome parse(const std::string& input, bool thenClose, std::size_t step = 0,
              const httpRequestLimits& limits = tight)
{
    httpRequestParser parser(limits);
    outcome result;
    try
    {
        // With step 0 the piece is the whole input. Empty input would make the piece zero too, but
        // the loop below then has no round to run, so it cannot spin.
        const std::size_t piece = step == 0 ? input.size() : step;
        for (std::size_t at = 0; at < input.size(); at += piece)
        {
            // The last piece may be shorter: 22 bytes in steps of 7 go in as 7, 7, 7 and 1.
            parser.append(input.data() + at, std::min(piece, input.size() - at));
            // One call moves the parser a single step, so it is repeated until it reports that it
            // can go no further with the bytes it has.
            while (parser.advance(result.request))
            {
            }
        }
        if (thenClose)
        {
            // Comes after all the input has been used up, and the parser must be advanced once
            // more, since a waiting stage notices the close only then.
            parser.setPeerClosed();
            while (parser.advance(result.request))
            {
            }
        }
    }
    catch (const std::runtime_error& e)
    {
        result.error = e.what();
    }
    // Outside the try block, so the stage is also reported for a refused request.
    result.reached = parser.current();
    return result;
}

struct goodCase
{
    const char* name;
    std::string input;
    std::string method;
    std::string path;
    std::string version;
    // A list and not a map, because the order of the pairs is checked as well.
    std::vector<std::pair<std::string, std::string>> query;
    // Only the headers named here are compared; others in the request, such as the
    // transfer-encoding of the chunked rows, pass without a check.
    std::map<std::string, std::string> headers;
    std::string content;
    // The body runs past its declared length: it is kept only as far as it
    // came in the same read as the headers.
    bool pastDeclaredLength = false;
};

const std::vector<goodCase>& goodCases()
{
    // Chunk sizes are hexadecimal and may have blanks around them: "3;ext=1" announces 3 bytes and
    // " 0a " announces 10, which together make the 13-byte body. The binary rows pass explicit
    // lengths because a zero byte would end the literal early; 41 is 38 bytes of request line,
    // header and empty line plus 3 of body. A repeated ordinary header is accepted and its last
    // value wins, unlike the repeated host and length headers refused further down.
    static const std::vector<goodCase> cases = {
        {"query pairs decoded in order",
         "GET /a?x=1&y=%41 HTTP/1.1\r\nHost: h\r\n\r\n",
         "GET",
         "/a",
         "HTTP/1.1",
         {{"x", "1"}, {"y", "A"}},
         {{"host", "h"}},
         ""},
        {"absolute URI",
         "GET http://example/p?q HTTP/1.0\r\n\r\n",
         "GET",
         "/p",
         "HTTP/1.0",
         {{"q", ""}},
         {},
         ""},
        {"path not decoded, empty query ignored",
         "GET /a%20b? HTTP/1.1\r\n\r\n",
         "GET",
         "/a%20b",
         "HTTP/1.1",
         {},
         {},
         ""},
        {"version keeps its spaces",
         "PUT / HTTP/1.1 extra\r\n\r\n",
         "PUT",
         "/",
         "HTTP/1.1 extra",
         {},
         {},
         ""},
        {"header names lower-cased, values trimmed and kept",
         "POST /api HTTP/1.1\r\nContent-Type :  Application/X  \r\nContent-Length: 5\r\n\r\nhello",
         "POST",
         "/api",
         "HTTP/1.1",
         {},
         {{"content-type", "Application/X"}, {"content-length", "5"}},
         "hello"},
        {"repeated header keeps its last value",
         "GET / HTTP/1.1\r\nX: 1\r\nX: 2\r\n\r\n",
         "GET",
         "/",
         "HTTP/1.1",
         {},
         {{"x", "2"}},
         ""},
        {"body past the declared length is kept",
         "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nhello",
         "POST",
         "/",
         "HTTP/1.1",
         {},
         {},
         "hello",
         true},
        {"identity encoding is a plain body",
         "POST / HTTP/1.1\r\nTransfer-Encoding: Identity\r\nContent-Length: 2\r\n\r\nab",
         "POST",
         "/",
         "HTTP/1.1",
         {},
         {},
         "ab"},
        {"chunked",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         "POST",
         "/",
         "HTTP/1.1",
         {},
         {},
         "hello"},
        {"chunks joined, extensions ignored, trailer merged",
         "POST / HTTP/1.1\r\nTransfer-Encoding: CHUNKED\r\n\r\n3;ext=1\r\nabc\r\n 0a \r\n0123456789\r\n"
         "0\r\nX-Trail: t\r\n\r\n",
         "POST",
         "/",
         "HTTP/1.1",
         {},
         {{"x-trail", "t"}},
         "abc0123456789"},
        {"binary body",
         std::string("POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\na\0b", 41),
         "POST",
         "/",
         "HTTP/1.1",
         {},
         {},
         std::string("a\0b", 3)},
    };
    return cases;
}

TEST(HttpRequestParser, ParsesWellFormedRequestsWholeOrByteByByte)
{
    for (const goodCase& c : goodCases())
    {
        // Single bytes split every line ending and chunk size, and sevens put the cuts at uneven
        // places; both must give the same request as one large read.
        for (std::size_t step : {std::size_t(0), std::size_t(1), std::size_t(7)})
        {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(step));
            const outcome r = parse(c.input, false, step);
            ASSERT_EQ(r.error, "");
            ASSERT_EQ(r.reached, stage::complete);
            EXPECT_EQ(r.request.method, c.method);
            EXPECT_EQ(r.request.path, c.path);
            EXPECT_EQ(r.request.version, c.version);
            // Stops the test on a different size, as the loop below indexes both lists by the same
            // position.
            ASSERT_EQ(r.request.queryParameterList.size(), c.query.size());
            for (std::size_t i = 0; i < c.query.size(); ++i)
            {
                const uniString::utf8 name(c.query[i].first);
                const uniString::utf8 value(c.query[i].second);
                EXPECT_EQ(r.request.queryParameterList[i].first, name);
                EXPECT_EQ(r.request.queryParameterList[i].second, value);
                // The same pairs must also be reachable by name through the map.
                EXPECT_EQ(r.request.queryParameters.at(name), value);
            }
            for (const auto& [name, value] : c.headers)
            {
                ASSERT_EQ(r.request.headers.count(name), 1u) << name;
                EXPECT_EQ(r.request.headers.at(name), value);
            }
            // In steps of 7 the headers of that row end at byte 38 and the sixth piece ends at
            // byte 42, so just four of the five body bytes arrive with them. The full "hello" can
            // therefore be expected only from the single read.
            if (step == 0 || !c.pastDeclaredLength)
            {
                EXPECT_EQ(r.request.content, uniString::utf8(c.content));
            }
        }
    }
}

struct badCase
{
    const char* name;
    std::string input;
    bool thenClose;
    // The whole exception text, compared exactly; a row that is not refused yields an empty string
    // and fails.
    std::string error;
};

TEST(HttpRequestParser, RefusesMalformedRequestsWithTheirTexts)
{
    const std::string chunked = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The limits are 256 header bytes, 4 headers and 64 body bytes. A chunk size of 41 is
    // hexadecimal for 65, one too many. In the header block row each line fits, but 16 + 128 + 125
    // = 269 bytes do not. The 300-byte header has no line ending, so the cap must act before the
    // line is complete. Trailers add to the headers already counted: with Transfer-Encoding as the
    // first, the fourth trailer is the fifth header. Two lengths are refused even when they agree.
    const std::vector<badCase> cases = {
        {"one space", "GET /\r\n", false, "Badly formed http request"},
        {"no space", "GET\r\n", false, "Badly formed http request"},
        {"empty line first", "\r\n", false, "Badly formed http request"},
        {"empty URI", "GET  HTTP/1.1\r\n", false, "Badly formed http request. Request URI empty"},
        {"relative URI", "GET host/p HTTP/1.1\r\n", false,
         "Badly formed http request. Absolute URI missing protocol specifier."},
        {"nothing after scheme", "GET http:// HTTP/1.1\r\n", false,
         "Badly formed http request. URI has no host after protocol specifier"},
        {"no path after host", "GET http://host HTTP/1.1\r\n", false,
         "Badly formed http request. There is no path."},
        {"header without colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", false, "Badly formed http request"},
        {"trailer without colon", chunked + "0\r\nbad trailer\r\n\r\n", false, "Badly formed http request"},
        {"unknown encoding", "GET / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", false,
         "Unsupported transfer encoding (gzip)"},
        {"chunk size with a minus", chunked + "-5\r\n", false, "Badly formed http request"},
        {"chunk size with a plus", chunked + "+5\r\n", false, "Badly formed http request"},
        {"chunk size not hex", chunked + "zz\r\n", false, "Badly formed http request"},
        {"chunk size with trailing text", chunked + "5 x\r\n", false, "Badly formed http request"},
        {"empty chunk size", chunked + "\r\n", false, "Badly formed http request"},
        {"chunk size that overflows", chunked + "FFFFFFFFFFFFFFFFFFFFFFFF\r\n", false,
         "Badly formed http request"},
        {"chunk size past the body cap", chunked + "41\r\n", false, "Badly formed http request"},
        {"closed inside the request line", "GET / HT", true, "Premature end of stream"},
        {"closed inside the headers", "GET / HTTP/1.1\r\nHost: h\r\n", true, "Premature end of stream"},
        {"closed inside a plain body", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", true,
         "Premature socket close"},
        {"closed inside a chunk", chunked + "5\r\nabc", true, "Premature end of stream"},
        {"closed before the last chunk", chunked + "3\r\nabc\r\n", true, "Premature end of stream"},
        {"header line past the header cap", "GET / HTTP/1.1\r\nX: " + std::string(300, 'a'), false,
         "Badly formed http request. Header too large"},
        {"header block past the header cap",
         "GET / HTTP/1.1\r\n" + std::string(4, 'x') + ": " + std::string(120, 'a') +
             "\r\nY: " + std::string(120, 'b') + "\r\n",
         false, "Badly formed http request. Header too large"},
        {"too many headers", "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\nE: 5\r\n", false,
         "Badly formed http request. Too many headers"},
        {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 3\r\ncontent-length: 40\r\n\r\nabc", false,
         "Badly formed http request. Repeated content-length header"},
        {"two equal lengths", "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc", false,
         "Badly formed http request. Repeated content-length header"},
        {"two hosts", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nHOST: rebind.example\r\n\r\n", false,
         "Badly formed http request. Repeated host header"},
        {"trailers count as headers", chunked + "0\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\nE: 5\r\n", false,
         "Badly formed http request. Too many headers"},
    };
    for (const badCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.input, c.thenClose).error, c.error);
    }
}

TEST(HttpRequestParser, BodiesPastTheCapAreRefusedAsTooLarge)
{
    const std::string chunked = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Two chunks of hexadecimal 20 make 32 + 32 = 64, exactly the cap, so the parser goes on
    // waiting for the second one's bytes; 20 and 21 make 65 and stop it. A single chunk that
    // exceeds the cap by itself is different: it throws, as the table of malformed requests shows.
    // Negative and overflowing declared lengths count as too large, not as malformed.
    const struct
    {
        const char* name;
        std::string input;
        stage reached;
    } cases[] = {
        {"declared length at the cap", "POST / HTTP/1.1\r\nContent-Length: 64\r\n\r\n", stage::body},
        {"declared length past the cap", "POST / HTTP/1.1\r\nContent-Length: 65\r\n\r\n", stage::tooLarge},
        {"negative declared length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", stage::tooLarge},
        {"declared length that overflows",
         "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", stage::tooLarge},
        {"chunks up to the cap", chunked + "20\r\n" + std::string(32, 'a') + "\r\n20\r\n",
         stage::chunkContent},
        {"chunks past the cap", chunked + "20\r\n" + std::string(32, 'a') + "\r\n21\r\n", stage::tooLarge},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const outcome r = parse(c.input, false);
        // Too large is a stage and not an exception, so the error must stay empty even in the
        // refused rows.
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.reached, c.reached);
    }
}

// The default bounds sit exactly where they are documented.
TEST(HttpRequestParser, DefaultBoundsAreSixteenKiBHundredHeadersAndOneMiB)
{
    const httpRequestLimits defaults;
    const std::string requestLine = "GET / HTTP/1.1\r\n";
    // The total must be at least the fixed part, or the unsigned subtraction below wraps around.
    auto blockOf = [&](std::size_t total)
    {
        // One header line that makes the block, final empty line included,
        // exactly `total` bytes long.
        const std::size_t fixed = requestLine.size() + 3 + 2 + 2;
        // The fixed part is 16 bytes of request line, 3 of "X: " and two line endings of 2, so 23.
        // A block of 16384 bytes gets 16361 letters, and one letter more crosses the cap.
        return requestLine + "X: " + std::string(total - fixed, 'a') + "\r\n\r\n";
    };
    EXPECT_EQ(parse(blockOf(16384), false, 0, defaults).reached, stage::complete);
    EXPECT_EQ(parse(blockOf(16385), false, 0, defaults).error, "Badly formed http request. Header too large");

    // The names differ and the lines are short: 100 of them take under 1 KiB, so only the header
    // count can be what refuses the block.
    auto headersOf = [&](int count)
    {
        std::string block = requestLine;
        for (int i = 0; i < count; ++i)
        {
            block += "H" + std::to_string(i) + ": v\r\n";
        }
        return block + "\r\n";
    };
    EXPECT_EQ(parse(headersOf(100), false, 0, defaults).reached, stage::complete);
    EXPECT_EQ(parse(headersOf(101), false, 0, defaults).error, "Badly formed http request. Too many headers");

    // No body is sent. The declared length alone decides, so the check at 1024 * 1024 bytes needs
    // no large input: at the cap the parser waits for the body, one above it stops.
    const std::string post = "POST / HTTP/1.1\r\nContent-Length: ";
    EXPECT_EQ(parse(post + "1048576\r\n\r\n", false, 0, defaults).reached, stage::body);
    EXPECT_EQ(parse(post + "1048577\r\n\r\n", false, 0, defaults).reached, stage::tooLarge);
}

TEST(HttpRequestParser, WaitsForMoreBytesWithoutLosingWhatCame)
{
    // Each input ends just short of what its stage needs. A carriage return alone does not end the
    // request line. The chunk "abcd" is all there but stays in its stage until the line ending
    // after it arrives, and the "0" chunk still needs the empty line that closes the trailers.
    const struct
    {
        std::string input;
        stage reached;
    } cases[] = {
        {"", stage::requestLine},
        {"GET / HTTP/1.1\r", stage::requestLine},
        {"GET / HTTP/1.1\r\nHost: h\r\n", stage::headerLine},
        {"POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\nab", stage::body},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nab", stage::chunkContent},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd", stage::chunkContent},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n", stage::chunkTrailers},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.input);
        const outcome r = parse(c.input, false);
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.reached, c.reached);
    }
}

TEST(HttpRequestParser, APeerThatClosedFailsAChunkEvenWhenItIsAllThere)
{
    httpRequestParser parser(tight);
    httpRequestData request;
    const std::string input = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n";
    parser.append(input.data(), input.size());
    // Set before the first advance, although the complete body is already in the buffer. Without
    // the close a request of this form completes, so the order of these calls is what the test is
    // about; parse() cannot produce it, because it advances before it closes.
    parser.setPeerClosed();
    try
    {
        while (parser.advance(request))
        {
        }
        // Reached only if advance returned false without throwing, which would mean that the close
        // went unnoticed.
        FAIL() << "a closed peer must end the chunked body";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Premature end of stream");
    }
}

TEST(HttpRequestParser, RestartDropsTheBytesOfTheNextRequest)
{
    httpRequestParser parser(tight);
    httpRequestData request;
    // Both requests arrive in one read, so the second is already buffered when the first one's
    // headers end.
    const std::string two = "GET /first HTTP/1.1\r\n\r\nGET /second HTTP/1.1\r\n\r\n";
    parser.append(two.data(), two.size());
    while (parser.advance(request))
    {
    }
    EXPECT_EQ(request.path, "/first");
    // The first request declares no length, so all that followed its headers was taken as content,
    // not kept for a next request.
    EXPECT_EQ(request.content, uniString::utf8("GET /second HTTP/1.1\r\n\r\n"))
        << "bytes after the headers belong to the body";
    // Empties the buffer and goes back to the first stage. The second request is gone, so advance
    // has nothing to work on and returns false; it would have to be appended again to be parsed.
    parser.restart();
    EXPECT_EQ(parser.parseOffset(), 0u);
    EXPECT_FALSE(parser.advance(request));
    EXPECT_EQ(parser.current(), stage::requestLine);
}

} // namespace
