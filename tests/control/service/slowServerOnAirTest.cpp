// A destination behind a narrow link, against the daemon binary and a real
// icecast2: the daemon's source connection goes through a proxy that passes
// on 0.8 of the stream's bytes a second, with the system's own socket
// buffers, so that the link takes the bytes the way a real one does. The
// log's figure is the shortfall the link leaves, a fifth of the bitrate.
#include "tests/support/daemonProcess.h"
#include "tests/support/icecastServer.h"
#include "tests/support/localPorts.h"
#include "tests/support/tempDir.h"
#include "tests/sources/audioFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

using namespace std::chrono_literals;
using testSupport::readFile;
using testSupport::writeFile;

// Listens on 127.0.0.1:listenPort and passes each connection on to
// targetPort: the server's bytes at once, the client's at most
// bytesPerSecond (0: at once).
class pacedProxy
{
public:
    pacedProxy(int listenPort, int targetPort, double bytesPerSecond)
        : m_target(targetPort), m_rate(bytesPerSecond)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        const int yes = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        const sockaddr_in address = testSupport::loopback(listenPort);
        if (::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 4) != 0)
        {
            ::close(m_listener);
            throw std::runtime_error("proxy could not listen on " + std::to_string(listenPort));
        }
        m_thread = std::thread([this] { serve(); });
    }
    pacedProxy(const pacedProxy&) = delete;
    pacedProxy& operator=(const pacedProxy&) = delete;
    ~pacedProxy()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }

private:
    void serve()
    {
        std::vector<std::thread> links;
        while (!m_stop)
        {
            pollfd p{m_listener, POLLIN, 0};
            if (::poll(&p, 1, 100) != 1)
            {
                continue;
            }
            const int client = ::accept(m_listener, nullptr, nullptr);
            if (client < 0)
            {
                continue;
            }
            links.emplace_back([this, client] { relay(client); });
        }
        for (std::thread& t : links)
        {
            t.join();
        }
    }

    void relay(int client)
    {
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in address = testSupport::loopback(m_target);
        if (::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        {
            ::close(server);
            ::close(client);
            return;
        }
        const auto began = std::chrono::steady_clock::now();
        // The login goes through at once: the pace is for the stream.
        double passed = -4096;
        char bytes[4096];
        bool open = true;
        while (open && !m_stop)
        {
            const double allowed =
                m_rate <= 0 ? 1e18
                            : m_rate * std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            const double room = allowed - passed;
            // The client is read only while there is room: the bytes wait
            // in the sockets, as behind a narrow link.
            pollfd p[2] = {{server, POLLIN, 0}, {client, POLLIN, 0}};
            ::poll(p, room >= 1 ? 2 : 1, 5);
            if (p[0].revents != 0)
            {
                const ssize_t n = ::recv(server, bytes, sizeof bytes, 0);
                open = n > 0 && ::send(client, bytes, static_cast<std::size_t>(n), MSG_NOSIGNAL) == n;
            }
            if (open && room >= 1 && p[1].revents != 0)
            {
                const ssize_t n =
                    ::recv(client, bytes, static_cast<std::size_t>(std::min<double>(sizeof bytes, room)), 0);
                open = n > 0 && ::send(server, bytes, static_cast<std::size_t>(n), MSG_NOSIGNAL) == n;
                passed += static_cast<double>(std::max<ssize_t>(n, 0));
            }
        }
        ::close(server);
        ::close(client);
    }

    int m_listener = -1;
    const int m_target;
    const double m_rate;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST(SlowServerOnAir, AServerBehindALinkAtFourFifthsOfTheBitrateIsReportedWithTheShortfallItLeaves)
{
    constexpr int bitrate = 128000;
    testSupport::icecastServer icecast;
    testSupport::tempDir dir;
    testSupport::daemonReaper reaper;
    writeFile(dir.file("Tone.wav"), audioFixtures::wavFile(audioFixtures::sine(44100, 2, 44100 * 300, 440.0)));
    writeFile(dir.file("playlist.lst"), dir.file("Tone.wav") + "\n");
    // The daemon's ICY-style source connection goes to the port after the
    // one configured, its title updates to that one.
    const int port = testSupport::freePortPair();
    pacedProxy titles(port, icecast.port(), 0);
    pacedProxy source(port + 1, icecast.port() + 1, 0.8 * bitrate / 8);
    const std::string log = dir.file("station.log");
    writeFile(dir.file("station.conf"),
              "log=1\nscreenlog=0\nlogfile=" + log + "\nplaylistfile=" + dir.file("playlist.lst") +
                  "\nshuffle=0\nxfade=0\ncalendarfile=" + dir.file("calendar.xml") +
                  "\ncalendarrewrite=0\noutprotocol_1=1\nendpointname_1=onair\nencoder_1=mp3\nbitrate_1=" +
                  std::to_string(bitrate) + "\nsamplerate_1=44100\nchannels_1=2\nserverip_1=127.0.0.1\nserverport_1=" +
                  std::to_string(port) + "\npassword_1=" + icecast.sourcePassword() + "\n");
    const testSupport::daemonProcess daemon = testSupport::spawnDaemon(dir, {dir.file("station.conf")});
    reaper.watch(daemon.pid);

    const std::string reported = "Stream host takes less than the stream's bitrate (127.0.0.1:" +
                                 std::to_string(port + 1) + " is ";
    ASSERT_TRUE(testSupport::waitForText(log, reported, 120)) << readFile(log);
    const std::string text = readFile(log);
    const std::size_t falls = text.find(" and falls ", text.find(reported));
    ASSERT_NE(falls, std::string::npos) << text;
    const double shortfall = 0.2 * bitrate / 8;
    EXPECT_NEAR(static_cast<double>(std::stol(text.substr(falls + 11))), shortfall, 0.25 * shortfall)
        << text.substr(text.find(reported), 300);
    ASSERT_EQ(kill(daemon.pid, SIGTERM), 0);
    EXPECT_EQ(testSupport::exitStatus(daemon.pid), 0);
}

} // namespace
