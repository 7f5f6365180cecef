/*
 * Runs the streaming client on its own thread against a server in the same process, and checks
 * both the bytes that arrive and the lines it logs. The fixture's start builds the client around a
 * shared ring, a settable clock and short timings; login plays the server's half of the handshake,
 * and fillRing then supplies audio with a checkable pattern. Tests move the clock to grant sending
 * credit and compare the bytes received with elapsed time times bitrate. Timings must be set
 * before start, which copies them, and the client must be joined before the state it uses goes
 * away.
 */
#include "broadcast/calyxtone/calyxtoneStream.h"

#include "broadcast/broadcaster/broadcastStallManager.h"
#include "broadcast/encoders/encoderBuffer.h"
#include "runtime/threads/Tthread.h"
#include "runtime/sync/quitFlag.h"
#include "tests/support/eventually.h"
#include "tests/support/fakeServer.h"
#include "tests/support/logCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <algorithm>
#include <stdexcept>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

using namespace std::chrono_literals;

// The prebuffer is four seconds of stream, 96000 / 8 * 4 = 48000 bytes, and icy-br is the rate in
// thousands. The blank line at the end is what the tests read up to before they expect audio.
const std::string expectedHeaders96k = "icy-name:N/A\r\nicy-genre:N/A\r\nicy-url:http://www.example.com/\r\n"
                                       "icy-irc:N/A\r\nicy-icq:N/A\r\nicy-aim:N/A\r\nicy-pub:0\r\n"
                                       "content-type:audio/mpeg\r\nicy-prebuffer:48000\r\nicy-br:96\r\n\r\n";

class calyxtoneStreamTest : public ::testing::Test
{
protected:
    // tick: the stall manager's second; short, so that waits after a failure
    // take no real time.
    explicit calyxtoneStreamTest(std::chrono::milliseconds tick = 2ms) : stalls(tick) {}

    // Also called by tests that run several clients in a loop, so it must work twice in a row:
    // after the first call m_stream is null and the join is skipped.
    void TearDown() override
    {
        // The flag goes up before the join, or the join would wait for a client that keeps
        // reconnecting. It comes down only after the thread has ended, so that the old client
        // can't miss it and the next one doesn't start with it set.
        setQuitRequested(true);
        if (m_stream)
        {
            m_stream->join();
        }
        m_stream.reset();
        setQuitRequested(false);
    }

    // Starts a client for the fake server (which stands for port + 1).
    Tthread<calyxtoneStream>& start(const std::string& host, int sourcePort, int bitrate = 96000,
                                    const std::string& password = "secret")
    {
        calyxtoneStream::timing t;
        // The client reads time through the fixture from its own thread, which is why clock is
        // atomic. Real time passing grants no credit unless a test moves the clock.
        t.clockMs = [this] { return clock.load(); };
        t.replyTimeout = replyTimeout;
        t.noProgress = noProgress;
        t.emptyRingPause = 5ms;
        t.settle = 200ms;
        // The client is given the port below the server's, since it connects one above the port it
        // is told: for a server on 8001 it gets 8000. Any earlier client must have been stopped by
        // TearDown, because this assignment destroys it.
        m_stream = std::make_unique<Tthread<calyxtoneStream>>(
            calyxtoneStream::links{stalls, nullptr, {}, "ep"}, host, sourcePort - 1, password, bitrate, "mp3",
            &ring, t);
        m_stream->start();
        return *m_stream;
    }

    // Accepts the client's connection and completes its login.
    testSupport::fakeConnection login(testSupport::fakeServer& server, const std::string& password = "secret")
    {
        // EXPECT rather than ASSERT, as an ASSERT returns without a value and can't be used in a
        // function that returns a connection.
        auto c = server.accept(5s);
        EXPECT_TRUE(c.valid());
        EXPECT_EQ(c.readUntil("\r\n", 30s), password + "\r\n");
        c.clearReceived();
        c.send("OK2\r\nicy-caps:11\r\n\r\n");
        // The header block is read and then cleared, so later byte counts and pattern checks start
        // at the first byte of audio.
        c.readUntil("\r\n\r\n", 30s);
        c.clearReceived();
        return c;
    }

