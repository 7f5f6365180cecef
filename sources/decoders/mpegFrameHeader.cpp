/*
 * Skips to the first sync pattern in a buffer, splits the four header bytes into bit fields and
 * looks up bit rate and sample rate in tables. The first candidate decides: if its fields are
 * unusable, the search does not go on to a later one.
 */
#include "sources/decoders/mpegFrameHeader.h"

#include "sources/decoders/bitReader.h"

#include <cstdint>

namespace
{

// kbit/s by [version group][layer - 1][bit-rate index].
constexpr int bitRates[2][3][16] = {
    {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    },
    {
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    },
};

constexpr int sampleRates[3][3] = {
    {44100, 48000, 32000},
    {22050, 24000, 16000},
    {11025, 12000, 8000},
};

} // namespace

mpegFrameHeader scanMPEGFrames(const unsigned char* bytes, std::size_t count)
{
    mpegFrameHeader result;
    // The sync is 11 set bits, hence a full 0xFF and the top three bits of the next byte. Without
    // a match count drops to 1 and the length test below ends the search.
    while (count > 1 && !(bytes[0] == 0xFF && (bytes[1] & 0xE0) == 0xE0))
    {
        ++bytes;
        --count;
    }
    if (count < 4)
    {
        return result;
    }

    bitReader bits(bytes, count);
    uint16_t sync = 0;
    uint8_t versionA = 0, versionB = 0, layerBits = 0, protection = 0, bitRateIndex = 0, rateIndex = 0;
    uint8_t padding = 0, privateBit = 0, channelMode = 0, modeExtension = 0, copyright = 0, original = 0;
    uint8_t emphasis = 0;
    // The widths add up to 32 bits. Fields that go unused are still read, since each read starts
    // where the previous one ended.
    bits.read(11, sync);
    bits.read(1, versionA);
    bits.read(1, versionB);
    bits.read(2, layerBits);
    bits.read(1, protection);
    bits.read(4, bitRateIndex);
    bits.read(2, rateIndex);
    bits.read(1, padding);
    bits.read(1, privateBit);
    bits.read(2, channelMode);
    bits.read(2, modeExtension);
    bits.read(1, copyright);
    bits.read(1, original);
    bits.read(2, emphasis);

    // The stored value runs backwards: 3 is Layer I, 1 is Layer III, and the reserved 0 becomes 4.
    const int layer = 4 - layerBits;
    if (sync != 0x7FF || layer == 4 || bitRateIndex == 0 || bitRateIndex == 15 || rateIndex == 3)
    {
        return result;
    }
    int versionGroup = 0;
    int rateRow = 0;
    if (versionA == 1)
    {
        versionGroup = versionB == 1 ? 0 : 1;
        rateRow = versionB == 1 ? 0 : 1;
    }
    else if (versionB == 0 && layer == 3 && bitRateIndex <= 8)
    {
        versionGroup = 1;
        rateRow = 2;
    }
    else
    {
        return result;
    }

    result.channels = channelMode == 3 ? 1 : 2;
    // Bytes FF FB 90 00 give MPEG-1 Layer III with bit-rate index 9 and rate index 0: 128000 bit/s
    // at 44100 Hz, two channels.
    result.bitRate = 1000 * bitRates[versionGroup][layer - 1][bitRateIndex];
    result.sampleRate = sampleRates[rateRow][rateIndex];
    result.found = true;
    return result;
}
