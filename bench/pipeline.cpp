// pipeline [minutes] [repeats]: CPU time of the PCM plumbing against bare
// decoding.
//
// Generates a 44.1 kHz stereo programme (10 minutes unless told), encodes it
// as MP3 (LAME) and FLAC (libFLAC), and decodes each file three ways:
//   library   libmpg123 or libFLAC alone, the decoded PCM thrown away;
//   decoder   our decoder through the factory, blocks handed to a no-op;
//   pipeline  our decoder into the file DSP chain (an active gain stage) and
//             decodedData, crossfading on, with readers at 22.05 kHz mono and
//             48 kHz stereo that consume every block at once.
// Each is run `repeats` times (3 unless told), in turns, and the least CPU
// time counts: other work on the machine only ever adds to a run.
// It prints CPU seconds per hour of audio for each and the plumbing's share:
// (pipeline - decoder) / decoder, the goal being under 30%; and, for
// reference, the pipeline against the library alone.

#include "bench/benchAudio.h"
#include "config/access/config.h"
#include "metadata/model/metadata.h"
#include "sources/decoders/abstractDecoder.h"
#include "sources/pcm/decodedData.h"
#include "sources/pcm/dspChains.h"
#include "sources/pcm/pcmCallbacks.h"
#include "tests/sources/audioFixtures.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

double measure(const std::function<void()>& work)
{
    const double start = benchAudio::processCpuSeconds();
    work();
    return benchAudio::processCpuSeconds() - start;
}

// The least CPU time of each piece of work over `repeats` rounds, the pieces
// taking turns within a round so that a busy spell hits them all alike.
std::vector<double> leastOf(int repeats, const std::vector<std::function<void()>>& work)
{
    std::vector<double> least(work.size(), 0.0);
    for (int round = 0; round < repeats; ++round)
    {
        for (std::size_t i = 0; i < work.size(); ++i)
        {
            const double cpu = measure(work[i]);
            least[i] = round == 0 ? cpu : std::min(least[i], cpu);
        }
    }
    return least;
}

void discardBlock(int, int, const int16_t*, int) {}

// Decodes the file through the factory's decoder into the callback; after
// every call the two readers, when given, consume what they hold.
void throughDecoder(const std::string& path, const std::string& type, pcmCallback_t callback,
                    decodedData* data = nullptr, const void* const* readers = nullptr)
{
    decoderFactory factory;
    std::unique_ptr<abstractDecoder> decoder = factory.make(type);
    if (!decoder)
    {
        throw std::runtime_error("no decoder for " + type);
    }
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
    {
        throw std::runtime_error("cannot open " + path);
    }
    metadata tags;
    decoder->getFileInfo(file, path, tags, callback);
    const bool owns = decoder->ownsFile();
    while (decoder->diskDecode())
    {
        if (data != nullptr)
        {
            for (int r = 0; r < 2; ++r)
            {
                data->encoderDataConsumed(readers[r], data->encoderDataAvailable(readers[r]));
            }
        }
    }
    decoder.reset();
    if (!owns)
    {
        std::fclose(file);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Progress shows as it comes when the output goes to a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try
    {
        const benchAudio::minutesAndRepeats given =
            benchAudio::minutesAndRepeatsArguments(argc, argv, 10.0, 3);
        const double minutes = given.minutes;
        const int repeats = given.repeats;
        const std::filesystem::path dir = std::filesystem::temp_directory_path() / "mirolane-bench-pipeline";
        std::filesystem::create_directories(dir);
        std::printf("generating %.1f minutes of 44.1 kHz stereo and encoding it...\n", minutes);
        const audioFixtures::pcm audio = benchAudio::programme(minutes);
        const std::string mp3 = (dir / "programme.mp3").string();
        const std::string flac = (dir / "programme.flac").string();
        benchAudio::writeFile(mp3, audioFixtures::encodeMp3(audio));
        benchAudio::writeFile(flac, audioFixtures::encodeFlac(audio));
        const double audioSeconds = minutes * 60.0;

        gConfig.setOption({{"defaultreplaygain", "-3"}});
        decodedData data;
        dspChains chains;
        chains.addGainStages();
        chains.fileReplayGain(false, 0.0);
        data.setCrossfadeEnabled(true);
        theDecodedData.set(&data);
        theDspChains.set(&chains);
        const int mono = 0;
        const int stereo = 0;
        const void* readers[2] = {&mono, &stereo};
        data.registerEncoder(&mono, 22050, 1);
        data.registerEncoder(&stereo, 48000, 2);

        struct fileCase
        {
            const char* name;
            const std::string& path;
            const char* type;
            void (*bare)(const std::string&, audioFixtures::pcm*);
        };
        const fileCase files[] = {{"MP3", mp3, "mp3", benchAudio::bareMpg123},
                                  {"FLAC", flac, "flac", benchAudio::bareFlac}};
        bool withinGoal = true;
        for (const fileCase& f : files)
        {
            const std::vector<double> cpu =
                leastOf(repeats, {[&] { f.bare(f.path, nullptr); },
                                  [&] { throughDecoder(f.path, f.type, discardBlock); },
                                  [&] { throughDecoder(f.path, f.type, filePcmCallback, &data, readers); }});
            const double library = cpu[0];
            const double decoder = cpu[1];
            const double pipeline = cpu[2];
            const double share = (pipeline - decoder) / decoder;
            std::printf("%s (%s), least of %d runs:\n", f.name, f.type, repeats);
            benchAudio::reportPerHour("library", library, audioSeconds);
            benchAudio::reportPerHour("decoder", decoder, audioSeconds);
            benchAudio::reportPerHour("pipeline", pipeline, audioSeconds);
            std::printf("  plumbing adds %.1f%% on top of the bare decode (goal: under 30%%)\n",
                        share * 100.0);
            std::printf("  the pipeline takes %.2fx the library alone\n", pipeline / library);
            withinGoal = withinGoal && share < 0.30;
        }

        data.unregisterEncoder(&mono);
        data.unregisterEncoder(&stereo);
        theDecodedData.set(nullptr);
        theDspChains.set(nullptr);
        std::filesystem::remove_all(dir);
        std::printf(withinGoal ? "within the goal\n" : "OVER the goal\n");
        return 0;
    }
    catch (const std::exception& e)
    {
        std::cerr << "pipeline: " << e.what() << "\n";
        return 1;
    }
}