    // A logged-in client with 100000 bytes of stream waiting in its ring,
    // whose first batch (a third of a second at 96 kbit/s, sent at once) the
    // server has received.
    testSupport::fakeConnection streamingWithAudio(testSupport::fakeServer& server)
    {
        start("127.0.0.1", server.port());
        auto c = login(server);
        fillRing(100000);
        EXPECT_EQ(c.readAtLeast(firstBatch, 30s).size(), firstBatch) << "the first batch leaves at once";
        return c;
    }

    // A third of a second at 96 kbit/s: 96000 / 8 / 3 = 4000 bytes. It needs no clock movement, so
    // the expected totals below are this batch plus the credit earned since.
    static constexpr std::size_t firstBatch = 4000;

    // Each byte is its position in the whole stream times 13, cut to eight bits. The position runs
    // on across calls, so audio from several fills can be checked as one sequence.
    void fillRing(std::size_t bytes)
    {
        std::vector<unsigned char> data(bytes);
        for (std::size_t i = 0; i < bytes; ++i)
        {
            data[i] = static_cast<unsigned char>(m_written++ * 13);
        }
        ring.write(data.data(), static_cast<std::uint32_t>(bytes));
    }

    // Recomputes the fillRing pattern from position `from`. As 13 is odd, the values repeat only
    // after 256 bytes, so lost, doubled or reordered data shows unless the shift is a multiple of
    // 256.
    static bool matchesPattern(const std::string& bytes, std::size_t from)
    {
        for (std::size_t i = 0; i < bytes.size(); ++i)
        {
            if (static_cast<unsigned char>(bytes[i]) != static_cast<unsigned char>((from + i) * 13))
            {
                return false;
            }
        }
        return true;
    }

    // Samples the client's name, which carries its status, every 2 ms until it matches or the
    // limit passes. A status held for less than that can be missed, so it suits states that last.
    bool waitForStatus(const std::string& status, std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (m_stream->getName().toStdString() != status)
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                return false;
            }
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    testSupport::logCapture log;
    broadcastStallManager stalls;
    encoderBuffer ring;
    // Starts well above zero, so a test can set it back by ten seconds without going negative.
    std::atomic<std::int64_t> clock{5'000'000};
    std::chrono::milliseconds replyTimeout{5s};
    std::chrono::milliseconds noProgress{5s};
    // Declared after the ring, the clock and the stall manager, so it would be destroyed before
    // them; the client holds references or pointers to all three.
    std::unique_ptr<Tthread<calyxtoneStream>> m_stream;
    // Not atomic, so only one thread at a time may call fillRing.
    std::size_t m_written = 0;
};

TEST_F(calyxtoneStreamTest, logsInWithThePasswordLineThenSendsTheHeaderBlockAndTheStream)
{
    testSupport::fakeServer server;
    auto& stream = start("127.0.0.1", server.port());
    EXPECT_EQ(stream.typeName().toStdString(), "Calyxtone 1.0");
    auto c = server.accept(5s);
    ASSERT_TRUE(c.valid());
    EXPECT_EQ(c.readUntil("\r\n", 30s), "secret\r\n");
    // This status holds still for as long as the server keeps back its reply, so the sampling
    // can't miss it.
    EXPECT_TRUE(waitForStatus("Negotiating", 30s));
    c.clearReceived();
    c.send("OK2\r\nicy-caps:11\r\n\r\n");
    EXPECT_EQ(c.readUntil("\r\n\r\n", 30s), expectedHeaders96k);
    EXPECT_TRUE(waitForStatus("OK", 30s));
    EXPECT_TRUE(log.waitFor('I', "Host server gave success (OK2)", 30s));
    EXPECT_TRUE(log.waitFor('I', "Stream to 127.0.0.1 established", 30s));

    // Drops the header block from the received bytes; otherwise the counts below would be too high
    // and the pattern would not start at 0.
    c.clearReceived();
    fillRing(50000);
    EXPECT_EQ(c.readAtLeast(firstBatch, 30s).size(), firstBatch) << "the first batch leaves at once";
    // 1000 ms at 12000 bytes a second earns 12000 bytes, on top of the 4000 already received.
    clock += 1000;
    EXPECT_EQ(c.readAtLeast(firstBatch + 12000, 30s).size(), firstBatch + 12000u)
        << "then one second at 96 kbit/s";
    EXPECT_TRUE(matchesPattern(c.received(), 0));
    // The count grows once a send has returned, which may be after the server read it.
    EXPECT_TRUE(testSupport::eventually([&] { return stream.getBytesSent() == firstBatch + 12000u; })) << stream.getBytesSent();
}

