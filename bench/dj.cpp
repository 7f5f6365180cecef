// A live DJ on air in real time: the daemon's cycle runs in this process
// (so the DJ's account can be enabled as a calendar event would), a
// scripted DJ streams 128 kbit/s MP3 at its real pace to the ICY-style DJ
// port for the measured window, and a local sink takes the one 128 kbit/s
// MP3 endpoint. Reports the CPU of every daemon thread but the two codec
// threads (the decoder thread decoding the DJ and the encoder thread
// running LAME), and the time from the DJ's login to the DJ's first audio
// arriving at the endpoint's server.
// Goal: under 1% of one core besides the codecs.
// usage: bench_dj [seconds measured, default 60]

#include "bench/benchAudio.h"
#include "config/access/config.h"
#include "control/service/serviceCycle.h"
#include "runtime/sync/quitFlag.h"
#include "sources/dj/djManager.h"
#include "tests/sources/audioFixtures.h"
#include "tests/support/localPorts.h"
#include "tests/support/mp3Decode.h"
#include "tests/support/mp3Frames.h"
#include "tests/support/tempDir.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
using clock_type = std::chrono::steady_clock;
constexpr int samplerate = 44100;
// Bytes of stream per second of programme at a constant 128 kbit/s, which is 16000. It turns a
// position in decoded audio back into a byte offset, so it has to agree with bitrate_1 in the
// configuration below.
constexpr int endpointBytesPerSecond = 128000 / 8;

// The kernel's thread id, the same number that names a directory under /proc/self/task, so it can
// be compared with the keys threadCpu() returns.
int threadId()
{
    return static_cast<int>(::syscall(SYS_gettid));
}

// User plus system CPU seconds used so far by each living thread of this process, keyed by kernel
// thread id. The totals run from each thread's start, so a window is measured by subtracting two
// snapshots. The map is empty if /proc cannot be opened.
std::map<int, double> threadCpu()
{
    std::map<int, double> cpu;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    DIR* d = ::opendir("/proc/self/task");
    while (dirent* e = d ? ::readdir(d) : nullptr)
    {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream stat(std::string("/proc/self/task/") + e->d_name + "/stat");
        std::string line;
        std::getline(stat, line);
        // The thread name sits in parentheses and may itself hold spaces or a parenthesis, so
        // fields are counted from the last one. A thread that ended after the directory was listed
        // gives an empty line and is skipped here.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::vector<std::string> fields;
        std::string field;
        // Starting two past the parenthesis makes the state letter field 0, which puts user time
        // at 11 and system time at 12. Running to i == line.size() stores the last field too. With
        // 100 ticks a second, 250 user and 50 system ticks come to 3.0 s.
        for (std::size_t i = close + 2; i <= line.size(); ++i)
        {
            if (i == line.size() || line[i] == ' ')
            {
                fields.push_back(field);
                field.clear();
            }
            else
                field += line[i];
        }
        if (fields.size() > 13)
            cpu[std::stoi(e->d_name)] = (std::stod(fields[11]) + std::stod(fields[12])) / double(ticks);
    }
    if (d)
        ::closedir(d);
    return cpu;
}

int listenOn(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = testSupport::loopback(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0)
        throw std::runtime_error("sink: cannot listen");
    return fd;
}

// The endpoint's streaming server: one thread takes the source login and
// keeps the stream with the time each piece arrived; title updates are
// answered and dropped.
class recordingSink
{
public:
    recordingSink()
    {
        // Titles come in on port and the source login on port + 1, hence a free pair. Both sockets
        // listen before the thread starts, so an early connection waits in the backlog instead of
        // being refused.
        port = testSupport::freePortPair();
        m_title = listenOn(port);
        m_source = listenOn(port + 1);
        m_thread = std::thread([this] { serve(); });
    }
    ~recordingSink()
    {
        // The serving thread notices the flag after at most one 50 ms poll timeout. The listening
        // sockets are closed only after the join because that thread polls and accepts on them.
        m_stop = true;
        m_thread.join();
        ::close(m_title);
        ::close(m_source);
    }
    // When the byte at offset arrived.
    clock_type::time_point arrivalOf(std::size_t offset)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Each entry holds the stream length after a piece, in rising order, so the first end
        // beyond the offset belongs to the piece containing that byte. With pieces of 1000 and 500
        // bytes the ends are 1000 and 1500, and offset 1000 falls in the second. A byte that never
        // came gives time_point::max().
        for (const auto& [end, when] : m_arrivals)
            if (end > offset)
                return when;
        return clock_type::time_point::max();
    }
    std::string bytes()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_bytes;
    }
    int port = 0;
    // Set by the serving thread itself, so that main can leave this thread out of the daemon's CPU
    // figures; 0 until it has run.
    std::atomic<int> tid{0};

