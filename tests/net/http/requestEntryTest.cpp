/*
 * Checks a request entry on its own, with no server running. A reply given to sendResponse is
 * compared as exact bytes, then looked for on both wake-up paths, the event and the pollable
 * descriptor. The entry's parameters and body and the default grace time are read back as well.
 */
#include "net/http/httpServer_RequestEntry.h"
#include "net/http/httpServer_RunnerSettings.h"

#include "runtime/buffers/refPtr.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <string>
#include <unistd.h>

namespace
{

TEST(RequestEntry, SendResponseStoresTheReplyAndWakesTheServer)
{
    struct row
    {
        std::string content;
        std::string type;
        std::string expected;
    };
    // The last row has a NUL inside, so it is built with an explicit length of 3; a length counted
    // up to the NUL would come out as 1.
    const row rows[] = {
        {"", "text/html", "HTTP/1.1 200 OK\r\nContent-Type:text/html\r\nContent-Length:0\r\n\r\n"},
        {"<html><body>OK</body></html>", "text/html",
         "HTTP/1.1 200 "
         "OK\r\nContent-Type:text/html\r\nContent-Length:28\r\n\r\n<html><body>OK</body></html>"},
        {std::string("a\0b", 3), "text/xml",
         "HTTP/1.1 200 OK\r\nContent-Type:text/xml\r\nContent-Length:3\r\n\r\n" + std::string("a\0b", 3)},
    };
    for (const row& r : rows)
    {
        refPtr<httpServer_RequestEntry> entry(new httpServer_RequestEntry);
        EXPECT_FALSE(entry->responseEvent().timedWait(0));
        entry->sendResponse(r.content, r.type);
        EXPECT_EQ(entry->responseText(), r.expected);
        EXPECT_TRUE(entry->responseEvent().timedWait(0));

        pollfd p{entry->responseWakeDescriptor(), POLLIN, 0};
        // Asserted, not just expected, because the read below could block if nothing were waiting.
        ASSERT_EQ(poll(&p, 1, 0), 1);
        // Room for four bytes, so a second wake-up byte would show as a read of 2.
        char bytes[4];
        EXPECT_EQ(read(entry->responseWakeDescriptor(), bytes, sizeof bytes), 1) << "one byte per reply";
    }
}

TEST(RequestEntry, HoldsParametersAndBodyForTheApplication)
{
    httpServer_RequestEntry entry;
    entry.queryParameters()["duration"] = "00:15:00";
    entry.content() = "op=test&seq=1";
    const httpServer_RequestEntry& view = entry;
    EXPECT_EQ(view.queryParameters().at("duration"), "00:15:00");
    EXPECT_EQ(view.content(), "op=test&seq=1");
}

TEST(RunnerSettings, DefaultGraceTimeIsFiveSeconds)
{
    EXPECT_EQ(httpServer_RunnerSettings().m_graceTimeUs, 5000000u);
}

} // namespace