// Walks the clock forward in small steps to pin the threshold: credit of 12 bytes per millisecond
// is held back until it reaches 4000 bytes, and then all of it is sent, not just 4000.
TEST_F(calyxtoneStreamTest, creditReleasesWholeBatchesOfAtLeastAThirdOfASecond)
{
    testSupport::fakeServer server;
    auto c = streamingWithAudio(server);
    // The steps add up, since neither the clock nor the received bytes are reset between them. A
    // total of 0 marks a step after which nothing new may arrive.
    struct
    {
        std::int64_t advanceMs;
        std::size_t total; // bytes the server has received by then
    } steps[] = {
        // After the first batch, which left at once:
        {200, 0},                   // 2400 bytes of credit: below the 4000-byte batch
        {133, 0},                   // 3996
        {1, firstBatch + 4008},     // 334 ms: the whole credit leaves
        {666, firstBatch + 12000},  // a second in all
        {3000, firstBatch + 48000}, // at most one second of stream per piece, but all that accrued in the end
    };
    for (const auto& s : steps)
    {
        clock += s.advanceMs;
        if (s.total == 0)
        {
            std::this_thread::sleep_for(50ms);
            // Asking for one byte more than is due makes the read wait out its 20 ms, so a batch
            // sent too early would be caught.
            EXPECT_EQ(c.readAtLeast(firstBatch + 1, 20ms).size(), firstBatch);
            continue;
        }
        EXPECT_EQ(c.readAtLeast(s.total, 30s).size(), s.total);
        // Gives the client time to send too much before the check for one extra byte.
        std::this_thread::sleep_for(30ms);
        EXPECT_EQ(c.readAtLeast(s.total + 1, 10ms).size(), s.total) << "nothing beyond the credit";
    }
    EXPECT_TRUE(matchesPattern(c.received(), 0));
}

// Time that passes while the ring is empty must not count: a minute would be worth 60 * 12000 =
// 720000 bytes, and the client would send the whole ring at once.
TEST_F(calyxtoneStreamTest, noCreditBuildsUpBeforeTheFirstAudio)
{
    testSupport::fakeServer server;
    start("127.0.0.1", server.port());
    auto c = login(server);
    c.clearReceived();
    clock += 60000; // a minute without audio
    // Lets the client run with the new time while the ring is still empty; with audio already
    // there, the leap would count as credit earned while streaming.
    std::this_thread::sleep_for(50ms);
    fillRing(100000);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(c.readAtLeast(firstBatch, 30s).size(), firstBatch) << "the first batch leaves at once";
    // 500 ms earns 6000 bytes, so the total is 10000.
    clock += 500;
    EXPECT_EQ(c.readAtLeast(firstBatch + 6000, 30s).size(), firstBatch + 6000u);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(c.readAtLeast(firstBatch + 6001, 10ms).size(), firstBatch + 6000u)
        << "half a second, not a minute and a half";
}

// A backward step must neither stall the stream until the clock catches up nor release a flood: it
// yields one batch of 4000 bytes and a warning, then nothing until time moves on.
TEST_F(calyxtoneStreamTest, aClockThatGoesBackGivesOneMinimumBatch)
{
    testSupport::fakeServer server;
    auto c = streamingWithAudio(server);
    clock -= 10000;
    EXPECT_EQ(c.readAtLeast(firstBatch + 4000, 30s).size(), firstBatch + 4000u);
    EXPECT_TRUE(log.waitFor('W', "error: Timer skew negative!", 30s));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(c.readAtLeast(firstBatch + 4001, 10ms).size(), firstBatch + 4000u);
}

