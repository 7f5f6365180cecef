// The track gain measured from real FLAC, Ogg Vorbis and MP3 files against
// Debian's own replay-gain tools on the same files: metaflac
// --add-replay-gain, vorbisgain and mp3gain.
// Where a tool cannot serve as the reference:
// - vorbisgain refuses rates above 48 kHz, and MPEG audio has none;
// - metaflac takes 96 kHz but filters it with rows of its own, which differ
//   from the reference analysis's extension rows that the analyser carries
//   (their published figures are checked in the analyser's tests); here it
//   only bounds the result to half a decibel;
// - mp3gain's own decoder reads 8 kHz (MPEG 2.5) joint-stereo files
//   differently from libmpg123 and ffmpeg, so an 8 kHz MP3 is measured
//   against metaflac on ffmpeg's decode of the same file.
#include "control/gain/gainFileAnalysis.h"
#include "sources/decoders/abstractDecoder.h"
#include "tests/sources/audioFixtures.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace
{

using audioFixtures::pcm;

// A deterministic noise source.
class noiseSource
{
public:
    explicit noiseSource(std::uint32_t seed) : m_state(seed) {}
    // Uniform in [-1, 1).
    double next()
    {
        m_state = m_state * 1664525u + 1013904223u;
        return static_cast<double>(m_state >> 8) / 8388608.0 - 1.0;
    }

private:
    std::uint32_t m_state;
};

std::int16_t clip(double value)
{
    return static_cast<std::int16_t>(std::lround(std::clamp(value, -32768.0, 32767.0)));
}

// Pink noise (white noise through a -3 dB/octave filter), its own noise per
// channel.
pcm pinkNoise(int rate, int channels, double seconds)
{
    pcm audio{rate, channels, {}};
    const auto frames = static_cast<std::size_t>(rate * seconds);
    std::vector<noiseSource> sources;
    std::vector<std::array<double, 7>> state(static_cast<std::size_t>(channels));
    for (int c = 0; c < channels; ++c)
    {
        sources.emplace_back(0x1234u + static_cast<std::uint32_t>(c) * 7919u);
    }
    for (std::size_t i = 0; i < frames; ++i)
    {
        for (int c = 0; c < channels; ++c)
        {
            auto& b = state[static_cast<std::size_t>(c)];
            const double white = sources[static_cast<std::size_t>(c)].next();
            b[0] = 0.99886 * b[0] + white * 0.0555179;
            b[1] = 0.99332 * b[1] + white * 0.0750759;
            b[2] = 0.96900 * b[2] + white * 0.1538520;
            b[3] = 0.86650 * b[3] + white * 0.3104856;
            b[4] = 0.55000 * b[4] + white * 0.5329522;
            b[5] = -0.7616 * b[5] - white * 0.0168980;
            const double pink = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + white * 0.5362;
            b[6] = white * 0.115926;
            audio.samples.push_back(clip(pink * 2500.0));
        }
    }
    return audio;
}

pcm sineWave(int rate, int channels, double seconds)
{
    return audioFixtures::sine(rate, channels, static_cast<std::size_t>(rate * seconds), 1000.0, 12000.0);
}

// Notes of a few harmonics with attack and decay, varying in pitch and level,
// with a little noise, between stretches of digital silence.
pcm musicLike(int rate, int channels, double seconds)
{
    pcm audio{rate, channels, {}};
    const auto silence = static_cast<std::size_t>(rate * 1.5);
    const auto music = static_cast<std::size_t>(rate * seconds);
    audio.samples.assign(silence * static_cast<std::size_t>(channels), 0);
    noiseSource noise(99);
    const double notes[] = {220.0, 330.0, 262.0, 392.0, 196.0, 294.0, 247.0, 440.0};
    const double levels[] = {0.9, 0.5, 0.7, 1.0, 0.4, 0.8, 0.6, 0.95};
    const auto noteLength = static_cast<std::size_t>(rate * 0.4);
    for (std::size_t i = 0; i < music; ++i)
    {
        const std::size_t note = (i / noteLength) % 8;
        const double t = double(i % noteLength) / rate;
        const double envelope = std::min(1.0, t * 50.0) * std::exp(-t * 4.0) * levels[note];
        const double f = notes[note];
        double value = 0.0;
        for (int h = 1; h <= 4; ++h)
        {
            value += std::sin(2.0 * M_PI * f * h * double(i) / rate) / h;
        }
        value = value * envelope * 9000.0;
        for (int c = 0; c < channels; ++c)
        {
            audio.samples.push_back(clip(value * (c == 0 ? 1.0 : 0.8) + noise.next() * 150.0));
        }
    }
    audio.samples.insert(audio.samples.end(), silence * static_cast<std::size_t>(channels), 0);
    return audio;
}

struct commandResult
{
    int status = -1;
    std::string output;
};

commandResult run(const std::string& command)
{
    commandResult result;
    std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
    {
        return result;
    }
    char block[4096];
    std::size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, pipe)) > 0)
    {
        result.output.append(block, got);
    }
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string quoted(const std::string& path)
{
    return "'" + path + "'";
}

// The number after "REPLAYGAIN_TRACK_GAIN=" in the tool's listing.
bool trackGainTag(const std::string& listing, double& gain)
{
    const std::string key = "REPLAYGAIN_TRACK_GAIN=";
    const auto at = listing.find(key);
    if (at == std::string::npos)
    {
        return false;
    }
    gain = std::stod(listing.substr(at + key.size()));
    return true;
}

