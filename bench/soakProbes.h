#pragma once
// What the soak runs share: the config lines of their two endpoints, and
// what they watch the daemon with (a plain loopback connection, an HTTP
// GET, the listener of a mount, and the daemon's resident size, descriptors
// and threads read from /proc).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include <sys/types.h>

namespace testSupport
{
class icecastServer;
}

namespace soakProbes
{

// Two ICY-style MP3 endpoints "soak1" and "soak2", one on each server.
std::string endpointLines(const testSupport::icecastServer& first, const testSupport::icecastServer& second,
                          int bitrate);

using clock_type = std::chrono::steady_clock;

// One connection to 127.0.0.1:port with send and receive time-outs of five seconds.
class connection
{
public:
    explicit connection(int port);
    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;
    ~connection();

    void send(const std::string& bytes);
    // Bytes received, 0 at the end of the stream, -1 on an error or time-out.
    ssize_t receive(char* buffer, std::size_t size);
    std::string receiveAll();

private:
    int m_fd = -1;
};

std::string httpGet(int port, const std::string& path);

// The stream's listener: reads /stream for as long as it lives, reconnecting
// when the server drops it. A pause is the wall time between two arrivals
// of bytes, across reconnections too, once the stream has been heard.
class listener
{
public:
    explicit listener(int port);
    listener(const listener&) = delete;
    listener& operator=(const listener&) = delete;
    ~listener();

    std::uint64_t bytes() const { return m_bytes.load(); }
    int reconnections() const { return m_reconnections.load(); }
    // The longest pause since the last call, and resets it.
    std::chrono::milliseconds takeLongestPause();

private:
    void run();
    void listenOnce(bool& heard);
    void noteArrival();

    const int m_port;
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_bytes{0};
    std::atomic<int> m_reconnections{0};
    std::mutex m_lock;
    bool m_heardOnce = false;
    clock_type::time_point m_lastArrival{};
    std::chrono::milliseconds m_longest{0};
    std::thread m_thread;
};

struct processSample
{
    double rssMb = 0;
    int threads = 0;
    int descriptors = 0;
};

processSample sampleProcess(pid_t pid);

} // namespace soakProbes