// Covers a refusal, an overlong line and a closed connection. In each case the client has to log
// the reason, drop the connection, wait and send its password afresh.
TEST_F(calyxtoneStreamTest, repliesThatAreNotALoginMakeItConnectAgain)
{
    // Each warning names the endpoint and the server it tried, and says
    // what the server did.
    struct
    {
        // An empty reply stands for a server that closes the connection without answering.
        std::string reply;
        const char* warning;
        const char* detail; // after "(127.0.0.1:port"
    } cases[] = {
        {"invalid password\r\n", "Got response from server[invalid password]", " refused the login)"},
        {"OK2\r\n" + std::string(5000, 'x') + "\r\n", "Reply line from stream host longer than 4096 bytes",
         ""},
        {"", "Stream host closed the connection", " ended the login after "},
    };
    for (const auto& c : cases)
    {
        testSupport::fakeServer server;
        start("127.0.0.1", server.port());
        // The port ties the warning to this round's server, as the log is shared by all the
        // rounds.
        const std::string where = " (127.0.0.1:" + std::to_string(server.port());
        EXPECT_TRUE(
            log.waitFor('I', "[ep] Connected to host server 127.0.0.1:" + std::to_string(server.port()), 30s))
            << log.text();
        auto first = server.accept(5s);
        first.readUntil("\r\n", 30s);
        if (c.reply.empty())
        {
            first.close();
        }
        else
        {
            first.send(c.reply);
        }
        // The ten seconds the client announces are ten ticks of the stall manager, 10 * 2 ms = 20
        // ms here, so the limit leaves ample room.
        auto second = server.accept(10s);
        EXPECT_TRUE(second.valid()) << "connects again after the wait";
        EXPECT_EQ(second.readUntil("\r\n", 30s), "secret\r\n");
        EXPECT_TRUE(log.waitFor('W', c.warning, 30s)) << log.text();
        // The overlong case has no detail text, so only its warning is checked.
        if (*c.detail != '\0')
        {
            EXPECT_TRUE(log.waitFor('W', std::string("[ep] ") + c.warning + where + c.detail, 30s))
                << log.text();
        }
        EXPECT_TRUE(log.waitFor('W', "Disconnecting from stream host [waiting 10s]", 30s));
        EXPECT_FALSE(quitRequested());
        // Stops the client while this round's server still exists, and leaves the fixture ready
        // for the next start.
        TearDown();
    }
}

// An OK2 reply alone doesn't prove that the stream was taken. When the connection ends right after
// it, the log must hold one refusal and no line that claims success.
TEST_F(calyxtoneStreamTest, aServerThatClosesRightAfterTheLoginIsLoggedAsARefusedStreamNotAsSuccess)
{
    testSupport::fakeServer server;
    start("127.0.0.1", server.port());
    // Audio is ready before the login, so the client doesn't sit idle for want of data when the
    // connection closes.
    fillRing(100000);
    {
        // A mount in use: the login is answered, then the connection closed.
        auto first = login(server);
        first.close();
    }
    const std::string refused = "Stream of endpoint ep refused by 127.0.0.1:" + std::to_string(server.port()) +
                                ": the server closed the connection right after the login";
    EXPECT_TRUE(log.waitFor('W', refused, 30s)) << log.text();
    // The second connection shows that the first attempt is over, so the counts of zero below
    // aren't just taken too early. This one gets no answer, so it can't add a success line.
    auto second = server.accept(10s);
    EXPECT_TRUE(second.valid()) << "connects again after the wait";
    EXPECT_EQ(log.count('I', "Host server gave success"), 0) << log.text();
    EXPECT_EQ(log.count('I', "established"), 0) << log.text();
    EXPECT_EQ(log.count('W', "refused by"), 1);
}

TEST_F(calyxtoneStreamTest, aServerThatNeverAnswersIsDroppedAfterTheDeadline)
{
    // Must come before start, which copies the value into the client's timings.
    replyTimeout = 200ms;
    testSupport::fakeServer server;
    start("127.0.0.1", server.port());
    auto first = server.accept(5s);
    first.readUntil("\r\n", 30s);
    EXPECT_TRUE(first.waitClosed(5s));
    EXPECT_TRUE(log.waitFor('W',
                            "No answer from stream host in time (127.0.0.1:" + std::to_string(server.port()) +
                                " took the login but did not answer it",
                            30s))
        << log.text();
    auto second = server.accept(10s);
    EXPECT_TRUE(second.valid());
}

