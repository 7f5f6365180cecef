/*
 * Checks a fixed-size buffer that collects bytes and hands them to a socket, using a connected
 * local pair so that the receiving end can be read back. Writing appends behind what is stored,
 * and a successful send moves the read position forward without freeing space. The boolean passed
 * to a write decides whether the read position goes back to the start, which makes bytes already
 * sent pending again. Only reset() gives the space back. The tests follow these positions through
 * short, blocked and failed sends.
 */
#include "runtime/buffers/sendBuffer.h"

#include <gtest/gtest.h>

#include <csignal>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// A connected pair of local stream sockets.
class socketPair
{
public:
    socketPair()
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, m_fds) != 0)
            throw std::runtime_error("socketpair failed");
    }
    // Closing a side stores -1, so a side that a test closed early is not closed a second time
    // here.
    ~socketPair()
    {
        closeSide(0);
        closeSide(1);
    }
    socketPair(const socketPair&) = delete;
    socketPair& operator=(const socketPair&) = delete;

    int sender() const { return m_fds[0]; }
    int receiver() const { return m_fds[1]; }
    void closeSide(int side)
    {
        if (m_fds[side] >= 0)
            ::close(m_fds[side]);
        m_fds[side] = -1;
    }

    // Does not wait: an empty socket, a closed peer and an error all give an empty string.
    std::string receive(std::size_t max) const
    {
        std::string bytes(max, '\0');
        const ssize_t n = ::recv(receiver(), bytes.data(), max, MSG_DONTWAIT);
        bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return bytes;
    }

private:
    int m_fds[2];
};

} // namespace

TEST(sendBuffer, writeIsCutToFreeSpace)
{
    sendBuffer buffer(8);
    EXPECT_EQ(buffer.freeSpace(), 8u);
    // Ten bytes are offered to eight free ones, so the first eight are stored and the count tells
    // the caller that two were left out.
    EXPECT_EQ(buffer.write("0123456789", 10, true), 8u);
    EXPECT_EQ(buffer.pending(), 8u);
    EXPECT_EQ(buffer.freeSpace(), 0u);
    EXPECT_EQ(buffer.write(std::string("x"), false), 0u);
    EXPECT_EQ(buffer.write("", 0, false), 0u);
}

TEST(sendBuffer, emptyBufferDoesNotTouchTheSocket)
{
    sendBuffer buffer(8);
    // An invalid descriptor would make send fail; -1 must come before that.
    EXPECT_EQ(buffer.sendTo(-1), -1);
}