private:
    void serve()
    {
        tid = threadId();
        std::vector<int> fds;
        std::map<int, bool> isSource;
        while (!m_stop)
        {
            // The poll list is rebuilt every round with the two listening sockets first, so index
            // 0 is titles and 1 is sources. Being a copy, it stays valid while fds gains and loses
            // entries in the loop below.
            std::vector<pollfd> polls{{m_title, POLLIN, 0}, {m_source, POLLIN, 0}};
            for (const int fd : fds)
                polls.push_back({fd, POLLIN, 0});
            if (::poll(polls.data(), polls.size(), 50) <= 0)
                continue;
            for (std::size_t i = 0; i < polls.size(); ++i)
            {
                if ((polls[i].revents & (POLLIN | POLLHUP)) == 0)
                    continue;
                if (i < 2)
                {
                    const int c = ::accept(polls[i].fd, nullptr, nullptr);
                    if (c >= 0)
                    {
                        fds.push_back(c);
                        // Assigned on every accept, which also overwrites what an earlier
                        // connection left behind when the kernel reuses its descriptor number.
                        isSource[c] = i == 1;
                    }
                    continue;
                }
                const int fd = polls[i].fd;
                char buffer[16384];
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                {
                    ::close(fd);
                    fds.erase(std::find(fds.begin(), fds.end(), fd));
                    continue;
                }
                const std::string got(buffer, std::size_t(n));
                if (!isSource[fd])
                {
                    const std::string ok = "HTTP/1.0 200 OK\r\n\r\n";
                    ::send(fd, ok.data(), ok.size(), MSG_NOSIGNAL);
                    ::close(fd);
                    fds.erase(std::find(fds.begin(), fds.end(), fd));
                    continue;
                }
                std::lock_guard<std::mutex> guard(m_lock);
                if (!m_loggedIn)
                {
                    m_login += got;
                    // The login line may arrive in several pieces, so they are gathered until a
                    // line feed shows. None of these bytes enter m_bytes; recording starts with
                    // the next receive.
                    const std::size_t end = m_login.find('\n');
                    if (end == std::string::npos)
                        continue;
                    m_loggedIn = true;
                    const std::string ok = "OK2\r\nicy-caps:11\r\n\r\n";
                    ::send(fd, ok.data(), ok.size(), MSG_NOSIGNAL);
                    continue;
                }
                m_bytes += got;
                // The text and its arrival entry change under one lock, so a reader never sees
                // bytes without their time. The size is taken after the append, making it the end
                // of this piece.
                m_arrivals.emplace_back(m_bytes.size(), clock_type::now());
            }
        }
        for (const int fd : fds)
            ::close(fd);
    }

    int m_title = -1;
    int m_source = -1;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    bool m_loggedIn = false;
    std::string m_login;
    std::string m_bytes;
    // Stream length after each piece and when it came. Offsets count from the start of m_bytes,
    // including anything the source sends ahead of its first MP3 frame.
    std::vector<std::pair<std::size_t, clock_type::time_point>> m_arrivals;
    std::thread m_thread;
};

// Strength of one frequency in a stretch of interleaved stereo, by the Goertzel recurrence on the
// left channel only. Dividing by the frame count makes stretches of different length comparable.
// The caller must keep first + frames within the PCM.
double toneLevel(const std::vector<std::int16_t>& pcm, std::size_t first, std::size_t frames, double frequency)
{
    const double coefficient = 2.0 * std::cos(2.0 * M_PI * frequency / samplerate);
    double s1 = 0;
    double s2 = 0;
    for (std::size_t i = 0; i < frames; ++i)
    {
        const double s = pcm[2 * (first + i)] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // Rounding can push the power of a near-silent stretch slightly below zero, which would make
    // the square root NaN; hence the clamp.
    return std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - coefficient * s1 * s2)) / double(frames);
}