// Neither kind of failure may end the client: each must show its warning twice, which proves a
// second attempt.
TEST_F(calyxtoneStreamTest, failedConnectsAndUnknownHostsWaitAndTryAgain)
{
    struct
    {
        std::string host;
        const char* status;
        const char* warning;
    } cases[] = {
        {"127.0.0.1", "Error connecting to stream host", "Error connecting to stream host [waiting 30s]"},
        {"no-such-host.invalid", "Error resolving stream host", "Error resolving stream host [waiting 30s]"},
    };
    const std::string refused = "Error connecting to stream host [waiting 30s] (127.0.0.1:";
    for (const auto& c : cases)
    {
        // The inner scope gives a port that was in use a moment ago and has no listener once the
        // server is gone, so connecting to it is refused.
        int port = 0;
        {
            testSupport::fakeServer closed;
            port = closed.port();
        }
        start(c.host, port);
        EXPECT_TRUE(log.waitFor('W', c.warning, 30s, 2)) << "tried again";
        const std::string named = c.host == "127.0.0.1"
                                      ? refused + std::to_string(port) + ": Connection refused)"
                                      : "Error resolving stream host [waiting 30s] (" + c.host + ")";
        EXPECT_TRUE(log.waitFor('W', named, 30s)) << log.text();
        // The status may change between two samples as the client tries again, so two logged
        // warnings count as proof too.
        EXPECT_TRUE(waitForStatus(c.status, 30s) || log.count('W', c.warning) >= 2);
        TearDown();
    }
}

// A full socket is no error in itself: the client has to wait for room and give up only when 300
// ms pass without any progress.
TEST_F(calyxtoneStreamTest, aServerThatStopsTakingDataIsDroppedOnlyAfterTheNoProgressTime)
{
    noProgress = 300ms;
    testSupport::fakeServer server;
    start("127.0.0.1", server.port(), 320000);
    auto c = login(server);
    std::atomic<bool> feeding{true};
    // Keeps both audio and credit plentiful, so that the socket is the only thing that can hold
    // the client back. From here until the join only this thread calls fillRing.
    std::thread feeder(
        [&]
        {
            while (feeding)
            {
                if (ring.freeSpaceLocked() > 100000)
                {
                    fillRing(100000);
                }
                // Ten seconds of credit per round, 10 * 40000 = 400000 bytes at 320 kbit/s.
                clock += 10000;
                std::this_thread::sleep_for(1ms);
            }
        });
    // The fake server reads nothing more: the socket fills and the client
    // waits for it instead of failing at once.
    EXPECT_TRUE(log.waitFor('W', "Stream host took no data in time", 20s)) << log.text();
    // The thread has to be joined on every path, as destroying a joinable std::thread ends the
    // program. That is why the check above is an EXPECT, which doesn't leave the test.
    feeding = false;
    feeder.join();
    EXPECT_EQ(log.count('W', "Socket error"), 0);
    EXPECT_TRUE(log.waitFor('W',
                            "Disconnecting from stream host [waiting 10s] (127.0.0.1:" + std::to_string(server.port()) +
                                ": the server took no data for 300 ms)",
                            30s))
        << log.text();
}

TEST_F(calyxtoneStreamTest, theDisconnectingLineNamesTheEndpointTheServerAndTheReason)
{
    testSupport::fakeServer server;
    auto c = streamingWithAudio(server);
    // The server stops mid-stream.
    c.close();
    EXPECT_TRUE(log.waitFor('W',
                            "[ep] Disconnecting from stream host [waiting 10s] (127.0.0.1:" +
                                std::to_string(server.port()) + ": the server closed the connection)",
                            30s))
        << log.text();
}

// Ticks long enough for the wait after a dropped connection to be told from
// a shorter one.
class calyxtoneStreamWaitTest : public calyxtoneStreamTest
{
protected:
    // Ten ticks make the announced ten seconds last one real second, long enough to measure.
    static constexpr auto tick = 100ms;
    calyxtoneStreamWaitTest() : calyxtoneStreamTest(tick) {}
};

// Measures the real time from the logged drop to the next connection, to show that a ring full
// enough to resume early doesn't shorten the announced wait.
TEST_F(calyxtoneStreamWaitTest, theNextConnectionComesAfterTheWaitTheDisconnectingLineGives)
{
    testSupport::fakeServer server;
    auto c = streamingWithAudio(server);
    // A ring kept full through the stall (the only endpoint: nothing is
    // cleared) is half full at the first tick of the fill wait, which then
    // ends; the wait must still be the ten seconds the line gives.
    fillRing(ring.freeSpaceLocked());
    c.close();
    ASSERT_TRUE(log.waitFor('W', "[ep] Disconnecting from stream host [waiting 10s]", 30s)) << log.text();
    // Taken after the log line was seen, so slightly later than the drop itself. The lower bound
    // of 900 ms, nine tenths of the ten ticks, leaves room for that delay.
    const auto dropped = std::chrono::steady_clock::now();
    auto next = server.accept(30s);
    ASSERT_TRUE(next.valid());
    // A lower bound only: a loaded machine may take longer, never less.
    EXPECT_GE(std::chrono::steady_clock::now() - dropped, tick * 10 * 9 / 10);
}

