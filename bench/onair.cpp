// The cost of putting a programme on air: an hour of generated PCM through
// the PCM distribution into 1, 2 and 4 MP3 endpoints, each streamed by its
// source client to a local sink server at time multiplier 60, next to LAME
// encoding the same PCM alone. Prints CPU seconds per hour of programme
// and the peak resident size.
// usage: bench_onair [minutes of programme, default 60]

#include "broadcast/broadcastStallManager.h"
#include "broadcast/decodedDataPcmSource.h"
#include "broadcast/lameEncoder.h"
#include "broadcast/sourceAndEndpointManager.h"
#include "runtime/processLogger.h"
#include "runtime/quitFlag.h"
#include "runtime/scaledTime.h"
#include "sources/decodedData.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

constexpr int rate = 44100;
constexpr int channels = 2;
constexpr int bitrate = 128000;
constexpr int multiplier = 60;

std::vector<std::int16_t> oneSecond()
{
    std::vector<std::int16_t> pcm(rate * channels);
    for (int i = 0; i < rate; ++i)
    {
        const auto v = static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * 441.0 * i / rate) +
                                                 4000 * std::sin(2 * M_PI * 3100.0 * i / rate));
        pcm[2 * i] = v;
        pcm[2 * i + 1] = static_cast<std::int16_t>(-v);
    }
    return pcm;
}

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long peakRssKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Takes ICY-style source logins and throws the stream away, counting it.
class sinkServer
{
public:
    sinkServer()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_fd, 16) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        {
            std::perror("sink server");
            std::exit(1);
        }
        m_port = ntohs(a.sin_port);
        m_accepter = std::thread([this] { acceptLoop(); });
    }
    ~sinkServer()
    {
        m_stop = true;
        m_accepter.join();
        for (auto& t : m_readers)
        {
            t.join();
        }
        ::close(m_fd);
    }
    int port() const { return m_port; }
    std::uint64_t bytes() const { return m_bytes.load(); }

private:
    void acceptLoop()
    {
        while (!m_stop)
        {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
            {
                continue;
            }
            const int c = ::accept(m_fd, nullptr, nullptr);
            if (c >= 0)
            {
                m_readers.emplace_back([this, c] { serve(c); });
            }
        }
    }
    void serve(int c)
    {
        char buffer[65536];
        std::string head;
        bool loggedIn = false;
        for (;;)
        {
            const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
            if (n <= 0)
            {
                break;
            }
            if (!loggedIn)
            {
                head.append(buffer, static_cast<std::size_t>(n));
                if (head.find("\r\n") != std::string::npos)
                {
                    loggedIn = true;
                    const char reply[] = "OK2\r\nicy-caps:11\r\n\r\n";
                    ::send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
                }
                continue;
            }
            m_bytes += static_cast<std::uint64_t>(n);
        }
        ::close(c);
    }

    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_bytes{0};
    std::thread m_accepter;
    std::vector<std::thread> m_readers;
};

struct result
{
    double cpu = 0;
    double wall = 0;
    std::uint64_t streamed = 0;
};

result onAir(int endpoints, int seconds, const std::vector<std::int16_t>& second)
{
    setQuitRequested(false);
    timeMultiplier = multiplier;
    sinkServer sink;
    decodedData programme;
    decodedDataPcmSource pcm(programme);
    broadcastStallManager stalls;
    sourceAndEndpointManager manager;
    sourceAndEndpointManager::environment env;
    env.stalls = &stalls;
    env.pcm = &pcm;
    env.waitForHeadStart = [] {};
    manager.configure(env);
    std::vector<endpointRecord> records;
    for (int i = 0; i < endpoints; ++i)
    {
        endpointRecord r;
        r.name = "bench" + std::to_string(i + 1);
        r.encoding = {"mp3", bitrate, rate, channels, 0, 0};
        r.connection.outprotocol = outProtocol::calyxtone1;
        r.connection.serverip = "127.0.0.1";
        r.connection.serverport = static_cast<std::uint16_t>(sink.port() - 1);
        records.push_back(r);
    }
    const double cpu0 = cpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    manager.start(records);
    for (int s = 0; s < seconds; ++s)
    {
        programme.setDecodedData(rate, channels, second.data(), static_cast<unsigned>(second.size() * 2));
        programme.waitDrained();
    }
    // Let the rings empty at the paced rate.
    const std::uint64_t expected = static_cast<std::uint64_t>(endpoints) * seconds * (bitrate / 8);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (sink.bytes() + endpoints * 20000ull < expected && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    result r;
    r.streamed = sink.bytes();
    manager.stop();
    r.cpu = cpuSeconds() - cpu0;
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    timeMultiplier = 1;
    setQuitRequested(false);
    return r;
}

void encodeAlone(int seconds, const std::vector<std::int16_t>& second)
{
    std::vector<float> block(second.size());
    for (std::size_t i = 0; i < second.size(); ++i)
    {
        block[i] = second[i] / 32768.0f;
    }
    lameEncoder kit;
    std::uint32_t frameWord = 0;
    if (kit.open(rate, bitrate, channels, 0, 0) != 0 || kit.init(frameWord) != 0)
    {
        std::fprintf(stderr, "LAME refused the settings\n");
        std::exit(1);
    }
    std::vector<unsigned char> out(65536);
    for (int s = 0; s < seconds; ++s)
    {
        unsigned left = static_cast<unsigned>(block.size());
        const float* at = block.data();
        while (left > 0)
        {
            const unsigned before = left;
            std::size_t produced = 0;
            kit.encodeFrame(at, left, frameWord, out.size(), out.data(), produced);
            at += before - left;
        }
    }
}

// CPU seconds of `encodes` LAME encodes of the programme side by side, one
// thread each, as the endpoints' encoders run.
double bareLame(int encodes, int seconds, const std::vector<std::int16_t>& second)
{
    const double cpu0 = cpuSeconds();
    std::vector<std::thread> threads;
    for (int i = 0; i < encodes; ++i)
    {
        threads.emplace_back([&] { encodeAlone(seconds, second); });
    }
    for (auto& t : threads)
    {
        t.join();
    }
    return cpuSeconds() - cpu0;
}

} // namespace

int main(int argc, char** argv)
{
    // A logger without sinks: the figures are the only output.
    processLogger = std::make_unique<loggerThread>();
    processLogger->start();
    const int minutes = argc > 1 ? std::atoi(argv[1]) : 60;
    const int seconds = minutes * 60;
    const double hours = seconds / 3600.0;
    const auto second = oneSecond();
    std::printf("programme: %d s of 44.1 kHz stereo, MP3 %d kbit/s, time multiplier %d\n", seconds,
                bitrate / 1000, multiplier);
    for (int endpoints : {1, 2, 4})
    {
        const double lame = bareLame(endpoints, seconds, second);
        const result r = onAir(endpoints, seconds, second);
        std::printf("%d endpoint(s): bare LAME %7.2f, on air %7.2f CPU s per hour of programme (%.2fx); "
                    "wall %.1f s, streamed %.1f MB, peak RSS %.1f MB\n",
                    endpoints, lame / hours, r.cpu / hours, r.cpu / lame, r.wall, r.streamed / 1e6,
                    peakRssKb() / 1024.0);
    }
    processLogger->log(makeLoggerStopMessage());
    processLogger->join();
    processLogger.reset();
    return 0;
}
