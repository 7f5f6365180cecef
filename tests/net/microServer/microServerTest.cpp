/*
 * Runs a server that handles several connections on one thread, using an echo protocol as the work
 * for each. Tests start the server's thread through a small holder, connect blocking clients from
 * their own thread and compare the bytes that come back. For a new connection the server asks
 * createProtocol for an object and then calls its timeSlice; the returned result asks to wait for
 * reading, wait for writing, run again or end. The peer list and the refusal flag are shared by
 * both threads, so they are touched only under the mutex.
 */
#include "net/microServer/microServer.h"

#include "tests/net/netTestSupport.h"
#include "runtime/threads/Tthread.h"
#include "runtime/buffers/sendBuffer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

// Sends back every line it receives; "quit" ends the connection and "boom"
// makes the slice throw.
class echoProtocol : public microProtocol
{
public:
    timeSliceResult timeSlice(socketOps::tSOCKET s) override
    {
        timeSliceResult r;
        // An unsent echo goes out before anything new is read, so the buffer holds one answer at a
        // time and can be reset once drained. After a partial send the slice asks for writability
        // and resumes here.
        if (m_out.pending() > 0)
        {
            m_out.sendTo(s);
            if (m_out.pending() > 0)
            {
                r.writeSet();
                return r;
            }
            m_out.reset();
        }
        char bytes[512];
        const ssize_t n = ::recv(s, bytes, sizeof bytes, 0);
        // Zero is the peer's orderly close. A negative result with EAGAIN only means that nothing
        // has arrived yet, so it must not end the connection.
        if (n == 0 || (n < 0 && errno != EAGAIN))
        {
            r.done();
            return r;
        }
        if (n < 0)
        {
            r.readSet();
            return r;
        }
        const std::string text(bytes, static_cast<std::size_t>(n));
        if (text == "quit\n")
        {
            r.done();
            return r;
        }
        if (text == "boom\n")
        {
            throw std::runtime_error("echo protocol failed");
        }
        m_out.writeTHROW(bytes, static_cast<std::size_t>(n), false);
        // The echo is only queued at this point; the next slice sends it from the top, without
        // waiting for more input.
        r.runAgain();
        return r;
    }

private:
    sendBuffer m_out{4096};
};

class echoServer : public microServer
{
public:
    explicit echoServer(int longestWait = 1, int port = 0) : microServer(port, longestWait) {}

    std::vector<std::string> peers()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_peers;
    }
    // The next connection gets no protocol object.
    void refuseNext()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_refuseNext = true;
    }

protected:
    std::unique_ptr<microProtocol> createProtocol(const std::string& peerAddress, int peerPort) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_peers.push_back(peerAddress + ":" + std::to_string(peerPort));
        // The flag works once. The peer was recorded above, so a refused connection appears in
        // peers() too.
        if (m_refuseNext)
        {
            m_refuseNext = false;
            return nullptr;
        }
        return std::make_unique<echoProtocol>();
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_peers;
    bool m_refuseNext = false;
};

// Starts the server's thread and stops and joins it at the end.
class runningServer
{
public:
    explicit runningServer(int longestWait = 1) : server(longestWait) { server.start(); }
    // The stop must come before the join, which would otherwise wait for a loop that goes on.
    ~runningServer()
    {
        server.stop();
        server.join();
    }
    Tthread<echoServer> server;
};

// Reads until as many bytes have come back as were sent, since TCP may deliver a line in pieces.
// Failures become texts in parentheses, so a failed comparison shows what went wrong; a receive
// timeout also reads as closed.
std::string exchange(netTest::client& c, const std::string& line)
{
    if (!c.send(line))
    {
        return "(send failed)";
    }
    std::string answer(line.size(), '\0');
    std::size_t got = 0;
    while (got < answer.size())
    {
        const ssize_t n = ::recv(c.get(), answer.data() + got, answer.size() - got, 0);
        if (n <= 0)
        {
            return "(closed)";
        }
        got += static_cast<std::size_t>(n);
    }
    return answer;
}

TEST(MicroServer, ServesSeveralConnectionsFromOneThread)
{
    runningServer running;
    const int port = running.server.localPort();
    netTest::client first(port);
    netTest::client second(port);
    EXPECT_EQ(exchange(first, "hello\n"), "hello\n");
    EXPECT_EQ(exchange(second, "other\n"), "other\n");
    EXPECT_EQ(exchange(first, "again\n"), "again\n");

    // The server must have seen the client's own local port as the peer port.
    socketOps::endpoint firstLocal;
    socketOps::getLocalEndpointTHROW(first.get(), firstLocal);
    const std::vector<std::string> peers = running.server.peers();
    ASSERT_EQ(peers.size(), 2u);
    EXPECT_EQ(peers[0], "127.0.0.1:" + std::to_string(firstLocal.port));
}

TEST(MicroServer, EndedAndFailedObjectsLoseTheirConnectionAndTheRestGoOn)
{
    testing::internal::CaptureStderr();
    {
        // The inner scope joins the server's thread before the captured log is read, so its lines
        // are all written by then.
        runningServer running;
        const int port = running.server.localPort();
        // This connection stays open through all the cases and must still echo after each of them.
        netTest::client keeper(port);
        EXPECT_EQ(exchange(keeper, "one\n"), "one\n");

        const struct
        {
            const char* name;
            std::string line;
            bool refuse;
        } cases[] = {
            {"protocol ends", "quit\n", false},
            {"protocol throws", "boom\n", false},
            {"no protocol object", "", true},
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE(c.name);
            // The refusal has to be set before the client connects, or the connection might
            // already have its protocol object.
            if (c.refuse)
            {
                running.server.refuseNext();
            }
            netTest::client leaving(port);
            if (!c.line.empty())
            {
                ASSERT_TRUE(leaving.send(c.line));
            }
            EXPECT_TRUE(leaving.closedByServer());
            EXPECT_EQ(exchange(keeper, "still\n"), "still\n");
        }
    }
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("[MICROSERVER] echo protocol failed"), std::string::npos) << logged;
    EXPECT_NE(logged.find("[MICROSERVER] checkForNewConnections protocol object creation failure"),
              std::string::npos)
        << logged;
}

// Without a bound on the wait only the stop pipe can end it: a stop that did
// not wake the loop would hang this test.
TEST(MicroServer, StopWakesALoopThatWaitsWithoutLimit)
{
    Tthread<echoServer> server(-1);
    server.start();
    server.stop();
    EXPECT_EQ(server.join(), 0);
}

TEST(MicroServer, APortInUseFailsTheConstructionWithTheReason)
{
    int port = 0;
    // This listener holds a port the system picked, so the second server must collide with it.
    socketHandle everywhere(socketOps::createTCPSocketTHROW());
    socketOps::bindTHROW(everywhere.get(), 0, "");
    socketOps::listenTHROW(everywhere.get(), 1);
    socketOps::endpoint local;
    socketOps::getLocalEndpointTHROW(everywhere.get(), local);
    port = local.port;
    const std::string p = std::to_string(port);
    testing::internal::CaptureStdout();
    try
    {
        echoServer second(1, port);
        FAIL() << "the port is held";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(std::string(e.what()), "Error opening port " + p + " because Could not bind to :" + p +
                                             " because Address already in use");
    }
    // The announcement is expected even though the construction fails, so it has to be printed
    // before the error is thrown.
    EXPECT_NE(
        testing::internal::GetCapturedStdout().find("[MICROSERVER] Listening for connection on port " + p),
        std::string::npos);
}

} // namespace