// Once the producer has failed, the client sends what is left and stays away after the connection
// ends, while the rest of the program runs on.
TEST_F(calyxtoneStreamTest, anEncoderThatFailedTakesTheEndpointOffTheServer)
{
    testSupport::fakeServer server;
    auto& stream = start("127.0.0.1", server.port());
    auto c = login(server);
    // 1000 bytes are less than the 4000-byte batch, so they would normally wait for more audio;
    // the failure flag is what lets them go.
    fillRing(1000);
    ring.setProducerFailed();
    clock += 1000;
    EXPECT_EQ(c.readAtLeast(1000, 30s).size(), 1000u) << "what was encoded still goes out";
    // The server notices the silence and drops the source.
    c.close();
    EXPECT_TRUE(waitForStatus("Encoder failed", 30s)) << stream.getName().toStdString();
    // 100 ms are 50 ticks, well past the ten-tick wait after which a dropped client would be back.
    EXPECT_FALSE(server.accept(100ms).valid());
    EXPECT_FALSE(quitRequested());
}

} // namespace

namespace
{
// A server behind a narrow link: it takes the login, then reads the stream
// at a set share of the bitrate as the test's clock runs, with a small
// receive buffer, so that the client meets the narrow link soon.
class narrowLinkServer
{
public:
    narrowLinkServer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        // Set before listen so that accepted connections inherit it. A small buffer fills quickly,
        // and the backlog then builds up on the client's side.
        setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address = testSupport::loopback(0);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 4) != 0 || getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        {
            throw std::runtime_error("narrow-link server could not listen");
        }
        m_port = ntohs(address.sin_port);
    }
    ~narrowLinkServer()
    {
        ::close(m_connection);
        ::close(m_listener);
    }

    int port() const { return m_port; }

    // Accepts the client and answers its login.
    bool login()
    {
        // Bounds the wait, since accept alone would block for good if the client never came.
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0)
        {
            return false;
        }
        m_connection = ::accept(m_listener, nullptr, nullptr);
        if (!readUntil("\r\n"))
        {
            return false;
        }
        const std::string reply = "OK2\r\nicy-caps:11\r\n\r\n";
        ::send(m_connection, reply.data(), reply.size(), MSG_NOSIGNAL);
        return readUntil("\r\n\r\n");
    }

    // Reads what has come, up to `most` bytes; answers the count, -1 once
    // the client closed.
    long readUpTo(std::size_t most)
    {
        char buffer[65536];
        std::size_t taken = 0;
        while (taken < most)
        {
            const ssize_t n = ::recv(m_connection, buffer, std::min(sizeof buffer, most - taken), MSG_DONTWAIT);
            if (n == 0)
            {
                return -1;
            }
            // With MSG_DONTWAIT this is mainly the case of no data waiting, so what was read so
            // far is returned.
            if (n < 0)
            {
                break;
            }
            taken += static_cast<std::size_t>(n);
        }
        return static_cast<long>(taken);
    }

private:
    // Reads one byte at a time so that it stops exactly at `end`. Audio behind the header block
    // stays in the socket for readUpTo to count. Gives up after 30 seconds.
    bool readUntil(const std::string& end)
    {
        std::string seen;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (seen.find(end) == std::string::npos && std::chrono::steady_clock::now() < deadline)
        {
            pollfd p{m_connection, POLLIN, 0};
            char byte = 0;
            if (::poll(&p, 1, 100) > 0 && ::recv(m_connection, &byte, 1, 0) == 1)
            {
                seen += byte;
            }
        }
        return seen.find(end) != std::string::npos;
    }

    int m_listener = -1;
    int m_connection = -1;
    int m_port = 0;
};
} // namespace

