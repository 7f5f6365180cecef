/*
 * Puts a running daemon through a fixed series of faults and prints what two listeners and the
 * process table show for each. A small HTTP server on a thread of its own plays the relay's
 * upstream and can fall silent on demand, while liquidsoap plays the DJ. run() sets up the files
 * first, then the servers, the daemon and the listeners, and waits until both listeners get sound
 * before the phases start. Each phase sets off its fault, lets it last, then reads pauses and
 * process figures. At the end the daemon's log is searched for the messages that tell how it
 * reacted.
 */
#include "bench/soakFaults.h"

#include "bench/benchAudio.h"
#include "bench/benchStation.h"
#include "bench/soakProbes.h"
#include "tests/sources/audioFixtures.h"
#include "tests/support/childProcess.h"
#include "tests/support/icecastServer.h"
#include "tests/support/localPorts.h"
#include "tests/support/tempDir.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace soakFaults
{
namespace
{
using soakProbes::clock_type;
using namespace std::chrono_literals;

// Serves both the endpoints' settings and the upstream's pace, so the upstream keeps real time
// only for a stream encoded at this rate.
constexpr int bitrate = 128000;

// The relay's upstream: an HTTP stream server on 127.0.0.1 that sends a
// looped MP3 programme in real time and, while stalled, sends nothing but
// keeps every connection open.
class stallingUpstream
{
public:
    // Binds to port 0 on the loopback address, so the system picks a free port, and getsockname
    // then tells which. The accepting thread starts last, when the socket listens and the port is
    // known.
    explicit stallingUpstream(std::string stream) : m_stream(std::move(stream))
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_fd, 8) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        {
            throw std::runtime_error("upstream could not listen");
        }
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { acceptLoop(); });
    }
    stallingUpstream(const stallingUpstream&) = delete;
    stallingUpstream& operator=(const stallingUpstream&) = delete;
    ~stallingUpstream()
    {
        // The order matters: the flag ends the loops, the join waits for the accepting thread,
        // which itself joins every client's thread, and only then may the listening socket be
        // closed.
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/stream"; }
    // Takes effect at each client's next tick, within about a tenth of a second.
    void stall(bool on) { m_stalled = on; }

private:
    void acceptLoop()
    {
        std::vector<std::thread> clients;
        while (!m_stop)
        {
            pollfd p{m_fd, POLLIN, 0};
            // The 100 ms limit lets the loop notice m_stop even when nobody connects.
            if (::poll(&p, 1, 100) != 1)
            {
                continue;
            }
            const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0)
            {
                clients.emplace_back([this, client] { serve(client); });
            }
        }
        // A thread object destroyed while still joinable would end the process, so even clients
        // that left long ago are joined here.
        for (std::thread& t : clients)
        {
            t.join();
        }
    }

    void serve(int fd)
    {
        char request[4096];
        // The request is read and dropped, so any path gets the same stream.
        static_cast<void>(::recv(fd, request, sizeof request, 0));
        const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n";
        // MSG_NOSIGNAL turns a send to a closed connection into an error; without it SIGPIPE would
        // kill the whole bench.
        bool open = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == ssize_t(head.size());
        std::size_t at = 0;
        auto due = clock_type::now();
        // 128000 / 8 / 10 gives 1600 bytes.
        constexpr std::size_t piece = bitrate / 8 / 10; // a tenth of a second
        while (open && !m_stop)
        {
            std::this_thread::sleep_until(due);
            // The next tick is counted from the last one due, not from now, so delays don't add
            // up. It also moves on during a stall: after 25 s the stream goes on at its normal
            // pace from the byte where it stopped, without a burst to catch up.
            due += 100ms;
            if (m_stalled)
            {
                continue;
            }
            std::string bytes = m_stream.substr(at, piece);
            at = (at + piece) % m_stream.size();
            open = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
        }
        ::close(fd);
    }

    std::string m_stream;
    int m_fd = -1;
    int m_port = 0;
    // Set by the thread that calls run() and read by the accepting and client threads, hence
    // atomic, like the flag below.
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_stalled{false};
    std::thread m_thread;
};

