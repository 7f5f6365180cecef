#pragma once
// What the benchmarks share about audio: the generated programme, the
// libraries decoding alone, and CPU time.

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

} // namespace benchAudio