// In real time: the backlog is the server's own, not leaps of a test's clock.
TEST_F(calyxtoneStreamTest, aServerThatTakesLessThanTheBitrateIsReportedAndDroppedAtTheLimitOneThatKeepsUpIsNot)
{
    struct linkCase
    {
        double share; // of the bitrate the server reads; 0 for all it gets
        std::chrono::seconds watched;
    };
    // Long enough for the narrow link to reach the limit, and for the wide
    // one longer than a backlog must last to be reported.
    noProgress = 2s;
    // At 0.8 the server reads 32000 of the 40000 bytes a second, so the client falls behind by
    // 8000 a second. The second link takes everything and must cause no warning.
    for (const linkCase& link : {linkCase{0.8, 60s}, linkCase{0, 8s}})
    {
        SCOPED_TRACE(link.share);
        narrowLinkServer server;
        constexpr int bitrate = 320000;
        const auto began = std::chrono::steady_clock::now();
        // The clock isn't reset between the two links, so each one counts on from where it stands.
        const std::int64_t clockAtStart = clock.load();
        const auto elapsedMs = [&]
        {
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began)
                .count();
        };
        start("127.0.0.1", server.port(), bitrate);
        ASSERT_TRUE(server.login());
        const std::string address = "127.0.0.1:" + std::to_string(server.port());
        bool closed = false;
        std::uint64_t taken = 0;
        while (!closed && std::chrono::steady_clock::now() - began < link.watched)
        {
            // The ring is topped up in every round, so a shortage of audio can't be mistaken for a
            // slow server.
            if (const std::uint32_t space = ring.freeSpaceLocked(); space > 0)
            {
                fillRing(space);
            }
            clock = clockAtStart + elapsedMs();
            // The total the server may have read by now: after 10 s at 0.8 that is 320000 bytes.
            // For a share of 0 the figure is too large ever to limit the read.
            const double allowed = link.share > 0 ? link.share * bitrate / 8 * static_cast<double>(elapsedMs()) / 1000
                                                  : 1e12;
            // Reads only the part not yet taken. The lower bound of 0 keeps a negative difference
            // from turning into a huge unsigned size.
            const long n = server.readUpTo(static_cast<std::size_t>(std::max(0.0, allowed - static_cast<double>(taken))));
            closed = n < 0;
            taken += n > 0 ? static_cast<std::uint64_t>(n) : 0;
            std::this_thread::sleep_for(5ms);
        }
        // The client is stopped while the server still exists, in the same order as in TearDown:
        // flag, join, reset, flag down.
        setQuitRequested(true);
        m_stream->join();
        m_stream.reset();
        setQuitRequested(false);

        // Both texts carry this server's address, so lines logged for the other link aren't
        // counted.
        const std::string reported = "Stream host takes less than the stream's bitrate (" + address + " is ";
        const std::string dropped = "Disconnecting from stream host [waiting 10s] (" + address +
                                    ": the server took less than the stream's bitrate and fell ";
        if (link.share > 0)
        {
            EXPECT_TRUE(log.waitFor('W', dropped, 30s)) << log.text();
            EXPECT_EQ(log.count('W', reported), 1) << log.text();
            EXPECT_TRUE(closed) << "the connection was dropped";
            EXPECT_LT(log.text().find(reported), log.text().find(dropped)) << "reported before it was dropped";
            // The figure is the server's shortfall: the share of the bitrate it leaves.
            const std::string text = log.text();
            const std::size_t falls = text.find(" and falls ", text.find(reported));
            ASSERT_NE(falls, std::string::npos) << text;
            // 11 is the length of " and falls ", so the conversion starts at the first digit and
            // stops at the first character that isn't one.
            const long growth = std::stol(text.substr(falls + 11));
            const double shortfall = (1.0 - link.share) * bitrate / 8;
            // The expected shortfall is 0.2 * 40000 = 8000 bytes a second; a quarter either way
            // accepts 6000 to 10000, as real-time measurements vary.
            EXPECT_NEAR(static_cast<double>(growth), shortfall, 0.25 * shortfall) << text;
        }
        else
        {
            EXPECT_EQ(log.count('W', "less than the stream's bitrate (" + address), 0) << log.text();
            EXPECT_EQ(log.count('W', "Disconnecting from stream host [waiting 10s] (" + address), 0) << log.text();
        }
    }
}
