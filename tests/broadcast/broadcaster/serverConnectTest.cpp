/*
 * Runs connectBefore on loopback sockets through a connection, a refusal, a timeout and a quit
 * request, then checks how isDottedAddress tells addresses from names. A fake server supplies a
 * port that listens or, once destroyed, one that refuses, while fullListener supplies a port that
 * stays silent. The quit flag outlives a single test, so the fixture lowers it after each one.
 */
#include "broadcast/broadcaster/serverConnect.h"

#include "net/sockets/socketHandle.h"
#include "runtime/sync/quitFlag.h"
#include "tests/support/fakeServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace
{

using namespace std::chrono_literals;

// A listening socket whose queue of unaccepted connections is full, so that
// a further connection attempt gets no answer.
class fullListener
{
public:
    fullListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = testSupport::loopback(0);
        socklen_t length = sizeof a;
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_fd, 0);
        // The socket was bound to port 0, so the kernel chose the port and it has to be read back.
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length);
        m_port = ntohs(a.sin_port);
        // Fill the queue; these never get accepted.
        for (int i = 0; i < 4; ++i)
        {
            socketHandle s(socketOps::createTCPSocket());
            std::string error;
            // The result is ignored, since attempts made after the queue has filled are expected
            // to time out. At 100 ms each, the four add at most about 400 ms.
            connectBefore(s.get(), "127.0.0.1", m_port, serverClock::now() + 100ms, error);
            m_fillers.push_back(std::move(s));
        }
    }
    ~fullListener() { ::close(m_fd); }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
    std::vector<socketHandle> m_fillers;
};

class serverConnectTest : public ::testing::Test
{
protected:
    void TearDown() override { setQuitRequested(false); }
};

TEST_F(serverConnectTest, connectsToAListeningServer)
{
    testSupport::fakeServer server;
    socketHandle s(socketOps::createTCPSocket());
    std::string error;
    EXPECT_EQ(connectBefore(s.get(), "127.0.0.1", server.port(), serverClock::now() + 5s, error),
              connectOutcome::connected);
    EXPECT_TRUE(server.accept(5s).valid());
}

TEST_F(serverConnectTest, aRefusedConnectionSaysWhy)
{
    int port = 0;
    {
        // The inner scope destroys the server, leaving a port number on which nothing listens any
        // more.
        testSupport::fakeServer closed;
        port = closed.port();
    }
    socketHandle s(socketOps::createTCPSocket());
    std::string error;
    EXPECT_EQ(connectBefore(s.get(), "127.0.0.1", port, serverClock::now() + 5s, error),
              connectOutcome::failed);
    EXPECT_EQ(error, "Connection refused");
}

TEST_F(serverConnectTest, aServerThatNeverAnswersTimesOutOrYieldsToQuit)
{
    fullListener silent;
    {
        socketHandle s(socketOps::createTCPSocket());
        std::string error;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(connectBefore(s.get(), "127.0.0.1", silent.port(), serverClock::now() + 300ms, error),
                  connectOutcome::timedOut);
        // Checks the lower bound, so that giving up before the deadline also fails.
        EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    }
    {
        socketHandle s(socketOps::createTCPSocket());
        std::string error;
        std::thread quitter(
            []
            {
                std::this_thread::sleep_for(100ms);
                setQuitRequested(true);
            });
        // The deadline is far away, so a quick return with quit can come from the flag alone,
        // raised while the attempt is pending.
        EXPECT_EQ(connectBefore(s.get(), "127.0.0.1", silent.port(), serverClock::now() + 60s, error),
                  connectOutcome::quit);
        quitter.join();
    }
}

TEST_F(serverConnectTest, dottedAddressesAreToldFromNames)
{
    EXPECT_TRUE(isDottedAddress("127.0.0.1"));
    EXPECT_TRUE(isDottedAddress("10.1.2.3"));
    EXPECT_FALSE(isDottedAddress("localhost"));
    // Three parts are not enough, although inet_aton would accept them.
    EXPECT_FALSE(isDottedAddress("1.2.3"));
    EXPECT_FALSE(isDottedAddress(""));
    EXPECT_FALSE(isDottedAddress("stream.example.org"));
}

} // namespace