TEST(sendBuffer, partialSendsResumeWhereTheyStopped)
{
    socketPair pair;
    int small = 1;
    ASSERT_EQ(::setsockopt(pair.sender(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    const int flags = ::fcntl(pair.sender(), F_GETFL);
    // sendTo receives only the descriptor, so the socket itself has to be non-blocking. Otherwise
    // a send to the full socket would wait for a reader, and the only reader is this same thread.
    ASSERT_EQ(::fcntl(pair.sender(), F_SETFL, flags | O_NONBLOCK), 0);

    // Fill the socket until it would block, so the buffer sees a short send.
    const std::string block(1 << 16, 'z');
    while (::send(pair.sender(), block.data(), block.size(), MSG_DONTWAIT) > 0)
    {
    }

    sendBuffer buffer(8);
    buffer.write("abcdefgh", 8, true);
    // Nothing could be sent, so the read position stays put and all eight bytes remain pending.
    EXPECT_EQ(buffer.sendTo(pair.sender()), -1);
    EXPECT_EQ(buffer.pending(), 8u);

    // Drain the filler, then everything the buffer sends must arrive in order.
    std::string received;
    // The result of sendTo is ignored because -1 is normal while the filler still blocks the
    // socket. The limit on rounds turns a buffer that never drains into a failed check instead of
    // an endless loop.
    for (int rounds = 0; rounds < 10000 && buffer.pending() > 0; ++rounds)
    {
        std::string chunk = pair.receive(block.size());
        received += chunk;
        buffer.sendTo(pair.sender());
    }
    EXPECT_EQ(buffer.pending(), 0u);
    received += pair.receive(block.size());
    received += pair.receive(block.size());
    ASSERT_GE(received.size(), 8u);
    // The amount of filler the kernel took is not known, so only the last eight bytes are
    // compared.
    EXPECT_EQ(received.substr(received.size() - 8), "abcdefgh");
}

TEST(sendBuffer, sendAdvancesReadPositionAndResetFreesEverything)
{
    socketPair pair;
    sendBuffer buffer(8);
    buffer.write("abc", 3, true);
    EXPECT_EQ(buffer.sendTo(pair.sender()), 3);
    EXPECT_EQ(buffer.pending(), 0u);
    EXPECT_EQ(buffer.sendTo(pair.sender()), -1);
    // With false the read position stays at 3, so only the five new bytes go out, although eight
    // are stored.
    buffer.write("defgh", 5, false);
    EXPECT_EQ(buffer.sendTo(pair.sender()), 5);
    EXPECT_EQ(pair.receive(16), "abcdefgh");

    buffer.reset();
    EXPECT_EQ(buffer.freeSpace(), 8u);
    buffer.write("12345678", 8, true);
    buffer.reset();
    EXPECT_EQ(buffer.pending(), 0u);
    EXPECT_EQ(buffer.write("xyz", 3, true), 3u);
}

TEST(sendBuffer, restartSendsTheWholeBufferAgain)
{
    socketPair pair;
    sendBuffer buffer(8);
    buffer.write("ab", 2, true);
    EXPECT_EQ(buffer.sendTo(pair.sender()), 2);
    // With true the read position returns from 2 to 0 while the new bytes land at 2 and 3. Four
    // bytes are pending, and the peer sees "ab" followed by "abcd".
    buffer.write("cd", 2, true);
    EXPECT_EQ(buffer.pending(), 4u);
    EXPECT_EQ(buffer.sendTo(pair.sender()), 4);
    EXPECT_EQ(pair.receive(16), "ababcd");
}

TEST(sendBuffer, failedSendKeepsPendingBytes)
{
    socketPair pair;
    pair.closeSide(1);
    sendBuffer buffer(8);
    buffer.write("abcd", 4, true);
    // A closed peer fails with EPIPE; keep SIGPIPE from ending the test.
    std::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(buffer.sendTo(pair.sender()), -1);
    // The failed send consumed nothing, so a caller could try the same four bytes again.
    EXPECT_EQ(buffer.pending(), 4u);
    EXPECT_EQ(buffer.freeSpace(), 4u);
}

TEST(sendBuffer, writeTHROWTakesAllOrNothing)
{
    socketPair pair;
    sendBuffer buffer(8);
    // Five of eight bytes are used, leaving three. Unlike write, which would store three of the
    // next four, writeTHROW refuses them all.
    buffer.writeTHROW("abcde", true);
    EXPECT_EQ(buffer.size(), 5u);
    try
    {
        buffer.writeTHROW("wxyz", 4, false);
        FAIL() << "four bytes cannot fit in three";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "writeTHROW overflow error.");
    }
    EXPECT_EQ(buffer.size(), 5u) << "a refused write adds nothing";
    buffer.writeTHROW("xyz", 3, false);
    EXPECT_EQ(buffer.freeSpace(), 0u);

    EXPECT_EQ(buffer.sendTo(pair.sender()), 8);
    EXPECT_EQ(buffer.size(), 8u) << "size counts sent bytes too";
    // The old text shows that getAsString replaces the string, even when nothing is pending, and
    // does not append to it.
    std::string pending = "stale";
    buffer.getAsString(pending);
    EXPECT_EQ(pending, "");
}

TEST(sendBuffer, getAsStringHoldsOnlyThePendingBytes)
{
    socketPair pair;
    sendBuffer buffer(16);
    buffer.writeTHROW("hello", false);
    ASSERT_EQ(buffer.sendTo(pair.sender()), 5);
    // The explicit length carries the zero byte in the middle; a length taken from the C string
    // would stop after "a".
    buffer.writeTHROW(std::string("a\0b", 3).data(), 3, false);
    std::string pending;
    buffer.getAsString(pending);
    EXPECT_EQ(pending, std::string("a\0b", 3));
    // An empty write stores nothing but still moves the read position back, so the five sent bytes
    // and the three unsent ones are all pending.
    buffer.writeTHROW("", true);
    buffer.getAsString(pending);
    EXPECT_EQ(pending, std::string("helloa\0b", 8)) << "restart makes every byte pending again";
}
