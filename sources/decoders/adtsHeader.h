#pragma once

#include <cstddef>
#include <optional>

// The fields of an ADTS frame header that the AAC decoder uses.
struct adtsHeader
{
    static constexpr std::size_t size = 7;

    bool protectionAbsent = true;
    int profile = 0;
    int samplingFrequencyIndex = 0;
    int sampleRate = 0;
    int channelConfiguration = 0;
    int channels = 0;
    int frameLength = 0;

    int audioObjectType() const { return profile + 1; }
    // Bytes before the raw data: the header and, when present, its CRC.
    std::size_t rawDataOffset() const { return protectionAbsent ? size : size + 2; }
};

// Parses the first seven bytes of a frame; empty when they are not a usable
// header (no 0xFFF sync, layer not 0, a sampling index above 12, a frame
// shorter than its own header).
std::optional<adtsHeader> parseAdtsHeader(const unsigned char* bytes);

// Where the next possible header starts after the first byte: the offset of
// the next 0xFFF sync in the bytes, or count when there is none.
std::size_t nextAdtsSync(const unsigned char* bytes, std::size_t count);