// The DJ's name and password have to agree with the calendar and with the liquidsoap script, and
// run() creates the "recorded" directory before the daemon starts.
std::string stationConfig(const testSupport::tempDir& dir, const std::string& playlist, const std::string& calendar,
                          int djport, const testSupport::icecastServer& first,
                          const testSupport::icecastServer& second)
{
    const std::string config = "log=1\nscreenlog=0\nlogfile=" + benchStation::daemonRun::logFileIn(dir) +
                         "\nplaylistfile=" + playlist + "\nshuffle=0\ncalendarfile=" + calendar +
                         "\ncalendarrewrite=0\ndjport=" + std::to_string(djport) + "\ndjbroadcasts=" +
                         dir.file("recorded") + "\ndjlogin_1=soakdj\ndjpassword_1=soakpw\n";
    return config + soakProbes::endpointLines(first, second, bitrate);
}

// The DJ slot and the relay run all day.
std::string calendarFile(const std::string& relayUrl)
{
    // The address goes into the XML as it is, which works because url() yields no character that
    // needs escaping.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<eventlist>\n"
           "<event type=\"dj\">\n<dj archive=\"0\">soakdj</dj>\n<calendar starttime=\"00:00:00\" />\n</event>\n"
           "<event type=\"relay\">\n<relay priority=\"1\" url=\"" +
           relayUrl + "\" />\n<calendar starttime=\"00:00:00\" />\n</event>\n</eventlist>\n";
}

void startDj(testSupport::childProcess& dj, const testSupport::tempDir& dir, int djport)
{
    // The password field carries name and password joined by a colon. allow_root lets liquidsoap
    // run as root, as in a container, and mksafe puts silence in place of a source that fails.
    const std::string script = "settings.init.allow_root.set(true)\n"
                               "s = single(\"" +
                               dir.file("show.mp3") +
                               "\")\n"
                               "output.icecast(%mp3(bitrate=128, samplerate=44100, stereo=true), "
                               "host=\"127.0.0.1\", port=" +
                               std::to_string(djport) +
                               ", password=\"soakdj:soakpw\", mount=\"/\", protocol=\"icy\", mksafe(s))\n";
    benchAudio::writeFile(dir.file("dj.liq"), script);
    testSupport::childProcess::options opts;
    opts.outputFile = dir.file("liquidsoap.log");
    dj.start({"liquidsoap", dir.file("dj.liq")}, opts);
}

struct phase
{
    const char* what;
    std::chrono::seconds length;
};

} // namespace

