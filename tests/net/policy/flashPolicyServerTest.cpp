// The Flash policy server over real loopback connections: what a player
// gets for the request, and how every other client is sent away.
#include "net/policy/flashPolicyProtocol.h"
#include "net/policy/flashPolicyServer.h"

#include "config/access/config.h"
#include "tests/net/netTestSupport.h"
#include "runtime/threads/Tthread.h"
#include "tests/support/addressSpray.h"
#include "tests/support/logCapture.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

namespace
{

const std::string request = std::string("<policy-file-request/>") + '\0';
const std::string policy =
    "<?xml version=\"1.0\"?>\n<cross-domain-policy>\n<allow-access-from domain=\"*\" to-ports=\"*\"/>\n"
    "</cross-domain-policy>\n";

class FlashPolicyServer : public ::testing::Test
{
protected:
    FlashPolicyServer()
    {
        usePolicyFile(policyPath);
        testSupport::writeFile(policyPath, policy);
        server.start();
    }
    ~FlashPolicyServer() override
    {
        server.stop();
        server.join();
        gConfig.clearAll();
    }

    static void usePolicyFile(const std::string& path)
    {
        gConfig.setOption({{"flashpolicyfile", path}});
    }

    // Sends the bytes and reads until the server closes; "(open)" when it
    // has not closed within the client's read limit.
    std::string ask(const std::string& bytes)
    {
        netTest::client c(server.localPort());
        c.send(bytes);
        std::string got;
        char buffer[4096];
        while (true)
        {
            const ssize_t n = ::recv(c.get(), buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno == ECONNRESET))
            {
                return got;
            }
            if (n < 0)
            {
                return "(open)";
            }
            got.append(buffer, static_cast<std::size_t>(n));
        }
    }

    testSupport::logCapture log;
    testSupport::tempDir dir;
    const std::string policyPath = dir.file("crossdomain.xml");
    Tthread<flashPolicyServer> server{0};
};

TEST_F(FlashPolicyServer, AnswersTheRequestWithTheFileBytesAndCloses)
{
    struct row
    {
        const char* name;
        std::string sent;
        std::string expected;
    };
    const row rows[] = {
        {"plain request", request, policy},
        {"line feed before the zero byte is dropped", "<policy-file-request/>\n" + std::string(1, '\0'), policy},
        {"blank inside the request", "<policy-file-request />" + std::string(1, '\0'), ""},
        {"other text", "GET / HTTP/1.0\r\n\r\n" + std::string(1, '\0'), ""},
        {"binary garbage", std::string("\x01\x02\xff\xfe", 4) + '\0', ""},
    };
    for (const row& r : rows)
    {
        EXPECT_EQ(ask(r.sent), r.expected) << r.name;
    }
    log.lines(); // everything logged so far is written
    EXPECT_EQ(log.count('E', "[FLASHPOLICYSERVER] Unknown request"), 3);
    EXPECT_EQ(log.count('E', "[FLASHPOLICYSERVER] Unknown request <policy-file-request />"), 1);
}

TEST_F(FlashPolicyServer, EditsTakeEffectAtTheNextRequest)
{
    EXPECT_EQ(ask(request), policy);
    testSupport::writeFile(policyPath, "<cross-domain-policy/>");
    EXPECT_EQ(ask(request), "<cross-domain-policy/>");
}

TEST_F(FlashPolicyServer, AMissingFileGetsNoReplyAndIsLoggedOnce)
{
    std::filesystem::remove(policyPath);
    EXPECT_EQ(ask(request), "");
    EXPECT_EQ(ask(request), "");
    testSupport::writeFile(policyPath, "");
    EXPECT_EQ(ask(request), "") << "an empty file counts as missing";
    testSupport::writeFile(policyPath, policy);
    EXPECT_EQ(ask(request), policy);
    std::filesystem::remove(policyPath);
    EXPECT_EQ(ask(request), "");
    // Once for the first stretch without a file, once after it came back.
    log.lines(); // everything logged so far is written
    EXPECT_EQ(log.count('E', "[FLASHPOLICYSERVER] Flash policy file is missing"), 2);
}

