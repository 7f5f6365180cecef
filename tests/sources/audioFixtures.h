#pragma once
// Test audio: PCM generated here, encoded with the real encoders (LAME,
// libFLAC, libvorbisenc) or wrapped in RIFF WAVE by hand.

#include <cstdint>
#include <string>
#include <vector>

namespace audioFixtures
{

struct pcm
{
    int sampleRate = 44100;
    int channels = 2;
    std::vector<int16_t> samples; // interleaved

    std::size_t frames() const
    {
        return channels == 0 ? 0 : samples.size() / static_cast<std::size_t>(channels);
    }
};

// A sine of the given frequency and peak level in every channel.
pcm sine(int sampleRate, int channels, std::size_t frames, double frequency, double peak = 12000.0);
// Deterministic white noise.
pcm noise(int sampleRate, int channels, std::size_t frames, uint32_t seed, int peak = 8000);

// Little-endian byte helpers for hand-made files.
void putLe16(std::string& out, uint32_t value);
void putLe32(std::string& out, uint32_t value);
std::string chunk(const std::string& id, const std::string& body);
std::string fmtBody(uint16_t formatTag, uint16_t channels, uint32_t sampleRate, uint16_t bits);
std::string pcmBytes(const pcm& audio);
// "RIFF" + size + "WAVE" + the chunks as given.
std::string riff(const std::string& chunks);
// A plain 16-bit PCM WAVE file.
std::string wavFile(const pcm& audio);

struct mp3Options
{
    int bitRateKbps = 128;
    bool infoTag = true;
};
// MPEG audio Layer III through LAME at the PCM's own rate (MPEG-1, 2 or 2.5
// follows from the rate), constant bit rate.
std::string encodeMp3(const pcm& audio, const mp3Options& options = {});

struct flacOptions
{
    unsigned bitsPerSample = 16;
    // Leave STREAMINFO's total sample count at 0 (a stream encoder that
    // cannot seek back).
    bool unknownTotal = false;
    std::vector<std::string> comments;
    bool picture = false;
};
// FLAC through libFLAC's stream encoder; samples are scaled up for more than
// 16 bits per sample.
std::string encodeFlac(const pcm& audio, const flacOptions& options = {});

// Ogg Vorbis through libvorbisenc; comments as "KEY=value". An empty list
// still writes the comment header (it must exist) with no entries.
std::string encodeOgg(const pcm& audio, const std::vector<std::string>& comments = {}, int serial = 1);

struct aacOptions
{
    int audioObjectType = 2; // 2 AAC-LC, 5 HE-AAC, 29 HE-AAC v2
    int bitRate = 96000;
    bool crc = false;
};
// An ADTS stream through libfdk-aac's encoder.
std::string encodeAdts(const pcm& audio, const aacOptions& options = {});

// The frequency of the first channel's sine from its zero crossings.
double firstChannelFrequency(const std::vector<int16_t>& samples, int channels, int sampleRate);

} // namespace audioFixtures
