// Clients that misbehave or come in crowds must not take the real daemon's
// admin port away from the others.
#include "tests/admin/adminTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <sys/socket.h>

namespace
{

using adminTest::adminDaemon;
using adminTest::contains;

// A plain TCP connection to the admin port; -1 when it could not connect.
class rawClient
{
public:
    // from: the loopback address the connection comes from; 127.0.0.2 stands
    // for another machine than the one of the client under test.
    explicit rawClient(int port, const char* from = "127.0.0.1")
        : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        const timeval limit{10, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        sockaddr_in source = testSupport::loopback(0);
        ::inet_pton(AF_INET, from, &source.sin_addr);
        const sockaddr_in address = testSupport::loopback(port);
        if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0 ||
            ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    rawClient(const rawClient&) = delete;
    rawClient& operator=(const rawClient&) = delete;
    ~rawClient()
    {
        if (m_fd != -1)
        {
            ::close(m_fd);
        }
    }

    bool connected() const { return m_fd != -1; }
    bool send(const std::string& bytes) const
    {
        return m_fd != -1 &&
               ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Ends the sending side, so that the server sees the whole request.
    void finishSending() const { ::shutdown(m_fd, SHUT_WR); }
    // Everything until the server closes (or the read time-out).
    std::string readAll() const
    {
        std::string text;
        char buffer[4096];
        for (ssize_t n; m_fd != -1 && (n = ::recv(m_fd, buffer, sizeof buffer, 0)) > 0;)
        {
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

private:
    int m_fd;
};

std::string apiRequest(const std::string& form)
{
    return "POST /api HTTP/1.0\r\nAuthorization: Basic YWRtaW46cHc=\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(form.size()) + "\r\n\r\n" + form;
}


// Sends one byte to each client every interval while it lives, so that their
// requests trickle in without ever ending.
class trickler
{
public:
    trickler(const std::vector<std::unique_ptr<rawClient>>& clients, std::chrono::milliseconds interval)
        : m_thread(
              [this, &clients, interval]
              {
                  while (!m_done)
                  {
                      for (const auto& c : clients)
                      {
                          c->send("a");
                      }
                      std::this_thread::sleep_for(interval);
                  }
              })
    {
    }
    trickler(const trickler&) = delete;
    trickler& operator=(const trickler&) = delete;
    ~trickler()
    {
        m_done = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

TEST(AdminLoad, AFloodOfBrokenAndAbandonedConnectionsLeavesThePortAnswering)
{
    adminDaemon daemon;
    ASSERT_TRUE(daemon.waitUntilServing());
    const char* const openings[] = {
        "",
        "GARBAGE\r\n\r\n",
        "POST /api HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n",
        "POST /api HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n-5\r\n",
        "POST /api HTTP/1.1\r\nContent-Length: 10\r\n\r\nop=",
        "GET /quit",
    };
    // More connections than the listener holds at once, held open together.
    // They come ten at a time, since the listen backlog is ten: a burst past
    // it only waits in the clients' SYN retries, which tests nothing here.
    {
        std::vector<std::unique_ptr<rawClient>> crowd;
        for (int i = 0; i < 130; ++i)
        {
            crowd.push_back(std::make_unique<rawClient>(daemon.port()));
            crowd.back()->send(openings[i % std::size(openings)]);
            if (i % 10 == 9)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }
    // Many short-lived ones, from several clients at once.
    std::vector<std::thread> clients;
    for (int t = 0; t < 8; ++t)
    {
        clients.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 25; ++i)
                {
                    rawClient c(daemon.port());
                    c.send(openings[(t + i) % std::size(openings)]);
                    // Waiting for the server to close keeps each client to
                    // one connection at a time.
                    c.finishSending();
                    c.readAll();
                }
            });
    }
    for (std::thread& c : clients)
    {
        c.join();
    }
    // The crowd is gone; the port serves as before, and nothing reached the
    // control loop without credentials.
    const adminTest::httpReply reply = daemon.api("op=getstatus&seq=1");
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(contains(reply.body, "<response seq=\"1\">"));
    EXPECT_FALSE(contains(daemon.log(), "[MAIN] Exiting loop"));
}

TEST(AdminLoad, ManyClientsAtOnceAreEachAnsweredTheirOwnReply)
{
    adminDaemon daemon;
    ASSERT_TRUE(daemon.waitUntilServing());
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 8; ++t)
    {
        clients.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 16; ++i)
                {
                    const std::string seq = std::to_string(t) + "-" + std::to_string(i);
                    rawClient c(daemon.port());
                    if (c.send(apiRequest("op=getstatus&seq=" + seq)) &&
                        contains(c.readAll(), "<response seq=\"" + seq + "\">"))
                    {
                        ++answered;
                    }
                }
            });
    }
    for (std::thread& c : clients)
    {
        c.join();
    }
    EXPECT_EQ(answered.load(), 8 * 16);
}

// Another address holds requests trickling in (a header and bodies, a byte
// at a time) and then more idle connections than the listener has places;
// the operator's client on this machine is still answered every time.
TEST(AdminLoad, IdleAndSlowClientsDoNotHoldTheOthersUp)
{
    adminDaemon daemon;
    ASSERT_TRUE(daemon.waitUntilServing());
    const char* const attacker = "127.0.0.2";
    const std::string openings[] = {
        "POST /api HTTP/1.1\r\nHost: x\r\nX-Padding: ",
        "POST /api HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: 100000\r\n\r\nop=getstatus&seq=1&x=",
        "POST /api HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n186a0\r\nop=",
    };
    std::vector<std::unique_ptr<rawClient>> slow;
    for (int i = 0; i < 30; ++i)
    {
        slow.push_back(std::make_unique<rawClient>(daemon.port(), attacker));
        slow.back()->send(openings[i % std::size(openings)]);
        if (i % 10 == 9)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    const trickler trickle(slow, std::chrono::milliseconds(20));
    std::vector<std::unique_ptr<rawClient>> idle;
    for (int i = 0; i < 300; ++i)
    {
        idle.push_back(std::make_unique<rawClient>(daemon.port(), attacker));
        if (i % 10 == 9)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    for (int i = 0; i < 10; ++i)
    {
        const adminTest::httpReply reply = daemon.api("op=getstatus&seq=" + std::to_string(i));
        EXPECT_EQ(reply.status, 200) << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    EXPECT_EQ(daemon.command("/nextsong").status, 200);
}

// Twenty machines each trickle a few requests in, together filling every
// place of the listener; the operator is still answered, each time at the
// cost of the connection that has waited longest.
TEST(AdminLoad, TricklersFromManyAddressesCannotFillTheListener)
{
    adminDaemon daemon;
    ASSERT_TRUE(daemon.waitUntilServing());
    std::vector<std::string> addresses;
    for (int n = 10; n < 30; ++n)
    {
        addresses.push_back("127.0.0." + std::to_string(n));
    }
    std::vector<std::unique_ptr<rawClient>> slow;
    for (int i = 0; i < 5; ++i)
    {
        for (const std::string& from : addresses)
        {
            slow.push_back(std::make_unique<rawClient>(daemon.port(), from.c_str()));
            slow.back()->send("POST /api HTTP/1.1\r\nHost: x\r\nX-Padding: ");
        }
    }
    const trickler trickle(slow, std::chrono::milliseconds(50));
    for (int i = 0; i < 5; ++i)
    {
        const adminTest::httpReply reply = daemon.api("op=getstatus&seq=" + std::to_string(i));
        EXPECT_EQ(reply.status, 200) << i;
    }
    EXPECT_EQ(daemon.command("/nextsong").status, 200);
}

TEST(AdminLoad, AnOversizedBodyIsRefusedBeforeTheControlLoopSeesIt)
{
    adminDaemon daemon;
    ASSERT_TRUE(daemon.waitUntilServing());
    rawClient c(daemon.port());
    const std::string form = "op=setoptions&seq=1&genre=" + std::string(2 * 1024 * 1024, 'x');
    c.send(apiRequest(form));
    EXPECT_EQ(c.readAll().substr(0, 12), "HTTP/1.1 413");
    EXPECT_TRUE(contains(daemon.api("op=getoptions&seq=2").body, "<genre>N/A</genre>"));
}

} // namespace