TEST_F(FlashPolicyServer, ServesNoFileBehindASymbolicLinkOrOverTheSizeLimit)
{
    const std::string secret = dir.file("secret");
    testSupport::writeFile(secret, "root:x:0:0\n");
    const std::string link = dir.file("link.xml");
    std::filesystem::create_symlink(secret, link);
    usePolicyFile(link);
    EXPECT_EQ(ask(request), "");

    const std::string large = dir.file("large.xml");
    testSupport::writeFile(large, std::string(policyFileReader::maxBytes + 1, 'x'));
    usePolicyFile(large);
    EXPECT_EQ(ask(request), "");

    const std::string limit = dir.file("limit.xml");
    testSupport::writeFile(limit, std::string(policyFileReader::maxBytes, 'y'));
    usePolicyFile(limit);
    EXPECT_EQ(ask(request).size(), policyFileReader::maxBytes);

    log.lines(); // everything logged so far is written
    EXPECT_EQ(log.count('W', "[FLASHPOLICYSERVER] Policy file " + link + " is a symbolic link"), 1);
    EXPECT_EQ(log.count('W', "[FLASHPOLICYSERVER] Policy file " + large + " is larger than 65536 bytes"), 1);
}

TEST_F(FlashPolicyServer, ReadsNoMoreThanARequestsWorthAndEndsOnADisconnect)
{
    // The request text may hold 1024 bytes; one more is refused before any
    // zero byte arrives. Bytes that are not kept are bounded too.
    EXPECT_EQ(ask(std::string(1024, 'A') + '\0'), "");
    EXPECT_EQ(ask(std::string(1025, 'a')), "");
    EXPECT_EQ(ask(std::string(flashPolicyProtocol::maxRequestBytes + 10, '\x01')), "");
    {
        netTest::client c(server.localPort());
        c.send("<policy-file");
    }
    ASSERT_TRUE(log.waitFor("Remote socket was closed while waiting for request"));
    log.lines(); // everything logged so far is written
    EXPECT_EQ(log.count('E', "[FLASHPOLICYSERVER] Unknown request " + std::string(1024, 'A')), 1);
    EXPECT_EQ(log.count('E', "[FLASHPOLICYSERVER] Request length has been exceeded"), 2);
}

TEST_F(FlashPolicyServer, AClientThatResetsIsLoggedWithTheReasonAndItsAddress)
{
    const int c = socketOps::createTCPSocketTHROW();
    socketOps::connectTHROW(c, "127.0.0.1", server.localPort());
    socketOps::endpoint local;
    socketOps::getLocalEndpointTHROW(c, local);
    const int port = local.port;
    ASSERT_EQ(::send(c, "<policy-file", 12, MSG_NOSIGNAL), 12);
    // Closed with a reset instead of an orderly end (no shutdown first).
    const linger abort{1, 0};
    ASSERT_EQ(::setsockopt(c, SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    ::close(c);
    EXPECT_TRUE(log.waitFor("E [FLASHPOLICYSERVER] Socket error 104 (Connection reset by peer) receiving the "
                            "request at 127.0.0.1:" +
                                std::to_string(port),
                            std::chrono::seconds(30)))
        << log.text();
}

TEST_F(FlashPolicyServer, AClientThatStopsSendingIsClosedAfterTheIdleLimit)
{
    netTest::client c(server.localPort());
    c.send("<policy-file-request/>");
    // The limit is ten seconds without a byte; the client's own reads give
    // up after five, so wait in steps.
    bool closed = false;
    for (int step = 0; step < 6 && !closed; ++step)
    {
        closed = c.closedByServer(5000);
    }
    EXPECT_TRUE(closed);
    EXPECT_TRUE(log.waitFor("E [FLASHPOLICYSERVER] Timeout while waiting for request"));
}

// Any peer can make a connection fail; from many addresses those lines
// are written a few a second, each naming its peer.
TEST_F(FlashPolicyServer, FailuresFromManyAddressesAreLoggedAFewASecondWithThePeer)
{
    const auto started = std::chrono::steady_clock::now();
    testSupport::sprayOptions o;
    o.firstLineOnly = false;
    o.each = std::chrono::milliseconds(300);
    // 200 addresses, two connections each, that give up halfway through.
    testSupport::spray(
        server.localPort(), 400, [](int n) { return testSupport::sprayAddress(n % 200); },
        [](int) { return std::string("<policy-file"); }, o);
    const std::string line = "[FLASHPOLICYSERVER] Remote socket was closed while waiting for request at 127.64.";
    ASSERT_TRUE(log.waitFor(line));
    // The server notices the last closes a little later; they can only add.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long long lasted =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count() + 1;
    log.lines(); // everything logged so far is written
    EXPECT_LE(log.count('E', line), 3 * lasted);
    EXPECT_EQ(log.count('E', "while waiting for request"), log.count('E', "while waiting for request at "))
        << "every line names its peer";
}

} // namespace