// The programme second at which the DJ's tone first shows; -1 when never.
double firstDjSecond(const std::vector<std::int16_t>& pcm, double tone)
{
    // 50 ms, or 2205 frames. That holds exactly 44 cycles of the DJ's 880 Hz and 22 of the
    // playlist's 440 Hz, so the playlist tone cancels out of the 880 Hz measurement. It is also
    // the resolution of the answer.
    constexpr std::size_t stretch = samplerate / 20;
    const std::size_t frames = pcm.size() / 2;
    double strongest = 0;
    for (std::size_t f = 0; f + stretch <= frames; f += stretch)
        strongest = std::max(strongest, toneLevel(pcm, f, stretch, tone));
    // The threshold is relative to the loudest stretch, so the absolute output level does not
    // matter, and 15% catches the tone while it is still rising. If the tone is wholly absent,
    // strongest is 0 and the strict comparison fails throughout.
    for (std::size_t f = 0; f + stretch <= frames; f += stretch)
        if (toneLevel(pcm, f, stretch, tone) > 0.15 * strongest)
            return double(f) / samplerate;
    return -1;
}
} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try
    {
        const int seconds = benchAudio::secondsArgument(argc, argv, 60);
        testSupport::tempDir dir;
        // The playlist plays 440 Hz and the DJ 880 Hz, which is how firstDjSecond tells the two
        // apart in the endpoint's stream.
        const auto playlistTone = audioFixtures::sine(samplerate, 2, samplerate * 60, 440.0);
        testSupport::writeFile(dir.file("tone.wav"), audioFixtures::wavFile(playlistTone));
        testSupport::writeFile(dir.file("list.lst"), dir.file("tone.wav") + "\n");
        std::printf("encoding the DJ's %d s of MP3...\n", seconds + 20);
        // The DJ streams for 5 s before the window opens and then throughout it, so the extra 20 s
        // keep him from running out: at the default 60 s, about 65 of the 80 s are sent.
        const std::string show = audioFixtures::encodeMp3(
            audioFixtures::sine(samplerate, 2, std::size_t(samplerate) * (seconds + 20), 880.0));
        const auto showScan = testSupport::scanMp3(show);
        const auto& frames = showScan.frames;

        // Created before the cycle so that the endpoint finds a listening server at startup, and
        // its port is needed for the configuration.
        recordingSink sink;
        const int djport = testSupport::freePortPair();
        testSupport::writeFile(
            dir.file("bench.conf"),
            "log=0\nscreenlog=0\nplaylistfile=" + dir.file("list.lst") + "\nshuffle=0\nxfade=2\ndjport=" +
                std::to_string(djport) +
                "\ndjlogin_1=night\ndjpassword_1=pw\noutprotocol_1=1\nencoder_1=mp3\nbitrate_1=128000"
                "\nsamplerate_1=44100\nchannels_1=2\nserverip_1=127.0.0.1\nserverport_1=" +
                std::to_string(sink.port) + "\npassword_1=x\n");
        if (!gConfig.loadConfigFile(dir.file("bench.conf")))
            throw std::runtime_error("config not loaded");
        setQuitRequested(false);
        resetSourceFlags();
        serviceCycle cycle;
        cycle.startUp();
        theDJManager.require().enableDJ("night", false);
        std::this_thread::sleep_for(std::chrono::seconds(5));

        // The DJ: login, headers, then each MP3 frame at its moment.
        std::atomic<int> djTid{0};
        std::atomic<bool> djStop{false};
        // Written by the DJ thread and read by main only after the join, which is why it needs no
        // atomic.
        clock_type::time_point loggedIn{};
        std::thread dj([&] {
            djTid = threadId();
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            const sockaddr_in address = testSupport::loopback(djport + 1);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
                return;
            const std::string login = "night:pw\r\n";
            ::send(fd, login.data(), login.size(), MSG_NOSIGNAL);
            std::string reply;
            char c = 0;
            while (reply.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1)
                reply += c;
            // Latency counts from here, once the login reply's blank line has been read and before
            // any header or audio is sent.
            loggedIn = clock_type::now();
            const std::string headers = "content-type:audio/mpeg\r\nicy-br:128\r\n\r\n";
            ::send(fd, headers.data(), headers.size(), MSG_NOSIGNAL);
            const auto start = clock_type::now();
            double at = 0;
            std::size_t offset = showScan.skipped;
            for (const auto& f : frames)
            {
                if (djStop)
                    break;
                // Each frame waits for a moment measured from the common start, not for a pause
                // after the previous one, so time spent sending does not add up and slow the
                // stream.
                std::this_thread::sleep_until(start + std::chrono::duration_cast<clock_type::duration>(
                                                          std::chrono::duration<double>(at)));
                ::send(fd, show.data() + offset, f.length, MSG_NOSIGNAL);
                offset += f.length;
                // An MPEG-1 Layer III frame holds 1152 samples per channel, so at 44.1 kHz the
                // next frame is due about 26.12 ms later.
                at += 1152.0 / f.samplerate;
            }
            ::close(fd);
        });

        // Leaves the login and the change from playlist to DJ outside the window, so the CPU
        // figures describe steady streaming.
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const auto cpu0 = threadCpu();
        const auto wall0 = clock_type::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const auto cpu1 = threadCpu();
        // Names are read while the threads still live; after shutDown() their /proc entries would
        // be gone.
        std::map<int, std::string> names;
        for (const auto& entry : cpu1)
        {
            std::ifstream comm("/proc/self/task/" + std::to_string(entry.first) + "/comm");
            std::getline(comm, names[entry.first]);
        }
        const double wall = std::chrono::duration<double>(clock_type::now() - wall0).count();
        // The flag is looked at before each frame, so the DJ thread ends within about one frame's
        // time.
        djStop = true;
        dj.join();
        cycle.shutDown();

        std::vector<std::pair<double, int>> used;
        for (const auto& [tid, total] : cpu1)
        {
            // The scripted DJ, the sink and this main thread belong to the benchmark, not the
            // daemon, so their CPU is left out.
            if (tid == djTid || tid == sink.tid || tid == threadId())
                continue;
            const auto before = cpu0.find(tid);
            // A thread that started inside the window has no earlier snapshot and counts from
            // zero. One that ended inside it is missing from cpu1 and adds nothing.
            used.emplace_back(total - (before == cpu0.end() ? 0.0 : before->second), tid);
        }
        // Sorting through reverse iterators puts the busiest first. The codec threads are then
        // picked by rank, not by name: the first two entries go to codecs and the rest to others.
        std::sort(used.rbegin(), used.rend());
        double codecs = 0;
        double others = 0;
        for (std::size_t i = 0; i < used.size(); ++i)
            (i < 2 ? codecs : others) += used[i].first;

        const std::string stream = sink.bytes();
        const auto scan = testSupport::scanMp3(stream);
        const auto decoded = testSupport::decodeMp3(stream.substr(scan.skipped));
        const double djAt = firstDjSecond(decoded.pcm, 880.0);
        std::printf("%.1f s of a DJ streaming 128 kbit/s MP3 in real time onto one 128 kbit/s MP3 endpoint\n",
                    wall);
        std::printf("codec threads (decoder, encoder): %.3f CPU s\n", codecs);
        std::printf("every other daemon thread (%zu): %.3f CPU s = %.2f%% of one core (goal: under 1%%)\n",
                    used.size() > 2 ? used.size() - 2 : 0, others, 100.0 * others / wall);
        // By the names the daemon gives its threads, busiest first.
        for (const auto& [seconds, tid] : used)
        {
            // The list is in descending order, so the first thread without measurable CPU ends the
            // printout.
            if (seconds <= 0.0)
            {
                break;
            }
            std::printf("  %-15s %.2f%% of one core\n", names[tid].c_str(), 100.0 * seconds / wall);
        }
        if (djAt >= 0)
        {
            // Programme time becomes a byte position through the constant bitrate, and the skipped
            // bytes are added back because decoding began after them. A tone at 5.25 s lies 84000
            // bytes past the first frame.
            const std::size_t offset = scan.skipped + std::size_t(djAt * endpointBytesPerSecond);
            const double latency = std::chrono::duration<double>(sink.arrivalOf(offset) - loggedIn).count();
            std::printf("login to the DJ's first audio at the endpoint's server: %.2f s\n", latency);
        }
        else
        {
            std::printf("the DJ's audio never reached the endpoint\n");
        }
        // The verdict is printed only; the exit status is 0 whether or not the goal is met, and 1
        // when an exception ends the run.
        std::printf(100.0 * others / wall < 1.0 ? "within the goal\n" : "OVER the goal\n");
        gConfig.clearAll();
        return 0;
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "dj: %s\n", e.what());
        return 1;
    }
}
