// gain [minutes] [repeats]: CPU time of the replay-gain analysis against
// decoding alone and against metaflac --add-replay-gain.
//
// Generates a 44.1 kHz stereo programme (60 minutes unless told) and
// encodes it as FLAC (libFLAC), then measures on that one file:
//   library   libFLAC decoding alone, the PCM thrown away;
//   decoder   our FLAC decoder through the factory, blocks handed to a no-op;
//   analysis  the calculator's measurement: our decoder into the gain
//             analysis (no pause between decode steps);
//   metaflac  metaflac --add-replay-gain on a copy of the file (its user +
//             system CPU as a child process).
// Each is run `repeats` times (2 unless told), in turns, and the least CPU
// time counts. It prints CPU seconds per hour of audio and the analysis's
// share on top of the decode, (analysis - decoder) / decoder, the goal
// being under 25%.

#include "bench/benchAudio.h"
#include "control/gain/gainFileAnalysis.h"
#include "metadata/model/metadata.h"
#include "sources/decoders/abstractDecoder.h"
#include "tests/sources/audioFixtures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace
{

double childCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6 + double(usage.ru_stime.tv_sec) +
           double(usage.ru_stime.tv_usec) / 1e6;
}

double measure(const std::function<void()>& work)
{
    const double start = benchAudio::processCpuSeconds() + childCpuSeconds();
    work();
    return benchAudio::processCpuSeconds() + childCpuSeconds() - start;
}

void discardBlock(int, int, const int16_t*, int) {}

void throughDecoder(const std::string& path)
{
    std::unique_ptr<abstractDecoder> decoder = decoderFactory().make("flac");
    FILE* file = std::fopen(path.c_str(), "rb");
    if (decoder == nullptr || file == nullptr)
    {
        throw std::runtime_error("cannot decode " + path);
    }
    metadata tags;
    decoder->getFileInfo(file, path, tags, discardBlock);
    const bool owns = decoder->ownsFile();
    while (decoder->diskDecode())
    {
    }
    decoder.reset();
    if (!owns)
    {
        std::fclose(file);
    }
}

void runMetaflac(const std::string& path, const std::string& copy)
{
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
    if (std::system(("metaflac --add-replay-gain '" + copy + "'").c_str()) != 0)
    {
        throw std::runtime_error("metaflac --add-replay-gain failed");
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try
    {
        const benchAudio::minutesAndRepeats given = benchAudio::minutesAndRepeatsArguments(argc, argv, 60.0, 2);
        const double minutes = given.minutes;
        const int repeats = given.repeats;
        const std::filesystem::path dir = std::filesystem::temp_directory_path() / "mirolane-bench-gain";
        std::filesystem::create_directories(dir);
        const std::string flac = (dir / "programme.flac").string();
        const std::string copy = (dir / "metaflac-copy.flac").string();
        std::printf("generating %.1f minutes of 44.1 kHz stereo and encoding it as FLAC...\n", minutes);
        {
            const audioFixtures::pcm audio = benchAudio::programme(minutes);
            benchAudio::writeFile(flac, audioFixtures::encodeFlac(audio));
        }
        const double audioSeconds = minutes * 60.0;

        float gain = 0.0f;
        const std::vector<std::function<void()>> work{
            [&] { benchAudio::bareFlac(flac, nullptr); },
            [&] { throughDecoder(flac); },
            [&] { gain = measureFileGain(flac, "flac", decoderFactory(), {false, false}).gain; },
            [&] { runMetaflac(flac, copy); },
        };
        std::vector<double> least(work.size(), 0.0);
        for (int round = 0; round < repeats; ++round)
        {
            for (std::size_t i = 0; i < work.size(); ++i)
            {
                const double cpu = measure(work[i]);
                least[i] = round == 0 ? cpu : std::min(least[i], cpu);
            }
        }
        const double share = (least[2] - least[1]) / least[1];
        std::printf("FLAC, %.1f minutes, least of %d runs:\n", minutes, repeats);
        benchAudio::reportPerHour("library", least[0], audioSeconds);
        benchAudio::reportPerHour("decoder", least[1], audioSeconds);
        benchAudio::reportPerHour("analysis", least[2], audioSeconds);
        benchAudio::reportPerHour("metaflac", least[3], audioSeconds);
        std::printf("  track gain %.2f dB\n", double(gain));
        std::printf("  the analysis adds %.1f%% on top of our decode (goal: under 25%%)\n", share * 100.0);
        std::printf("  decode + analysis takes %.2fx the CPU of metaflac --add-replay-gain\n", least[2] / least[3]);
        std::filesystem::remove_all(dir);
        return share < 0.25 ? 0 : 1;
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "bench_gain: %s\n", e.what());
        return 2;
    }
}
