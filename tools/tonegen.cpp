// tonegen <out.wav> <seconds> <frequency>...: writes a 16-bit stereo WAVE
// file at 44100 Hz holding the chord of the given frequencies (Hz), faded in
// and out, so that a demo playlist has something pleasant to play.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace
{

constexpr int sampleRate = 44100;
constexpr int channels = 2;

// Writes the lowest bytes of value, least significant first, whatever the host's byte order: 44100
// in 4 bytes is 44 AC 00 00.
void putLE(std::ofstream& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
    {
        out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
    {
        std::fprintf(stderr, "usage: tonegen <out.wav> <seconds> <frequency>...\n");
        return 2;
    }
    const double seconds = std::atof(argv[2]);
    std::vector<double> frequencies;
    for (int i = 3; i < argc; ++i)
    {
        frequencies.push_back(std::atof(argv[i]));
    }
    // atof gives 0 for text that is not a number, so such a length is refused here too. The upper
    // limit keeps the sizes within 32 bits: 3600 s make 635040000 data bytes.
    if (seconds <= 0 || seconds > 3600)
    {
        std::fprintf(stderr, "tonegen: seconds must lie in (0, 3600]\n");
        return 2;
    }
    const auto frames = static_cast<std::uint32_t>(seconds * sampleRate);
    const std::uint32_t dataBytes = frames * channels * 2;
    std::ofstream out(argv[1], std::ios::binary);
    if (!out)
    {
        std::fprintf(stderr, "tonegen: cannot write %s\n", argv[1]);
        return 1;
    }
    out.write("RIFF", 4);
    putLE(out, 36 + dataBytes, 4);
    out.write("WAVEfmt ", 8);
    putLE(out, 16, 4);
    putLE(out, 1, 2);
    putLE(out, channels, 2);
    putLE(out, sampleRate, 4);
    putLE(out, sampleRate * channels * 2, 4);
    putLE(out, channels * 2, 2);
    putLE(out, 16, 2);
    out.write("data", 4);
    putLE(out, dataBytes, 4);

    const double fade = 0.05 * sampleRate;
    // Shares the peak among the tones so that their sum stays within 12000 and fits 16 bits: three
    // tones get 4000 each.
    const double scale = 12000.0 / static_cast<double>(frequencies.size());
    for (std::uint32_t i = 0; i < frames; ++i)
    {
        const double t = static_cast<double>(i) / sampleRate;
        double value = 0;
        for (double f : frequencies)
        {
            value += std::sin(2.0 * M_PI * f * t);
        }
        // Ramps over 2205 frames (0.05 s) at both ends to avoid clicks: frame 0 is silent, frame
        // 441 has a gain of 0.2 and the last frame 1/2205. The smallest term wins, so a file under
        // 0.1 s never reaches full level.
        const double edge = std::min({1.0, i / fade, (frames - i) / fade});
        const auto sample = static_cast<std::int16_t>(std::lround(value * scale * edge));
        // Both channels get the same sample, interleaved.
        for (int c = 0; c < channels; ++c)
        {
            putLE(out, static_cast<std::uint16_t>(sample), 2);
        }
    }
    return out ? 0 : 1;
}
