// The relay's receive on real loopback connections: what each way the
// upstream server can end a connection turns into.
#include "sources/relay/relayReceive.h"

#include "tests/net/netTestSupport.h"
#include "tests/support/errorText.h"

#include <gtest/gtest.h>

#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// Each case first reads from an idle connection, then lets the server act and reads again. An idle
// connection gives 0 without an error, while a closed one throws, so the two cannot be confused.
TEST(RelayReceive, EachWayTheServerEndsIsToldApartAndAnErrorSaysWhatItMeans)
{
    const struct
    {
        const char* what;
        void (*serverDoes)(int server);
        std::string error; // empty: no error, "x" arrives
    } cases[] = {
        {"sends a byte", [](int server) { ::send(server, "x", 1, MSG_NOSIGNAL); }, ""},
        {"closes", [](int server) { ::close(server); }, "Connection closed by peer"},
        {"resets",
         [](int server)
         {
             // Lingering switched on with a time of 0 makes close send a reset instead of an
             // orderly end.
             const linger abort{1, 0};
             ::setsockopt(server, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
             ::close(server);
         },
         "Socket error 104 (Connection reset by peer)"},
    };
    for (const auto& c : cases)
    {
        int port = 0;
        const socketHandle listening = netTest::listenOnLoopback(port);
        const socketHandle client(socketOps::createTCPSocketTHROW());
        socketOps::connectTHROW(client.get(), "127.0.0.1", port);
        const int server = ::accept(listening.get(), nullptr, nullptr);
        ASSERT_GE(server, 0) << c.what;
        char byte = 0;
        EXPECT_EQ(relayReceive(client.get(), &byte, 1), 0u) << c.what << ": nothing yet";
        c.serverDoes(server);
        // Waits until the server's action has reached the client. Without it the second read could
        // come too early and return 0 again.
        pollfd p{client.get(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 30000), 1) << c.what;
        std::size_t got = 0;
        const std::string error = testSupport::errorText([&] { got = relayReceive(client.get(), &byte, 1); });
        EXPECT_EQ(error, c.error) << c.what;
        // Only the sending case leaves the server's descriptor open. The other two have closed it
        // already, and closing the number again could hit a descriptor reused since.
        if (c.error.empty())
        {
            EXPECT_EQ(got, 1u) << c.what;
            EXPECT_EQ(byte, 'x') << c.what;
            ::close(server);
        }
    }
}

} // namespace
