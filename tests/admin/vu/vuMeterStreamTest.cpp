// The VU level streams of "/vu.bin" with real loopback clients.
#include "admin/vu/vuMeterStream.h"

#include "tests/admin/adminTestSupport.h"
#include "tests/support/logCapture.h"
#include "tests/admin/vuTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <poll.h>
#include <string>
#include <vector>

namespace
{

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

const std::string header = "HTTP/1.1 200 OK\r\nContent-Type: misc/zq-vu\r\n\r\n";

// Reads exactly n bytes; fewer when the stream ends or stalls for seconds.
std::string readBytes(int socket, std::size_t n, std::chrono::milliseconds wait = 10s)
{
    std::string got;
    const auto until = clock_type::now() + wait;
    while (got.size() < n && clock_type::now() < until)
    {
        pollfd p{socket, POLLIN, 0};
        if (::poll(&p, 1, 50) != 1)
        {
            continue;
        }
        char bytes[256];
        const ssize_t r = ::recv(socket, bytes, std::min(sizeof bytes, n - got.size()), MSG_DONTWAIT);
        if (r <= 0)
        {
            break;
        }
        got.append(bytes, static_cast<std::size_t>(r));
    }
    return got;
}

bool closedByPeer(int socket, std::chrono::milliseconds wait = 10s)
{
    const auto until = clock_type::now() + wait;
    while (clock_type::now() < until)
    {
        pollfd p{socket, POLLIN, 0};
        if (::poll(&p, 1, 50) == 1)
        {
            char byte;
            if (::recv(socket, &byte, 1, MSG_DONTWAIT) <= 0)
            {
                return true;
            }
        }
    }
    return false;
}

// Reads the stream until it carries the frame `expected` whole (the next
// frame's marker after it, so a one-channel frame is not taken for the start
// of a stereo one). Levels never equal the marker, so the frames need not be
// read in step.
bool waitForFrame(int socket, const std::string& expected, std::chrono::milliseconds wait = 30s)
{
    const std::string whole = expected + static_cast<char>(0xA5);
    std::string got;
    const auto until = clock_type::now() + wait;
    while (clock_type::now() < until)
    {
        if (got.find(whole) != std::string::npos)
        {
            return true;
        }
        // Only the tail can still be part of the frame looked for.
        if (got.size() > whole.size())
        {
            got.erase(0, got.size() - whole.size());
        }
        got += readBytes(socket, 64, 100ms);
    }
    return false;
}

std::string frame(std::vector<int> bytes)
{
    std::string f(1, static_cast<char>(0xA5));
    for (int b : bytes)
    {
        f += static_cast<char>(b);
    }
    return f;
}

// The streams are process-wide: whatever an earlier test (or an earlier
// repetition of this one) left in them, each test starts as the process
// does, with no stream, no levels, the default stall limit and new streams
// enabled, and leaves them so.
void startAfresh()
{
    vuMeterStream::shutdown();
    vuMeterStream::clearLevels();
    vuMeterStream::setStallLimit(vuMeterStream::defaultStallLimit);
    vuMeterStream::enableAll();
}

class VUMeterStream : public ::testing::Test
{
protected:
    VUMeterStream() { startAfresh(); }
    ~VUMeterStream() override { startAfresh(); }

