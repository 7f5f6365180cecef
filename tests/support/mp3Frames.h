#pragma once
// Reads MPEG audio Layer III frame headers out of a byte stream, for tests
// that check what an encoder or a streaming server delivered.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testSupport
{

struct mp3FrameHeader
{
    int version = 0; // 1 MPEG-1, 2 MPEG-2, 25 MPEG-2.5
    int bitrate = 0; // bits per second
    int samplerate = 0;
    int channels = 0;
    std::size_t length = 0; // bytes, header included
};

// The header at data[0..3], or nothing when those bytes are not one.
inline std::optional<mp3FrameHeader> parseMp3Header(const unsigned char* data, std::size_t size)
{
    if (size < 4 || data[0] != 0xFF || (data[1] & 0xE0) != 0xE0)
    {
        return std::nullopt;
    }
    const int versionBits = (data[1] >> 3) & 3;
    const int layerBits = (data[1] >> 1) & 3;
    const int bitrateIndex = data[2] >> 4;
    const int rateIndex = (data[2] >> 2) & 3;
    const int padding = (data[2] >> 1) & 1;
    const int channelMode = data[3] >> 6;
    if (versionBits == 1 || layerBits != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
    {
        return std::nullopt;
    }
    static constexpr int mpeg1Rates[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static constexpr int mpeg2Rates[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static constexpr int baseRates[] = {44100, 48000, 32000};
    mp3FrameHeader h;
    h.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
    h.bitrate = (h.version == 1 ? mpeg1Rates[bitrateIndex] : mpeg2Rates[bitrateIndex]) * 1000;
    h.samplerate = baseRates[rateIndex] / (h.version == 1 ? 1 : h.version == 2 ? 2 : 4);
    h.channels = channelMode == 3 ? 1 : 2;
    const int factor = h.version == 1 ? 144 : 72;
    h.length = static_cast<std::size_t>(factor * h.bitrate / h.samplerate + padding);
    return h;
}

struct mp3Scan
{
    std::vector<mp3FrameHeader> frames;
    // Bytes before the first frame (a listener may join mid-frame).
    std::size_t skipped = 0;
    // Whether every frame after the first is followed by another header or
    // by the end of the data (the last one may be cut short).
    bool contiguous = true;
};

// Finds the first run of frames that starts a chain of at least three and
// follows it to the end of the data.
inline mp3Scan scanMp3(const std::string& bytes)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    mp3Scan scan;
    for (std::size_t start = 0; start + 4 <= size; ++start)
    {
        // Require three chained headers so a stray 0xFF byte is not taken.
        std::size_t pos = start;
        int chained = 0;
        while (chained < 3 && pos + 4 <= size)
        {
            const auto h = parseMp3Header(data + pos, size - pos);
            if (!h)
            {
                break;
            }
            pos += h->length;
            ++chained;
        }
        if (chained < 3 && pos + 4 <= size)
        {
            continue;
        }
        scan.skipped = start;
        pos = start;
        while (pos + 4 <= size)
        {
            const auto h = parseMp3Header(data + pos, size - pos);
            if (!h)
            {
                scan.contiguous = false;
                break;
            }
            scan.frames.push_back(*h);
            pos += h->length;
        }
        return scan;
    }
    scan.skipped = size;
    return scan;
}

} // namespace testSupport
