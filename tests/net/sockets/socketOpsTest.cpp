/*
 * Runs the socket wrappers against real loopback sockets and the system's resolver, checking
 * results, error texts and what happens to out parameters on failure. Most operations come in two
 * forms: one returns a status, the other, ending in THROW, raises an exception whose text is
 * compared through thrownText. Listeners get a port chosen by the system, and a port without a
 * listener is made by closing one that had it. Client and server ends mostly share one thread, so
 * the accepting or sending side is made non-blocking wherever it could otherwise wait for itself.
 */
#include "net/sockets/socketOps.h"
#include "net/sockets/socketUtil.h"

#include "tests/net/netTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <stdexcept>
#include <string>

namespace
{

using netTest::thrownText;

TEST(SocketOps, ErrorStringsComeFromTheSystemOrNameTheNumber)
{
    // The last two numbers are no system errors, so their text has to be built from the number,
    // sign included.
    const struct
    {
        int error;
        std::string text;
    } cases[] = {
        {ECONNREFUSED, "Connection refused"},
        {EADDRINUSE, "Address already in use"},
        {EAGAIN, "Resource temporarily unavailable"},
        {99999, "error code 99999"},
        {-3, "error code -3"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(socketOps::errorString(c.error), c.text);
    }
    // Both calls below read errno, so it is set right before them, and lastError() must leave it
    // unchanged for errorString().
    errno = EBADF;
    EXPECT_EQ(socketOps::lastError(), EBADF);
    EXPECT_EQ(socketOps::errorString(), "Bad file descriptor");
}

TEST(SocketOps, ThrowingFormsCarryTheirFixedTexts)
{
    int port = 0;
    socketHandle held = netTest::listenOnLoopback(port);
    const std::string p = std::to_string(port);
    // Its binds below all fail, so this socket stays unbound and unconnected and can serve several
    // rows, the peer query among them.
    socketHandle second(socketOps::createTCPSocketTHROW());
    int freePort = 0;
    {
        // The probe is closed at the end of this block, which leaves freePort as a number nobody
        // listens on; the connect row needs that to be refused.
        socketHandle probe = netTest::listenOnLoopback(freePort);
    }

    const struct
    {
        const char* name;
        std::function<void()> action;
        std::string text;
    } cases[] = {
        {"bind to a held port", [&] { socketOps::bindTHROW(second.get(), port, "127.0.0.1"); },
         "Could not bind to 127.0.0.1:" + p + " because Address already in use"},
        {"bind an endpoint",
         [&] {
             // Same clash through the endpoint overload; the text must match the one from the
             // overload with separate address and port.
             socketOps::bindTHROW(second.get(), socketOps::endpoint{"127.0.0.1", port});
         },
         "Could not bind to 127.0.0.1:" + p + " because Address already in use"},
        {"non-blocking on no socket", [] { socketOps::setNonblockTHROW(-1, true); },
         "socketOps::setNonblockTHROW() - Could not get socket flags because Bad file descriptor"},
        {"listen on no socket", [] { socketOps::listenTHROW(-1, 4); },
         "Could not call listen() on socket because Bad file descriptor"},
        {"connect without a listener",
         [&]
         {
             socketHandle s(socketOps::createTCPSocketTHROW());
             socketOps::connectTHROW(s.get(), "127.0.0.1", freePort);
         },
         "Could not connect to 127.0.0.1:" + std::to_string(freePort) + " because Connection refused"},
        {"peer of an unconnected socket",
         [&]
         {
             std::string address;
             int peerPort = 0;
             socketOps::getPeerAddressTHROW(second.get(), address, peerPort);
         },
         "Transport endpoint is not connected"},
        {"accept, not tolerant, nothing pending",
         [&]
         {
             // Without this the accept would block forever, as no client ever connects to this
             // listener. With the last argument false, an empty queue is an error; the accept test
             // further down passes true and gets -1 instead.
             socketOps::setNonblockTHROW(held.get(), true);
             socketOps::endpoint peer;
             socketOps::acceptTHROW(held.get(), peer, false);
         },
         "Resource temporarily unavailable"},
        {"send on no socket",
         []
         {
             // One byte with nothing sent yet, so send() is really called and fails; a buffer
             // already sent in full would report success even on descriptor -1.
             socketOps::vectorSendBuffer out{{'a'}, 0};
             socketOps::sendBuffer(-1, out);
         },
         "Socket error 9 (Bad file descriptor)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(thrownText(c.action), c.text);
    }
}

TEST(SocketOps, BindWithAnEmptyAddressTakesEveryInterface)
{
    socketHandle s(socketOps::createTCPSocketTHROW());
    // Port 0 lets the system pick a free port, which is then read back from the socket.
    ASSERT_EQ(socketOps::bind(s.get(), socketOps::endpoint{"", 0}), 0);
    socketOps::endpoint local;
    ASSERT_EQ(socketOps::getLocalEndpoint(s.get(), local), 0);
    EXPECT_EQ(local.address, "0.0.0.0");
    EXPECT_GT(local.port, 0);
    EXPECT_EQ(local.text(), "0.0.0.0:" + std::to_string(local.port));

    const int port = local.port;
    socketHandle other(socketOps::createTCPSocketTHROW());
    // The message repeats the address as it was passed, so nothing stands before the colon,
    // although the socket would have been bound to 0.0.0.0.
    EXPECT_EQ(thrownText([&] { socketOps::bindTHROW(other.get(), port, ""); }),
              "Could not bind to :" + std::to_string(port) + " because Address already in use");
}

TEST(SocketOps, AcceptStoresThePeerAndToleratesNothingPending)
{
    int port = 0;
    socketHandle listening = netTest::listenOnLoopback(port);
    socketOps::setNonblockTHROW(listening.get(), true);

    // Marker values: an accept that finds nothing pending must return -1 and leave the peer's
    // address as it was.
    socketOps::endpoint peer{"untouched", 42};
    EXPECT_EQ(socketOps::acceptTHROW(listening.get(), peer, true), -1);
    EXPECT_EQ(peer.address, "untouched");

    netTest::client c(port);
    socketOps::endpoint clientSide;
    ASSERT_EQ(socketOps::getLocalEndpoint(c.get(), clientSide), 0);
    socketHandle accepted;
    // The listener does not block, so a connection that is not yet queued shows up as -1. The loop
    // retries for about half a second at least before the test gives up.
    for (int i = 0; i < 500 && !accepted.valid(); ++i)
    {
        accepted.reset(socketOps::acceptTHROW(listening.get(), peer, true));
        if (!accepted.valid())
        {
            usleep(1000);
        }
    }
    ASSERT_TRUE(accepted.valid());
    EXPECT_EQ(peer.address, "127.0.0.1");
    // The peer seen by the server is the client's own local end, so the two ports must agree.
    EXPECT_EQ(peer.port, clientSide.port);

    std::string address;
    int peerPort = 0;
    socketOps::getPeerAddressTHROW(accepted.get(), address, peerPort);
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_EQ(peerPort, clientSide.port);
}

// The two queries differ on failure: the peer form clears its out parameters, the local form
// leaves them alone. A caller that reads them after -1 sees old values in one case and empty ones
// in the other.
TEST(SocketOps, FailedAddressQueriesEmptyThePeerButKeepTheLocalOuts)
{
    std::string address = "x";
    int port = 7;
    EXPECT_EQ(socketOps::getPeerAddress(-1, address, port), -1);
    EXPECT_EQ(address, "");
    EXPECT_EQ(port, 0);

    address = "x";
    port = 7;
    EXPECT_EQ(socketOps::getLocalAddress(-1, address, port), -1);
    EXPECT_EQ(address, "x");
    EXPECT_EQ(port, 7);
}

TEST(SocketOps, ConnectCompleteReportsConnectedAndRefused)
{
    int port = 0;
    socketHandle listening = netTest::listenOnLoopback(port);
    socketHandle s(socketOps::createTCPSocketTHROW());
    socketOps::setNonblockTHROW(s.get(), true);
    // The result is not checked: a non-blocking connect may report that it is still in progress.
    // connectComplete() gives the outcome, with 1 for pending, 2 for connected and 0 for failed.
    socketOps::connect(s.get(), "127.0.0.1", port);
    std::string error;
    int state = 1;
    // Polls without a pause, but a bounded number of times, so a connection that never settles
    // fails the check below instead of hanging.
    for (int i = 0; i < 5000 && state == 1; ++i)
    {
        state = socketOps::connectComplete(s.get(), error);
    }
    EXPECT_EQ(state, 2) << error;

    const int closedPort = port;
    // Closing the listener makes its port refuse the second attempt; the number was saved because
    // it is still needed.
    listening.reset();
    socketHandle refused(socketOps::createTCPSocketTHROW());
    socketOps::setNonblockTHROW(refused.get(), true);
    socketOps::connect(refused.get(), socketOps::endpoint{"127.0.0.1", closedPort});
    state = 1;
    for (int i = 0; i < 5000 && state == 1; ++i)
    {
        state = socketOps::connectComplete(refused.get(), error);
    }
    EXPECT_EQ(state, 0);
    EXPECT_EQ(error, "Connection refused");
}

TEST(SocketOps, ResolveAsksForIPv4AndReportsFailures)
{
    std::string address = "stale";
    // 0 means success, and the stale text must be replaced. The overload without an out parameter
    // returns the address itself.
    EXPECT_EQ(socketOps::resolve("localhost", 0, address), 0);
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_EQ(socketOps::resolve("127.0.0.1", 80), "127.0.0.1");
    EXPECT_EQ(socketOps::resolveTHROW("localhost", 8000), "127.0.0.1");

    address = "stale";
    EXPECT_NE(socketOps::resolve("no-such-host.invalid", 0, address), 0);
    EXPECT_EQ(address, "") << "the out text is emptied first";
    // Caught by hand rather than compared through thrownText, since the end of the message is the
    // resolver's and only its beginning is fixed.
    try
    {
        socketOps::resolveTHROW("no-such-host.invalid", 0);
        ADD_FAILURE() << "resolved";
    }
    catch (const std::runtime_error& e)
    {
        // The resolver's own text: errno says "Success" here.
        const std::string text = e.what();
        // rfind() with position 0 can match only at the very start, so this checks for a prefix.
        EXPECT_EQ(text.rfind("Could not resolve no-such-host.invalid: ", 0), 0u) << text;
        EXPECT_EQ(text.find("Success"), std::string::npos) << text;
    }
}

TEST(SocketOps, EndpointResolveTakesDottedTextAsItIs)
{
    const struct
    {
        std::string host;
        std::string address;
    } cases[] = {
        {"10.0.0.5", "10.0.0.5"},
        // Not looked up either: a leading digit and a dot are enough.
        {"1.no.such.host", "1.no.such.host"},
        {"localhost", "127.0.0.1"},
        {"no-such-host.invalid", ""},
        // A leading digit without a dot is a name.
        {"1nosuchhost", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.host);
        // An empty address marks a row whose host must fail to resolve.
        if (c.address.empty())
        {
            EXPECT_EQ(thrownText([&] { socketOps::endpoint::resolve(c.host, 80); }),
                      "Could not resolve address for " + c.host);
            continue;
        }
        const socketOps::resolvedHost r = socketOps::endpoint::resolve(c.host, 80);
        // The name stays as the caller wrote it; the address and port are kept apart in resolved.
        EXPECT_EQ(r.name, c.host);
        EXPECT_EQ(r.resolved.address, c.address);
        EXPECT_EQ(r.resolved.port, 80);
    }
}

TEST(SocketOps, ReverseLookupNamesTheHost)
{
    std::string name;
    EXPECT_EQ(socketOps::reverseLookup(socketOps::endpoint{"127.0.0.1", 80}, name), 0);
    EXPECT_FALSE(name.empty());

    name = "untouched";
    // Unlike resolve(), which empties its out text first, a failed reverse lookup leaves the name
    // as it was.
    EXPECT_NE(socketOps::reverseLookup("no-such-host.invalid", 80, name), 0);
    EXPECT_EQ(name, "untouched");
    EXPECT_THROW(socketOps::reverseLookupTHROW("no-such-host.invalid", 80, name), std::runtime_error);
}

TEST(SocketOps, SendBufferResumesWhereTheSocketStopped)
{
    // sent equals the number of bytes, so nothing remains to be sent.
    socketOps::vectorSendBuffer nothingLeft{{'a', 'b'}, 2};
    EXPECT_TRUE(socketOps::sendBuffer(-1, nothingLeft)) << "all sent: no send() on the bad descriptor";

    int port = 0;
    socketHandle listening = netTest::listenOnLoopback(port);
    netTest::client receiver(port);
    socketHandle sender(::accept(listening.get(), nullptr, nullptr));
    ASSERT_TRUE(sender.valid());
    // Needed because this thread is also the only reader: a blocking send of the large buffer
    // would wait for room that nobody makes.
    socketOps::setNonblockTHROW(sender.get(), true);

    socketOps::vectorSendBuffer out;
    // 64 MiB is meant to exceed what the two sockets' kernel buffers take, so the first call stops
    // partway and returns false with sent at the point reached.
    out.bytes.assign(64 * 1024 * 1024, 'x');
    EXPECT_FALSE(socketOps::sendBuffer(sender.get(), out)) << "the peer's window fills first";
    EXPECT_GT(out.sent, 0u);
    EXPECT_LT(out.sent, out.bytes.size());

    std::size_t received = 0;
    bool done = false;
    char sink[65536];
    // Each pass takes some bytes out at the receiver, which makes room, then calls sendBuffer()
    // again with the same buffer; it goes on from sent until it returns true.
    while (!done)
    {
        const ssize_t n = ::recv(receiver.get(), sink, sizeof sink, 0);
        ASSERT_GT(n, 0);
        received += static_cast<std::size_t>(n);
        done = socketOps::sendBuffer(sender.get(), out);
    }
    EXPECT_EQ(out.sent, out.bytes.size());
    // Done means handed to the kernel, not read by the peer: the last bytes may still lie in the
    // socket buffers, so received can be smaller than the total.
    EXPECT_LE(received, out.bytes.size());
}

TEST(SocketOps, ClosingAVariableMarksItInvalid)
{
    socketOps::tSOCKET s = socketOps::createTCPSocketTHROW();
    // The variable is passed so that the call can set it to -1. A second close then has no old
    // descriptor number to act on, which the system might have given to another socket meanwhile.
    socketOps::closeSocket(s);
    EXPECT_EQ(s, -1);
    socketOps::closeSocket(s);
    EXPECT_EQ(s, -1);
}

TEST(SocketUtil, ListenAndBoundSocketsReportFailureAsMinusOne)
{
    int port = 0;
    socketHandle held = netTest::listenOnLoopback(port);
    const int own = openBoundSocket();
    ASSERT_GE(own, 0);
    socketOps::endpoint local;
    socketOps::getLocalEndpointTHROW(own, local);
    EXPECT_GT(local.port, 0);
    closeSocket(own);

    // Listens on every interface, so a second listener on the same port must fail to bind.
    socketHandle everywhere(socketOps::createTCPSocketTHROW());
    socketOps::bindTHROW(everywhere.get(), 0, "");
    socketOps::listenTHROW(everywhere.get(), 1);
    socketOps::getLocalEndpointTHROW(everywhere.get(), local);
    // openListenSocket() returns just -1; the reason goes to standard output, which is captured
    // around the call.
    testing::internal::CaptureStdout();
    EXPECT_EQ(openListenSocket(static_cast<std::uint16_t>(local.port), 4), -1);
    const std::string logged = testing::internal::GetCapturedStdout();
    EXPECT_NE(logged.find("Bind error: Address already in use"), std::string::npos) << logged;

    const int free = openListenSocket(0, 4);
    ASSERT_GE(free, 0);
    EXPECT_EQ(fcntl(free, F_GETFL) & O_NONBLOCK, 0) << "left in blocking mode";
    setNonBlocking(free, 1);
    EXPECT_NE(fcntl(free, F_GETFL) & O_NONBLOCK, 0);
    closeSocket(free);
}

} // namespace
