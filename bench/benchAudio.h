#pragma once
// What the benchmarks share about audio: the generated programme, the
// libraries decoding alone, CPU time, the command line and the figures.

#include "tests/sources/audioFixtures.h"

#include <string>

namespace benchAudio
{

// Music-like material, 44.1 kHz stereo: a few drifting tones over soft
// noise, so that the encoders have something to do on every frame. The
// seed varies the material.
audioFixtures::pcm programme(double minutes, unsigned seed = 7);

void writeFile(const std::string& path, const std::string& bytes);

// libmpg123 or libFLAC decoding a file alone, the PCM thrown away unless
// `keep` is given, which then receives it.
void bareMpg123(const std::string& path, audioFixtures::pcm* keep = nullptr);
void bareFlac(const std::string& path, audioFixtures::pcm* keep = nullptr);
// The bare decode of a file by its extension (".mp3" or ".flac").
void bareDecode(const std::string& path, audioFixtures::pcm* keep = nullptr);

// User + system CPU seconds of this process so far (every thread).
double processCpuSeconds();

// The benchmarks' command lines. The first argument as whole seconds
// (`fallback` when absent); "seconds must be positive" when it is not.
int secondsArgument(int argc, char** argv, int fallback);
// The first argument as minutes, the second as repeats; "minutes and
// repeats must be positive" when either is not.
struct minutesAndRepeats
{
    double minutes = 0;
    int repeats = 0;
};
minutesAndRepeats minutesAndRepeatsArguments(int argc, char** argv, double minutes, int repeats);

// One line of a cost table: `cpu` seconds spent on `audioSeconds` of audio,
// as CPU seconds per hour of audio.
void reportPerHour(const char* what, double cpu, double audioSeconds);

} // namespace benchAudio
