// The cost of putting a programme on air: the daemon binary plays a looped
// playlist of generated MP3 and FLAC tracks to a local sink server at time
// multiplier 60 with 1, 2, 4, 8 and 16 MP3 endpoints, until each endpoint has
// streamed the programme's length. Prints the daemon's CPU seconds per hour
// of programme, its threads' waits (voluntary context switches) per
// programme minute and its peak resident size, next to the libraries alone (LAME encoding the same PCM
// once per endpoint plus decoding the tracks) and to ffmpeg decoding the
// playlist into as many MP3 outputs. Then AAC endpoints: one each of
// 128 kbit/s AAC-LC, 64 kbit/s HE-AAC and 32 kbit/s HE-AAC v2, then two and
// four of them mixed, next to bare libfdk-aac encodes of the same PCM.
// Goals: within 1.05x of the bare codec for MP3 up to 8 endpoints and 1.10x
// at 16, no more than ffmpeg; 1.05x for AAC-LC and 1.10x with HE-AAC; under
// 40 MB with 4 endpoints.
// usage: bench_onair [minutes of programme, default 60] [aac: AAC runs only |
//        mp3: MP3 runs only] [MP3 endpoint counts, default 1,2,4,8,16]

#include "bench/benchStation.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>
#include <vector>

namespace
{

constexpr int multiplier = 60;
constexpr int tracks = 4;

struct result
{
    double cpu = 0;
    double rss = 0;
    double wall = 0;
    std::uint64_t switches = 0;
    bool complete = false;
};

result onAir(const testSupport::tempDir& dir, const benchStation::playlist& list,
             const std::vector<benchStation::endpointSpec>& specs, double programmeSeconds)
{
    benchStation::sinkServer sink;
    const auto start = std::chrono::steady_clock::now();
    benchStation::daemonRun daemon(dir, list, sink.port(), specs, multiplier);
    const int endpoints = static_cast<int>(specs.size());
    double expected = 0;
    for (const auto& e : specs)
    {
        expected += programmeSeconds * (e.bytesPerSecond > 0 ? e.bytesPerSecond : e.bitrate / 8.0);
    }
    // The multiplier is a ceiling: a daemon whose encoders cannot keep that
    // pace streams slower. It is given up on only when it stops streaming.
    constexpr auto stallLimit = std::chrono::seconds(60);
    result r;
    std::uint64_t lastStreamed = 0;
    auto lastProgress = start;
    while (daemon.running())
    {
        const std::uint64_t streamed = sink.streamed();
        const auto now = std::chrono::steady_clock::now();
        if (double(streamed) >= expected)
        {
            r.complete = true;
            break;
        }
        if (streamed != lastStreamed)
        {
            lastStreamed = streamed;
            lastProgress = now;
        }
        else if (now - lastProgress > stallLimit)
        {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    r.cpu = daemon.cpuSeconds();
    r.rss = daemon.peakRssMegabytes();
    r.switches = daemon.contextSwitches();
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!r.complete)
    {
        std::fprintf(stderr, "%d endpoint(s): only %.1f of %.1f MB streamed; see %s\n", endpoints,
                     double(sink.streamed()) / 1e6, expected / 1e6, daemon.logFile().c_str());
    }
    daemon.stop();
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    // Progress shows as it comes when the output goes to a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try
    {
        const double minutes = argc > 1 ? std::stod(argv[1]) : 60.0;
        if (!(minutes > 0.0))
        {
            throw std::runtime_error("minutes must be positive");
        }
        testSupport::tempDir dir;
        const double trackMinutes = std::min(5.0, minutes / tracks);
        std::printf("generating %d tracks of %.1f minutes (MP3 and FLAC, 44.1 kHz stereo)...\n", tracks,
                    trackMinutes);
        const benchStation::playlist list = benchStation::makePlaylist(dir, tracks, trackMinutes);
        const double programmeSeconds = minutes * 60.0;
        const double perHour = 3600.0 / list.seconds;
        const double decode = benchStation::bareDecodeSeconds(list) * perHour;
        std::printf("programme: %.0f s, MP3 endpoints at %d kbit/s 44.1 kHz stereo, time multiplier %d\n",
                    programmeSeconds, benchStation::bitrate / 1000, multiplier);
        std::printf("bare decode of the playlist: %.2f CPU s per hour\n", decode);
        bool withinGoal = true;
        // "aac" as the second argument leaves the MP3 runs out.
        const bool mp3Runs = !(argc > 2 && std::string(argv[2]) == "aac");
        const bool aacRuns = !(argc > 2 && std::string(argv[2]) == "mp3");
        std::vector<int> counts;
        for (std::string list = argc > 3 ? argv[3] : "1,2,4,8,16"; !list.empty();)
        {
            const std::size_t comma = list.find(',');
            counts.push_back(std::max(1, std::stoi(list.substr(0, comma))));
            list = comma == std::string::npos ? "" : list.substr(comma + 1);
        }
        for (int endpoints : counts)
        {
            if (!mp3Runs)
            {
                break;
            }
            const double lame = benchStation::bareLameSeconds(endpoints, list.audio) * perHour;
            const double ffmpeg = benchStation::ffmpegSeconds(list, endpoints) * perHour;
            const result r = onAir(dir, list, std::vector<benchStation::endpointSpec>(std::size_t(endpoints)),
                                   programmeSeconds);
            const double daemonPerHour = r.cpu * 3600.0 / programmeSeconds;
            const double ratio = daemonPerHour / (lame + decode);
            const double goal = endpoints <= 8 ? 1.05 : 1.10;
            std::printf(
                "%d endpoint(s): bare LAME %.2f + decode %.2f = %.2f; ffmpeg %.2f; daemon %.2f CPU s per "
                "hour of programme (%.3fx, goal %.2fx; %.3fx of ffmpeg); %.0f waits per "
                "programme minute; peak RSS %.1f MB; wall %.1f s\n",
                endpoints, lame, decode, lame + decode, ffmpeg, daemonPerHour, ratio, goal,
                ffmpeg > 0 ? daemonPerHour / ffmpeg : 0.0, double(r.switches) * 60.0 / programmeSeconds,
                r.rss, r.wall);
            withinGoal = withinGoal && r.complete && ratio <= goal &&
                         (ffmpeg < 0 || daemonPerHour <= ffmpeg) && (endpoints != 4 || r.rss < 40.0);
        }
        // One endpoint of each profile the bitrate chooses, then mixes.
        const benchStation::endpointSpec lc{"aacp", 128000};
        const benchStation::endpointSpec he{"aacp", 64000};
        const benchStation::endpointSpec heV2{"aacp", 32000};
        const std::vector<std::vector<benchStation::endpointSpec>> aacMixes = {
            {lc}, {he}, {heV2}, {lc, he}, {lc, he, heV2, lc}};
        for (const auto& run : aacRuns ? aacMixes : decltype(aacMixes){})
        {
            std::vector<benchStation::endpointSpec> specs = run;
            const int endpoints = static_cast<int>(specs.size());
            std::vector<int> rates;
            std::string names;
            for (const auto& e : specs)
            {
                rates.push_back(e.bitrate);
                names += (names.empty() ? "" : "+") + std::to_string(e.bitrate / 1000) + "k";
            }
            std::vector<double> made;
            const double aac = benchStation::bareAacSeconds(rates, list.audio, &made) * perHour;
            // The programme is measured by the bytes the endpoints really make.
            for (std::size_t i = 0; i < specs.size(); ++i)
            {
                specs[i].bytesPerSecond = made[i];
            }
            const result r = onAir(dir, list, specs, programmeSeconds);
            const double daemonPerHour = r.cpu * 3600.0 / programmeSeconds;
            const double ratio = daemonPerHour / (aac + decode);
            const bool lcOnly =
                std::all_of(specs.begin(), specs.end(),
                            [](const benchStation::endpointSpec& e) { return e.bitrate > 80000; });
            const double goal = lcOnly ? 1.05 : 1.10;
            std::printf(
                "%d AAC endpoint(s) (%s): bare libfdk-aac %.2f + decode %.2f = %.2f; daemon %.2f CPU s per "
                "hour of programme (%.3fx, goal %.2fx); %.0f waits per programme minute; peak RSS "
                "%.1f MB; wall %.1f s\n",
                endpoints, names.c_str(), aac, decode, aac + decode, daemonPerHour, ratio, goal,
                double(r.switches) * 60.0 / programmeSeconds, r.rss, r.wall);
            withinGoal = withinGoal && r.complete && ratio <= goal && (endpoints != 4 || r.rss < 40.0);
        }
        std::printf(withinGoal ? "within the goals\n" : "OVER a goal\n");
        return 0;
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "onair: %s\n", e.what());
        return 1;
    }
}