// Runs all phases and prints their figures without judging them. It answers 0 once they are
// through and 1 when something threw, such as a station that never came on air.
int run()
{
    try
    {
        testSupport::tempDir dir;
        std::printf("generating the playlist, the upstream's stream and the DJ's show...\n");
        const benchStation::playlist list = benchStation::makePlaylist(dir, 2, 3.0);
        // Has to be up before the calendar is written, since its port, and so its address, is
        // known only then.
        stallingUpstream upstream(audioFixtures::encodeMp3(benchAudio::programme(2.0, 11)));
        benchAudio::writeFile(dir.file("show.mp3"), audioFixtures::encodeMp3(benchAudio::programme(5.0, 13)));
        ::mkdir(dir.file("recorded").c_str(), 0755);
        benchAudio::writeFile(dir.file("calendar.xml"), calendarFile(upstream.url()));

        testSupport::icecastServer first;
        testSupport::icecastServer second;
        const int djport = testSupport::freePortPair();
        benchStation::daemonRun daemon(
            dir, stationConfig(dir, list.listFile, dir.file("calendar.xml"), djport, first, second));
        soakProbes::listener ear1(first.port());
        soakProbes::listener ear2(second.port());
        const auto deadline = clock_type::now() + 60s;
        // Waiting for both listeners keeps start-up out of the first phase. A daemon that ends
        // early or a minute without sound stops the run here.
        while (ear1.bytes() == 0 || ear2.bytes() == 0)
        {
            if (clock_type::now() > deadline || !daemon.running())
            {
                throw std::runtime_error("no listener heard the station; see " + daemon.logFile());
            }
            std::this_thread::sleep_for(100ms);
        }
        std::printf("two 128 kbit/s MP3 endpoints on icecast2 (ports %d, %d), relay %s, DJ port %d\n",
                    first.port(), second.port(), upstream.url().c_str(), djport);
        testSupport::childProcess dj;
        std::printf("%-46s %9s %12s %12s %8s %6s %7s\n", "phase", "seconds", "gap 1 ms", "gap 2 ms", "RSS MB",
                    "fds", "threads");
        // The switch below goes by position in this list, so a phase added or moved needs its case
        // number changed as well.
        const phase phases[] = {
            {"relay on air (warm-up)", 30s},
            {"relay upstream stalls 25 s", 25s},
            {"relay upstream back", 25s},
            {"DJ connects (liquidsoap)", 25s},
            {"DJ client hangs 40 s (SIGSTOP)", 40s},
            {"DJ client goes on (SIGCONT)", 30s},
            {"icecast2 of endpoint 1 restarts (3 s down)", 30s},
            {"steady again", 30s},
        };
        std::vector<soakProbes::processSample> samples;
        for (std::size_t i = 0; i < std::size(phases); ++i)
        {
            switch (i)
            {
            case 1: upstream.stall(true); break;
            case 2: upstream.stall(false); break;
            case 3: startDj(dj, dir, djport); break;
            // A stopped process keeps its socket open, so the daemon sees a DJ that is silent but
            // still connected, not one that hung up. The pid exists only because phase 3 started
            // the client.
            case 4: ::kill(dj.pid(), SIGSTOP); break;
            case 5: ::kill(dj.pid(), SIGCONT); break;
            case 6:
                // The 3 s down come on top of the phase's 30 s. The daemon and the listener hold
                // the port read earlier, so the server has to come back on the same one.
                first.stop();
                std::this_thread::sleep_for(3s);
                first.start();
                break;
            default: break;
            }
            // These readings are dropped so that the ones after the sleep speak for this phase and
            // not for the previous one.
            ear1.takeLongestPause();
            ear2.takeLongestPause();
            std::this_thread::sleep_for(phases[i].length);
            const auto gap1 = ear1.takeLongestPause();
            const auto gap2 = ear2.takeLongestPause();
            const soakProbes::processSample s = soakProbes::sampleProcess(daemon.pid());
            samples.push_back(s);
            std::printf("%-46s %9lld %12lld %12lld %8.1f %6d %7d\n", phases[i].what,
                        static_cast<long long>(phases[i].length.count()), static_cast<long long>(gap1.count()),
                        static_cast<long long>(gap2.count()), s.rssMb, s.descriptors, s.threads);
        }
        dj.stop();
        // The baseline is the sample at the end of the warm-up, with the relay already on air, so
        // start-up costs stay out of the differences.
        const soakProbes::processSample& after = samples.front();
        const soakProbes::processSample& last = samples.back();
        std::printf("after the warm-up: RSS %+.2f MB, descriptors %+d, threads %+d; listener reconnections %d "
                    "and %d; daemon %s\n",
                    last.rssMb - after.rssMb, last.descriptors - after.descriptors, last.threads - after.threads,
                    ear1.reconnections(), ear2.reconnections(), daemon.running() ? "running" : "ENDED");
        // Read before daemon.stop(), so that nothing the daemon logs on its way down enters the
        // counts.
        const std::string log = testSupport::readFile(daemon.logFile());
        // Counts occurrences, not lines. The texts passed in have to match the daemon's messages
        // exactly; a reworded message would show as 0.
        const auto count = [&](const std::string& text)
        {
            int n = 0;
            for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            {
                ++n;
            }
            return n;
        };
        std::printf("the daemon's log: DJ logins %d, DJs dropped as silent %d, relays given up as silent %d, "
                    "endpoint disconnections %d, refused streams %d\n",
                    count("[DJPROTOCOLCALYXTONE] Connected"), count("Auto dump timeout receiving stream"),
                    count("[SOURCERELAY] Timeout while waiting for data"), count("Disconnecting from stream host"),
                    count("refused by"));
        daemon.stop();
        return 0;
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "soak faults: %s\n", e.what());
        return 1;
    }
}

} // namespace soakFaults
