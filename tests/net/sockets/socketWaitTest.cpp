/*
 * Checks waitForSockets() with a loopback listener and a local socket pair watched together. The
 * call returns how many descriptors are ready, 0 on a time-out, and sets a flag telling whether
 * one chosen socket became readable. The steps build on each other, since data or connections left
 * pending stay ready for the next wait.
 */
#include "net/sockets/socketWait.h"

#include "net/sockets/socketHandle.h"
#include "net/sockets/socketOps.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

namespace
{

// The server loops accept only when their listening socket says a
// connection waits; every other wake-up must say it does not.
TEST(SocketWait, TellsWhetherTheWatchedSocketEndedTheWait)
{
    socketHandle listening(socketOps::createTCPSocketTHROW());
    socketOps::bindTHROW(listening.get(), 0, "127.0.0.1");
    socketOps::listenTHROW(listening.get(), 4);
    socketOps::endpoint local;
    socketOps::getLocalEndpointTHROW(listening.get(), local);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    socketHandle near(pair[0]);
    socketHandle far(pair[1]);
    const timespec brief{0, 1000000};
    const timespec generous{30, 0};
    // Starts as true, so the first check also shows that a time-out clears it.
    bool ready = true;

    EXPECT_EQ(waitForSockets({listening.get(), near.get()}, {}, &brief, listening.get(), ready), 0);
    EXPECT_FALSE(ready) << "a time-out";

    // Writing to the far end makes the near one readable.
    ASSERT_EQ(::write(far.get(), "x", 1), 1);
    EXPECT_EQ(waitForSockets({listening.get(), near.get()}, {}, &generous, listening.get(), ready), 1);
    EXPECT_FALSE(ready) << "another socket's data";
    char byte = 0;
    // Takes the byte out again; otherwise the next wait would count two ready sockets instead of
    // one.
    ASSERT_EQ(::read(near.get(), &byte, 1), 1);

    socketHandle client(socketOps::createTCPSocketTHROW());
    // The connect completes through the listener's queue without an accept, and the connection
    // stays pending until the end.
    ASSERT_EQ(socketOps::connect(client.get(), "127.0.0.1", local.port), 0);
    EXPECT_EQ(waitForSockets({listening.get(), near.get()}, {}, &generous, listening.get(), ready), 1);
    EXPECT_TRUE(ready) << "a connection waiting";

    EXPECT_GE(waitForSockets({listening.get()}, {near.get()}, &generous, near.get(), ready), 1);
    EXPECT_FALSE(ready) << "only its writability was asked for";
}

} // namespace