    testSupport::logCapture log;
};

TEST_F(VUMeterStream, SendsAFrameOfTheLatestLevelsEveryPeriod)
{
    vuTest::connection c = vuTest::connect();
    vuMeterStream::start(100, c.server, "127.0.0.1");
    ASSERT_EQ(readBytes(c.client.get(), header.size()), header);
    EXPECT_EQ(readBytes(c.client.get(), 1, 500ms), "") << "nothing before the first levels";

    struct row
    {
        int left;
        int right;
        std::string expected;
    };
    const row rows[] = {
        {12, 34, frame({12, 34})},
        {102, 0, frame({102, 0})},
        {40, -1, frame({40})}, // a programme that is not stereo
    };
    for (const row& r : rows)
    {
        vuMeterStream::setLevelsAll(r.left, r.right, 0);
        // Frames of the previous levels may still be queued, however many a
        // slow reader let pile up: wait for the new ones.
        EXPECT_TRUE(waitForFrame(c.client.get(), r.expected)) << r.left << " " << r.right;
    }
}

TEST_F(VUMeterStream, FramesComeNoFasterThanThePeriodOrTheMinimum)
{
    struct row
    {
        int asked;
        int atLeast;
    };
    const row rows[] = {{250, 250}, {0, vuMeterStream::minimumPeriodMs}, {-5, vuMeterStream::minimumPeriodMs}};
    for (const row& r : rows)
    {
        vuTest::connection c = vuTest::connect();
        vuMeterStream::setLevelsAll(1, 2, 0);
        vuMeterStream::start(r.asked, c.server, "127.0.0.1");
        vuMeterStream::setLevelsAll(1, 2, 0);
        ASSERT_EQ(readBytes(c.client.get(), header.size()), header);
        ASSERT_EQ(readBytes(c.client.get(), 3), frame({1, 2}));
        const auto begin = clock_type::now();
        const int frames = 8;
        ASSERT_EQ(readBytes(c.client.get(), 3 * frames, 30s).size(), 3u * frames) << r.asked;
        // Only a lower bound: a loaded machine may be slower, never faster.
        EXPECT_GE(clock_type::now() - begin, std::chrono::milliseconds(r.atLeast * frames * 9 / 10)) << r.asked;
    }
}

TEST_F(VUMeterStream, ClientsBeyondTheCapAreRefused)
{
    std::vector<vuTest::connection> clients;
    for (std::size_t n = 0; n < vuMeterStream::maxStreams; ++n)
    {
        clients.push_back(vuTest::connect());
        vuMeterStream::start(100, clients.back().server, "10.0.0." + std::to_string(n / 2));
    }
    for (vuTest::connection& c : clients)
    {
        ASSERT_EQ(readBytes(c.client.get(), header.size()), header);
    }
    vuTest::connection refused = vuTest::connect();
    vuMeterStream::start(100, refused.server, "10.0.1.1");
    const std::string reply = vuMeterStream::refusalReply;
    EXPECT_EQ(readBytes(refused.client.get(), reply.size()), reply);
    EXPECT_TRUE(closedByPeer(refused.client.get()));
    EXPECT_EQ(vuMeterStream::liveCount(), vuMeterStream::maxStreams);

    // A place that frees up is taken by the next client.
    clients.front().client.reset();
    ASSERT_TRUE(adminTest::eventually([] { return vuMeterStream::finishedCount() == 1; }, 60));
    vuTest::connection next = vuTest::connect();
    vuMeterStream::start(100, next.server, "127.0.0.1");
    EXPECT_EQ(readBytes(next.client.get(), header.size()), header);
}

TEST_F(VUMeterStream, OneAddressHoldsAFewStreamsAndOthersStillGetOn)
{
    std::vector<vuTest::connection> clients;
    for (std::size_t n = 0; n < vuMeterStream::maxStreamsPerAddress; ++n)
    {
        clients.push_back(vuTest::connect());
        vuMeterStream::start(100, clients.back().server, "10.0.0.9");
        ASSERT_EQ(readBytes(clients.back().client.get(), header.size()), header);
    }
    const std::string reply = vuMeterStream::refusalReply;
    vuTest::connection refused = vuTest::connect();
    vuMeterStream::start(100, refused.server, "10.0.0.9");
    EXPECT_EQ(readBytes(refused.client.get(), reply.size()), reply);
    EXPECT_TRUE(closedByPeer(refused.client.get()));
    vuTest::connection other = vuTest::connect();
    vuMeterStream::start(100, other.server, "10.0.0.10");
    EXPECT_EQ(readBytes(other.client.get(), header.size()), header);
    EXPECT_EQ(vuMeterStream::liveCount(), vuMeterStream::maxStreamsPerAddress + 1);
}

// Clients refused for want of a place wrote a line each, however many came.
TEST_F(VUMeterStream, RefusedClientsWriteAFewLinesASecondAndACountOfTheRest)
{
    std::vector<vuTest::connection> clients;
    for (std::size_t n = 0; n < vuMeterStream::maxStreamsPerAddress; ++n)
    {
        clients.push_back(vuTest::connect());
        vuMeterStream::start(100, clients.back().server, "10.0.0.9");
    }
    const auto started = clock_type::now();
    for (int n = 0; n < 200; ++n)
    {
        vuTest::connection refused = vuTest::connect();
        vuMeterStream::start(100, refused.server, "10.0.0.9");
    }
    const auto seconds =
        static_cast<std::size_t>(std::chrono::duration_cast<std::chrono::seconds>(clock_type::now() - started).count());
    // The streams' guard goes with them, writing the count of the rest.
    vuMeterStream::shutdown();
    const auto lines = log.linesStartingWith("W [VUMETERSTREAM] Refused a stream: 4 are running for 10.0.0.9");
    ASSERT_FALSE(lines.empty());
    EXPECT_LE(lines.size(), 3 * (seconds + 1) + 1);
    EXPECT_NE(lines.back().find(" more in the last "), std::string::npos) << lines.back();
}

// A client that leaves has its connection closed by the stream at once, not
// when the next client comes.
TEST_F(VUMeterStream, AClientThatLeavesIsClosedAtOnce)
{
    vuTest::connection c = vuTest::connect();
    vuMeterStream::start(20, c.server, "127.0.0.1");
    ASSERT_EQ(readBytes(c.client.get(), header.size()), header);
    ASSERT_EQ(::shutdown(c.client.get(), SHUT_WR), 0);
    EXPECT_TRUE(closedByPeer(c.client.get(), 30s));
}

TEST_F(VUMeterStream, StreamsEndWithTheirClientAndAreReapedAtTheNextStart)
{
    {
        vuTest::connection gone = vuTest::connect();
        vuMeterStream::start(20, gone.server, "127.0.0.1");
        vuMeterStream::setLevelsAll(5, 5, 0);
        ASSERT_EQ(readBytes(gone.client.get(), header.size()), header);
    }
    ASSERT_TRUE(adminTest::eventually([] { return vuMeterStream::finishedCount() == 1; }, 60));
    EXPECT_EQ(vuMeterStream::liveCount(), 1u);
    vuTest::connection next = vuTest::connect();
    vuMeterStream::start(20, next.server, "127.0.0.1");
    EXPECT_EQ(vuMeterStream::liveCount(), 1u);
}

// A meter page that is closed or reloaded ends its stream in one of these
// ways all the time: none is a socket error worth a warning.
TEST_F(VUMeterStream, AClientThatLeavesEndsItsStreamWithoutAWarning)
{
    const struct
    {
        const char* how;
        bool reset;     // SO_LINGER 0: the close sends a reset
        bool closes;    // else only the client's sending side is shut
    } cases[] = {
        {"shuts its sending side", false, false},
        {"closes with frames unread", false, true},
        {"resets the connection", true, true},
    };
    for (const auto& c : cases)
    {
        vuTest::connection client = vuTest::connect();
        vuMeterStream::start(20, client.server, "127.0.0.1");
        vuMeterStream::setLevelsAll(5, 5, 0);
        ASSERT_EQ(readBytes(client.client.get(), header.size()), header) << c.how;
        ASSERT_TRUE(waitForFrame(client.client.get(), frame({5, 5}))) << c.how;
        if (c.reset)
        {
            const linger abort{1, 0};
            ::setsockopt(client.client.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        if (c.closes)
        {
            client.client.reset();
        }
        else
        {
            ASSERT_EQ(::shutdown(client.client.get(), SHUT_WR), 0);
        }
        // The next start reaps it, so one stream at a time is finished.
        EXPECT_TRUE(adminTest::eventually([] { return vuMeterStream::finishedCount() == 1; }, 60)) << c.how;
    }
    EXPECT_EQ(log.count('W', "[VUMETERSTREAM]"), 0) << log.text();
    EXPECT_EQ(log.count('E', "[VUMETERSTREAM]"), 0) << log.text();
}

TEST_F(VUMeterStream, WhileStoppedANewClientIsClosedAtOnce)
{
    vuMeterStream::stopAll();
    vuTest::connection c = vuTest::connect();
    vuMeterStream::start(100, c.server, "127.0.0.1");
    EXPECT_TRUE(closedByPeer(c.client.get()));
    EXPECT_EQ(readBytes(c.client.get(), 1, 200ms), "");
}

} // namespace
