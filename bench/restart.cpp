// The daemon's resident size over many "/restart" requests, with a DJ on air
// and one MP3 endpoint streaming to a local sink: the DJ logs in again after
// each restart, as a DJ client does. Goal: after the last restart the RSS
// stays within a few MB of the first cycle's.
// usage: bench_restart [restarts, default 50]

#include "bench/benchAudio.h"
#include "bench/benchStation.h"
#include "tests/support/localPorts.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

double rssMegabytes(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
    {
        if (line.rfind("VmRSS:", 0) == 0)
        {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0;
}

// One plain HTTP request; answers whether a reply came.
bool request(int port, const std::string& text)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = testSupport::loopback(port);
    bool answered = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
    {
        ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        char c = 0;
        answered = ::recv(fd, &c, 1, 0) == 1;
    }
    ::close(fd);
    return answered;
}

// Logs in on the DJ port and streams the MP3 at about its pace; logs in again
// whenever the connection goes.
void streamDj(int djport, const std::string& show, const std::atomic<bool>& stop, std::atomic<int>& logins)
{
    while (!stop)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in address = testSupport::loopback(djport + 1);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        {
            const std::string login = "night:pw\r\n";
            ::send(fd, login.data(), login.size(), MSG_NOSIGNAL);
            std::string reply;
            char c = 0;
            while (reply.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1)
            {
                reply += c;
            }
            if (reply.rfind("OK2", 0) == 0)
            {
                ++logins;
                const std::string headers = "content-type:audio/mpeg\r\nicy-br:128\r\n\r\n";
                ::send(fd, headers.data(), headers.size(), MSG_NOSIGNAL);
                for (std::size_t at = 0; !stop; at = (at + 4000) % (show.size() - 4000))
                {
                    if (::send(fd, show.data() + at, 4000, MSG_NOSIGNAL) != 4000)
                    {
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(250));
                }
            }
        }
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try
    {
        const int restarts = benchAudio::secondsArgument(argc, argv, 50);
        testSupport::tempDir dir;
        const benchStation::playlist list = benchStation::makePlaylist(dir, 2, 1.0);
        const std::string show = audioFixtures::encodeMp3(audioFixtures::sine(44100, 2, 44100 * 20, 330.0));
        benchStation::sinkServer sink;
        const int adminport = testSupport::freePortPair();
        const int djport = testSupport::freePortPair();
        // A DJ event all day, every day: the account is enabled in every cycle.
        benchAudio::writeFile(
            dir.file("calendar.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<eventlist>\n<event type=\"dj\"><dj "
            "archive=\"0\">night</dj><calendar starttime=\"00:00:00\" duration=\"23:59:59\" "
            "repeat=\"127\"/></event>\n</eventlist>\n");
        const std::string config =
            "log=1\nscreenlog=0\nlogfile=" + benchStation::daemonRun::logFileIn(dir) +
            "\nplaylistfile=" + list.listFile + "\ncalendarfile=" + dir.file("calendar.xml") +
            "\nadminport=" + std::to_string(adminport) +
            "\nadminpassword=pw\ndjport=" + std::to_string(djport) +
            "\ndjlogin_1=night\ndjpassword_1=pw\noutprotocol_1=1\nencoder_1=mp3\nbitrate_1=128000"
            "\nsamplerate_1=44100\nchannels_1=2\nserverip_1=127.0.0.1\nserverport_1=" +
            std::to_string(sink.port()) + "\npassword_1=x\n";
        benchStation::daemonRun daemon(dir, config);
        std::atomic<bool> stop{false};
        std::atomic<int> logins{0};
        std::thread dj([&] { streamDj(djport, show, stop, logins); });

        const auto waitForLogins = [&](int count)
        {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (logins < count && std::chrono::steady_clock::now() < deadline)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            // Let the cycle settle with the DJ on air.
            std::this_thread::sleep_for(std::chrono::seconds(2));
        };
        waitForLogins(1);
        const double first = rssMegabytes(daemon.pid());
        std::printf("cycle 0: RSS %.1f MB, DJ logins %d\n", first, logins.load());
        // "admin:pw" in Base64.
        const std::string restart = "GET /restart HTTP/1.0\r\nAuthorization: Basic YWRtaW46cHc=\r\n\r\n";
        double last = first;
        for (int i = 1; i <= restarts && daemon.running(); ++i)
        {
            const int before = logins;
            request(adminport, restart);
            waitForLogins(before + 1);
            last = rssMegabytes(daemon.pid());
            if (i % 5 == 0 || i == restarts)
            {
                std::printf("restart %d: RSS %.1f MB, DJ logins %d\n", i, last, logins.load());
            }
        }
        stop = true;
        dj.join();
        std::printf("RSS after %d restarts: %.1f MB, %+.1f MB over the first cycle (goal: a few MB)\n",
                    restarts, last, last - first);
        daemon.stop();
        return 0;
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "bench_restart: %s\n", e.what());
        return 1;
    }
}
