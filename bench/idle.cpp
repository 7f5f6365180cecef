// The daemon's own cost while it streams in real time: MP3 endpoints (one
// unless told) to a local sink server, its CPU over a window of real-time
// streaming, less what the codecs alone take for the same stretch of
// programme (LAME encoding it in real time, one decoded frame at a time, once
// per endpoint; the libraries decoding it), and next to ffmpeg -re playing
// the playlist into as many MP3 outputs for as long.
// Also the time from the daemon's start to its first audio byte at the
// server. Goals: under 2% of one core; the first audio within 0.15 s.
// usage: bench_idle [seconds measured, default 60] [endpoints, default 1]

#include "bench/benchAudio.h"
#include "bench/benchStation.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

namespace
{
constexpr int tracks = 2;
constexpr double trackMinutes = 1.0;
constexpr int warmUpSeconds = 5;
} // namespace

int main(int argc, char** argv)
{
    // Progress shows as it comes when the output goes to a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try
    {
        const int seconds = benchAudio::secondsArgument(argc, argv, 60);
        const int endpoints = argc > 2 ? std::max(1, std::stoi(argv[2])) : 1;
        testSupport::tempDir dir;
        const benchStation::playlist list = benchStation::makePlaylist(dir, tracks, trackMinutes);
        // The codecs' share of `seconds` of programme.
        const double perWindow = seconds / list.seconds;
        const double decode = benchStation::bareDecodeSeconds(list) * perWindow;
        std::printf("encoding %d s of programme with LAME alone in real time...\n", seconds);
        const double lame = benchStation::pacedLameSeconds(list.audio, seconds) * endpoints;
        std::printf("ffmpeg -re into %d output(s) for %d s...\n", endpoints, seconds);
        const double ffmpeg = benchStation::ffmpegSeconds(list, endpoints, true, seconds + warmUpSeconds) *
                              seconds / (seconds + warmUpSeconds);

        benchStation::sinkServer sink;
        const auto started = std::chrono::steady_clock::now();
        benchStation::daemonRun daemon(dir, list, sink.port(), endpoints, 1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        const auto none = std::chrono::steady_clock::time_point();
        while (sink.firstAudio() == none && daemon.running() && std::chrono::steady_clock::now() < deadline)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (sink.firstAudio() == none)
        {
            throw std::runtime_error("the daemon did not stream; see " + daemon.logFile());
        }
        const double firstAudio = std::chrono::duration<double>(sink.firstAudio() - started).count();
        std::this_thread::sleep_for(std::chrono::seconds(warmUpSeconds));
        const double cpu0 = daemon.cpuSeconds();
        const auto threads0 = daemon.threadCpuSeconds();
        const std::uint64_t bytes0 = sink.streamed();
        const auto wall0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double cpu = daemon.cpuSeconds() - cpu0;
        // Every endpoint has an encoder thread ("enc <endpoint>"); the others
        // do no codec work but the decoding.
        const auto names = daemon.threadNames();
        double encoderThreads = 0;
        int encoderCount = 0;
        double otherThreads = 0;
        for (const auto& [tid, seconds] : daemon.threadCpuSeconds())
        {
            const auto before = threads0.find(tid);
            const double used = seconds - (before == threads0.end() ? 0.0 : before->second);
            const auto name = names.find(tid);
            if (name != names.end() && name->second.rfind("enc ", 0) == 0)
            {
                encoderThreads += used;
                ++encoderCount;
            }
            else
            {
                otherThreads += used;
            }
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        const double streamedSeconds =
            double(sink.streamed() - bytes0) / (benchStation::bitrate / 8) / endpoints;
        const double rss = daemon.peakRssMegabytes();
        daemon.stop();

        const double own = cpu - lame - decode;
        std::printf(
            "%.1f s of real-time streaming (%.1f s of programme sent), %d MP3 endpoint(s) at %d kbit/s\n",
            wall, streamedSeconds, endpoints, benchStation::bitrate / 1000);
        std::printf(
            "daemon %.3f CPU s = %.2f%% of one core; codecs alone: LAME in real time %.3f + decode %.3f "
            "(daemon %.3fx of them); ffmpeg -re %.3f (daemon %.3fx of it)\n",
            cpu, 100.0 * cpu / wall, lame, decode, cpu / (lame + decode), ffmpeg,
            ffmpeg > 0 ? cpu / ffmpeg : 0.0);
        std::printf(
            "besides the codecs: %.3f CPU s = %.2f%% of one core (goal: under 2%%); peak RSS %.1f MB\n", own,
            100.0 * own / wall, rss);
        std::printf("the %d encoder thread(s): %.3f CPU s = %.2f%% of one core\n", encoderCount, encoderThreads,
                    100.0 * encoderThreads / wall);
        std::printf(
            "the daemon's threads but the encoders': %.3f CPU s = %.2f%% of one core, less decode %.2f%%\n",
            otherThreads, 100.0 * otherThreads / wall, 100.0 * (otherThreads - decode) / wall);
        std::printf("first audio byte at the server %.3f s after the daemon's start (goal: at most 0.15 s)\n",
                    firstAudio);
        std::printf(100.0 * own / wall < 2.0 && firstAudio <= 0.15 ? "within the goals\n" : "OVER a goal\n");
        return 0;
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "idle: %s\n", e.what());
        return 1;
    }
}
