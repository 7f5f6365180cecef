/*
 * Writes the config lines for two local endpoints and watches a running daemon from outside, over
 * loopback sockets and through /proc. A listener starts its thread at construction; run calls
 * listenOnce again and again, each call holding one connection, and noteArrival times the gaps
 * between reads. The pause figures are shared with callers under m_lock, while the stop flag and
 * the byte and reconnection counts are atomics. A failed connect or send throws, which the
 * listener's thread swallows before it tries again.
 */
#include "bench/soakProbes.h"

#include "tests/support/icecastServer.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace soakProbes
{

std::string endpointLines(const testSupport::icecastServer& first, const testSupport::icecastServer& second,
                          int bitrate)
{
    std::string lines;
    // The count starts at 1 and becomes the suffix of each key, so the second server's port lands
    // in serverport_2.
    int n = 1;
    for (const testSupport::icecastServer* server : {&first, &second})
    {
        const std::string i = std::to_string(n++);
        lines += "outprotocol_" + i + "=1\nendpointname_" + i + "=soak" + i + "\nencoder_" + i + "=mp3\nbitrate_" + i +
                 "=" + std::to_string(bitrate) + "\nsamplerate_" + i + "=44100\nchannels_" + i +
                 "=2\nserverip_" + i + "=127.0.0.1\nserverport_" + i + "=" + std::to_string(server->port()) +
                 "\npassword_" + i + "=" + server->sourcePassword() + "\n";
    }
    return lines;
}

connection::connection(int port)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
    {
        throw std::runtime_error("socket failed");
    }
    // Set before connecting because on Linux the send time-out bounds connect too.
    timeval limit{5, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The destructor does not run when a constructor throws, so the descriptor is closed by hand
    // here.
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    {
        ::close(m_fd);
        throw std::runtime_error("connect failed");
    }
}

connection::~connection()
{
    ::close(m_fd);
}

void connection::send(const std::string& bytes)
{
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the process. A short count, as when the time-out strikes midway, is a failure too.
    if (::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != ssize_t(bytes.size()))
    {
        throw std::runtime_error("send failed");
    }
}

ssize_t connection::receive(char* buffer, std::size_t size)
{
    return ::recv(m_fd, buffer, size, 0);
}

std::string connection::receiveAll()
{
    std::string all;
    char buffer[8192];
    ssize_t n = 0;
    // An error or time-out ends the loop just as the end of the stream does, so the caller gets
    // whatever came before it.
    while ((n = receive(buffer, sizeof buffer)) > 0)
    {
        all.append(buffer, std::size_t(n));
    }
    return all;
}

std::string httpGet(int port, const std::string& path)
{
    connection c(port);
    // With HTTP/1.0 the server closes after its reply, which is what ends receiveAll before the
    // time-out.
    c.send("GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    return c.receiveAll();
}

// m_thread is declared last in the class, so the lock, flags and counters exist before run starts
// using them.
listener::listener(int port) : m_port(port), m_thread([this] { run(); }) {}

listener::~listener()
{
    // The flag is looked at between reads, so the join can last as long as a read's five-second
    // time-out plus the retry sleep.
    m_stop = true;
    m_thread.join();
}

std::chrono::milliseconds listener::takeLongestPause()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // A pause still going on counts as far as it has come.
    if (m_heardOnce)
    {
        m_longest = std::max(m_longest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                            clock_type::now() - m_lastArrival));
    }
    const auto longest = m_longest;
    // m_lastArrival stays, so a pause that spans two calls counts in full again: calls 3 s and 5 s
    // into one silence return about 3000 and 5000 ms.
    m_longest = std::chrono::milliseconds(0);
    return longest;
}

void listener::run()
{
    // Until the stream is up the server answers with an error: only a
    // connection lost after audio flowed counts as a reconnection.
    bool heard = false;
    while (!m_stop)
    {
        try
        {
            listenOnce(heard);
        }
        catch (const std::exception&)
        {
            // The server is not there (yet): try again shortly.
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

void listener::listenOnce(bool& heard)
{
    connection c(m_port);
    c.send("GET /stream HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    // Reached only once connect and send have worked. A refused attempt leaves heard set, so an
    // outage of many retries still counts as one reconnection.
    if (heard)
    {
        ++m_reconnections;
        heard = false;
    }
    char buffer[16384];
    // A server without the mount yet answers an error page.
    ssize_t n = c.receive(buffer, sizeof buffer);
    // A failed read gives -1, which would become a huge length if it were not clamped to 0.
    const std::string head(buffer, std::size_t(std::max<ssize_t>(n, 0)));
    // The 200 must stand in the status line: in "HTTP/1.0 200 OK" it is found at 8, ahead of the
    // newline at 16. An empty head fails the first test.
    if (head.find(" 200") == std::string::npos || head.find(" 200") > head.find('\n'))
    {
        throw std::runtime_error("no stream yet");
    }
    while (!m_stop)
    {
        n = c.receive(buffer, sizeof buffer);
        if (n <= 0)
        {
            return;
        }
        noteArrival();
        heard = true;
        m_bytes += std::uint64_t(n);
    }
}

void listener::noteArrival()
{
    const auto now = clock_type::now();
    std::lock_guard<std::mutex> lock(m_lock);
    // The first arrival has nothing to be measured from and only sets the starting point.
    if (m_heardOnce)
    {
        m_longest = std::max(m_longest, std::chrono::duration_cast<std::chrono::milliseconds>(now - m_lastArrival));
    }
    m_heardOnce = true;
    m_lastArrival = now;
}

processSample sampleProcess(pid_t pid)
{
    processSample s;
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
    {
        // Searching from position 0 only makes rfind a prefix test. The kernel gives the figure in
        // kB, so 51200 becomes 50 MB.
        if (line.rfind("VmRSS:", 0) == 0)
        {
            s.rssMb = std::stod(line.substr(6)) / 1024.0;
        }
        else if (line.rfind("Threads:", 0) == 0)
        {
            s.threads = std::stoi(line.substr(8));
        }
    }
    std::error_code error;
    // The error_code forms keep a process that has gone from throwing; its sample then simply
    // keeps its zeros.
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
    {
        ++s.descriptors;
    }
    return s;
}

} // namespace soakProbes