enum class tool
{
    metaflac,
    vorbisgain,
    mp3gain,
};

const char* toolName(tool t)
{
    return t == tool::metaflac ? "metaflac" : t == tool::vorbisgain ? "vorbisgain" : "mp3gain";
}

// Writes the file for the tool, asks the tool, and answers its gain; false
// when the tool refused the file.
bool referenceGain(tool t, const pcm& audio, const std::string& path, double& gain, std::string& detail)
{
    if (t == tool::metaflac)
    {
        testSupport::writeFile(path, audioFixtures::encodeFlac(audio));
        const std::string copy = path + ".tagged.flac";
        run("cp " + quoted(path) + " " + quoted(copy));
        const commandResult added = run("metaflac --add-replay-gain " + quoted(copy));
        const commandResult shown = run("metaflac --show-tag=REPLAYGAIN_TRACK_GAIN " + quoted(copy));
        detail = added.output + shown.output;
        return added.status == 0 && trackGainTag(shown.output, gain);
    }
    if (t == tool::vorbisgain)
    {
        testSupport::writeFile(path, audioFixtures::encodeOgg(audio));
        const std::string copy = path + ".tagged.ogg";
        run("cp " + quoted(path) + " " + quoted(copy));
        const commandResult added = run("vorbisgain -q " + quoted(copy));
        const commandResult shown = run("vorbiscomment -l " + quoted(copy));
        detail = added.output + shown.output;
        return added.status == 0 && trackGainTag(shown.output, gain);
    }
    audioFixtures::mp3Options options;
    options.bitRateKbps = audio.sampleRate <= 12000 ? 32 : 128;
    testSupport::writeFile(path, audioFixtures::encodeMp3(audio, options));
    if (audio.sampleRate < 16000)
    {
        const std::string decoded = path + ".decoded.flac";
        const commandResult converted =
            run("ffmpeg -v error -y -i " + quoted(path) + " -c:a flac " + quoted(decoded));
        const commandResult added = run("metaflac --add-replay-gain " + quoted(decoded));
        const commandResult shown = run("metaflac --show-tag=REPLAYGAIN_TRACK_GAIN " + quoted(decoded));
        detail = converted.output + added.output + shown.output;
        return converted.status == 0 && added.status == 0 && trackGainTag(shown.output, gain);
    }
    // Tab-separated: file, MP3 gain, dB gain, ...; -s s leaves the file alone.
    const commandResult listed = run("mp3gain -q -o -s s " + quoted(path));
    detail = listed.output;
    std::istringstream lines(listed.output);
    std::string line;
    while (std::getline(lines, line))
    {
        if (line.rfind(path + "\t", 0) == 0)
        {
            std::istringstream fields(line.substr(path.size() + 1));
            double mp3Steps = 0.0;
            fields >> mp3Steps >> gain;
            return listed.status == 0 && static_cast<bool>(fields);
        }
    }
    return false;
}

const char* extensionFor(tool t)
{
    return t == tool::metaflac ? "flac" : t == tool::vorbisgain ? "ogg" : "mp3";
}

struct signalCase
{
    const char* name;
    pcm (*make)(int, int, double);
    int rate;
    int channels;
};

const signalCase signalCases[] = {
    {"pink noise", &pinkNoise, 44100, 2},
    {"pink noise", &pinkNoise, 48000, 2},
    {"sine", &sineWave, 44100, 2},
    {"sine", &sineWave, 48000, 2},
    {"music", &musicLike, 44100, 2},
    {"music", &musicLike, 48000, 2},
    {"pink noise", &pinkNoise, 8000, 2},
    {"music", &musicLike, 8000, 2},
    {"pink noise", &pinkNoise, 96000, 2},
    {"music", &musicLike, 96000, 2},
    {"pink noise mono", &pinkNoise, 44100, 1},
    {"music mono", &musicLike, 48000, 1},
};

// The rates the tools (or the format) cannot take.
bool toolTakes(tool t, int rate)
{
    return t == tool::metaflac || rate <= 48000;
}

TEST(GainAgainstReferenceTools, TrackGainWithinATenthOfADecibel)
{
    testSupport::tempDir dir;
    int n = 0;
    for (const tool t : {tool::metaflac, tool::vorbisgain, tool::mp3gain})
    {
        for (const signalCase& c : signalCases)
        {
            const std::string label = std::string(toolName(t)) + " " + c.name + " " + std::to_string(c.rate) +
                                      " Hz, " + std::to_string(c.channels) + " ch";
            const pcm audio = c.make(c.rate, c.channels, 8.0);
            const std::string path = dir.file("case" + std::to_string(++n) + "." + extensionFor(t));
            if (!toolTakes(t, c.rate))
            {
                if (t == tool::vorbisgain)
                {
                    // It must say so rather than answer a figure.
                    double refused = 0.0;
                    std::string detail;
                    EXPECT_FALSE(referenceGain(t, audio, path, refused, detail)) << label;
                }
                continue;
            }
            double reference = 0.0;
            std::string detail;
            ASSERT_TRUE(referenceGain(t, audio, path, reference, detail)) << label << "\n" << detail;
            const gainMeasurement ours =
                measureFileGain(path, extensionFor(t), decoderFactory(), {false, false});
            EXPECT_EQ(ours.sampleRate, c.rate) << label;
            EXPECT_NEAR(ours.gain, reference, c.rate > 48000 ? 0.5 : 0.1) << label;
        }
    }
}

} // namespace
