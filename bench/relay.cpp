// The relay's own cost: an upstream daemon plays a 128 kbit/s MP3 mount on a
// local icecast2; the station, built in this process as the daemon builds
// it, relays that mount onto one 128 kbit/s MP3 endpoint (a local sink) in
// real time. Prints the station's CPU over the window less what the codecs
// alone take for the same stretch (LAME encoding it in real time, libmpg123
// decoding it), and the peak RSS of this process.
// Goal: under 1% of one core besides the codecs.
// usage: bench_relay [seconds measured, default 60]

#include "bench/benchAudio.h"
#include "bench/benchStation.h"
#include "config/access/config.h"
#include "control/service/serviceCycle.h"
#include "runtime/logging/fileLogger_element.h"
#include "runtime/logging/logger.h"
#include "runtime/logging/processLogger.h"
#include "runtime/sync/quitFlag.h"
#include "sources/relay/sourceRelay.h"
#include "tests/sources/audioFixtures.h"
#include "tests/support/icecastServer.h"
#include "tests/support/mp3Decode.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <unistd.h>
#include <vector>
#include <cstdio>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace
{
// Seconds the station relays before the first readings, so that start-up and connecting stay out
// of the measured window.
constexpr int warmUpSeconds = 5;

// Reads the kernel's high-water mark, so a late call still reports the peak of the whole run. The
// six characters of "VmHWM:" are cut off and stod stops at the unit: "VmHWM: 51200 kB" gives 50.0.
// Without such a line the answer is 0.
double peakRssMegabytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
    {
        if (line.rfind("VmHWM:", 0) == 0)
        {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0;
}

// CPU seconds of each thread of this process.
std::map<int, double> threadCpuSeconds()
{
    std::map<int, double> threads;
    const double tick = double(sysconf(_SC_CLK_TCK));
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    {
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The thread's name stands in parentheses and may itself hold spaces or brackets, so
        // parsing starts after the last ')'. Skipping two characters leaves the state, field 3, as
        // the first one read.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        double ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i)
        {
            // Fields 14 and 15 are the user and system time in clock ticks; at 100 ticks a second,
            // 200 + 50 become 2.5 s.
            if (i == 14 || i == 15)
            {
                ticks += std::stod(field);
            }
        }
        threads[std::stoi(entry.path().filename().string())] = ticks / tick;
    }
    return threads;
}

// libmpg123 decoding `seconds` of the programme at the endpoint's bitrate.
double bareMp3DecodeSeconds(const audioFixtures::pcm& audio, double seconds)
{
    // Encoding happens before the clock is read, so only the decoding is timed.
    const std::string mp3 = audioFixtures::encodeMp3(audio, {benchStation::bitrate / 1000, false});
    const double start = benchAudio::processCpuSeconds();
    const auto decoded = testSupport::decodeMp3(mp3);
    const double used = benchAudio::processCpuSeconds() - start;
    // The samples of both channels are counted: 88200 of them make one second.
    const double length = double(decoded.pcm.size()) / (2.0 * 44100.0);
    // Scaled from the decoded length to the window: 0.6 CPU s for 120 s of audio is 0.3 for a
    // window of 60 s. Nothing decoded gives 0 instead of a division by zero.
    return length > 0 ? used * seconds / length : 0;
}
} // namespace

// The order matters: the codecs are timed first, while no station thread runs, because the process
// clock counts every thread here. Then come the servers, the logger and the station, the measured
// window, and the shutdown.
int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try
    {
        const int seconds = benchAudio::secondsArgument(argc, argv, 60);
        testSupport::tempDir upstreamDir;
        testSupport::tempDir dir;
        const benchStation::playlist upstreamList = benchStation::makePlaylist(upstreamDir, 2, 1.0);
        const benchStation::playlist localList = benchStation::makePlaylist(dir, 1, 0.5);
        std::printf("encoding %d s of programme with LAME alone in real time...\n", seconds);
        const double lame = benchStation::pacedLameSeconds(upstreamList.audio, seconds);
        const double decode = bareMp3DecodeSeconds(upstreamList.audio, seconds);

        testSupport::icecastServer::settings settings;
        settings.sourcePassword = "bench";
        testSupport::icecastServer icecast(settings);
        // The upstream daemon is a process of its own, so its CPU does not enter this process's
        // readings.
        benchStation::daemonRun upstream(upstreamDir, upstreamList, icecast.port(), 1, 1);
        // The sink runs in this process, so receiving the stream counts towards the station's
        // figure.
        benchStation::sinkServer sink;

        processLogger = std::make_unique<loggerThread>();
        processLogger->addElement(std::make_unique<Zelk_logger::fileLogger_element>("bench", dir.file("station.log"), 0, 0));
        processLogger->start();
        {
            // The endpoint uses the bitrate constant that the decode baseline and the
            // streamed-seconds sum also use; changing it here alone would skew the comparison.
            std::string config = "log=1\nscreenlog=0\nplaylistfile=" + localList.listFile +
                                 "\nshuffle=0\nxfade=0\noutprotocol_1=1\nendpointname_1=relay\nencoder_1=mp3"
                                 "\nbitrate_1=" +
                                 std::to_string(benchStation::bitrate) +
                                 "\nsamplerate_1=44100\nchannels_1=2\nserverip_1=127.0.0.1\nserverport_1=" +
                                 std::to_string(sink.port()) + "\npassword_1=bench\n";
            benchAudio::writeFile(dir.file("station.conf"), config);
            if (!gConfig.loadConfigFile(dir.file("station.conf")))
            {
                throw std::runtime_error("station config did not load");
            }
        }
        serviceCycle station;
        station.startUp();
        theSourceRelay.require().addRelay("http://127.0.0.1:" + std::to_string(icecast.port()) + "/stream", 1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!theSourceRelay.require().isActive() && std::chrono::steady_clock::now() < deadline)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The loop also ends at the deadline, so the state is asked again before anything is
        // measured.
        if (!theSourceRelay.require().isActive())
        {
            throw std::runtime_error("the relay did not become active; see " + dir.file("station.log"));
        }
        std::this_thread::sleep_for(std::chrono::seconds(warmUpSeconds));
        const double cpu0 = benchAudio::processCpuSeconds();
        const auto threads0 = threadCpuSeconds();
        const std::uint64_t bytes0 = sink.streamed();
        const auto wall0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        // Read straight after the sleep, so that walking the threads below is not charged to the
        // window.
        const double cpu = benchAudio::processCpuSeconds() - cpu0;
        // The encoder's and the decoder's threads are the two busiest; the
        // others (relay, broadcaster, sink, ...) do no codec work.
        std::vector<double> used;
        for (const auto& [tid, total] : threadCpuSeconds())
        {
            // A thread born during the window has no earlier reading and counts from zero.
            const auto before = threads0.find(tid);
            used.push_back(total - (before == threads0.end() ? 0.0 : before->second));
        }
        std::sort(used.rbegin(), used.rend());
        double otherThreads = 0;
        // Sorted from the most CPU down, the first two are skipped: 0.9, 0.2, 0.03 and 0.01 leave
        // 0.04. With two threads or fewer the sum stays 0.
        for (std::size_t i = 2; i < used.size(); ++i)
        {
            otherThreads += used[i];
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        // The bitrate over 8 is bytes per second: at 128000, 960000 bytes are 60 s of programme.
        const double streamedSeconds = double(sink.streamed() - bytes0) / (benchStation::bitrate / 8);
        // Asked before the shutdown, which would end the relay anyway.
        const bool stillRelaying = theSourceRelay.require().isActive();
        station.shutDown();
        upstream.stop();
        const double rss = peakRssMegabytes();

        // A difference of separate measurements, so it can fall below zero when the codecs alone
        // happened to cost more.
        const double own = cpu - lame - decode;
        std::printf("%.1f s relayed in real time (%.1f s of programme sent), one MP3 endpoint at %d kbit/s%s\n",
                    wall, streamedSeconds, benchStation::bitrate / 1000,
                    stillRelaying ? "" : " (the relay had dropped by the end)");
        std::printf("station %.3f CPU s; codecs alone: LAME in real time %.3f + libmpg123 decode %.3f\n", cpu, lame,
                    decode);
        std::printf("besides the codecs: %.3f CPU s = %.2f%% of one core (goal: under 1%%)\n", own,
                    100.0 * own / wall);
        std::printf("threads but the two busiest (encoder, decoder): %.3f CPU s = %.2f%% of one core\n",
                    otherThreads, 100.0 * otherThreads / wall);
        std::printf("peak RSS of this process (station, sink and the generated audio): %.1f MB\n", rss);
        // The larger of the two estimates decides: over 60 s, 0.30 by subtraction and 0.45 by
        // threads count as 0.75%. The verdict is only printed; the exit status stays 0 either way.
        const bool within = 100.0 * std::max(own, otherThreads) / wall < 1.0;
        std::printf(within ? "within the goal\n" : "OVER the goal\n");
        // The logger outlives the station, and join waits for its thread to end before the object
        // is destroyed.
        processLogger->log(makeLoggerStopMessage());
        processLogger->join();
        processLogger.reset();
        return 0;
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "relay: %s\n", e.what());
        return 1;
    }
}
