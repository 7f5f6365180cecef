/*
 * Unpacks the fixed seven-byte ADTS header into numbers and finds the place to resume when those
 * bytes are no header. The two functions serve one loop: a failed parse is followed by a search
 * for the next sync, and the parse is tried again from there.
 */
#include "sources/decoders/adtsHeader.h"

#include "sources/decoders/bitReader.h"

#include <cstdint>

namespace
{

constexpr int sampleRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                 22050, 16000, 12000, 11025, 8000,  7350};

} // namespace

std::optional<adtsHeader> parseAdtsHeader(const unsigned char* bytes)
{
    // The widths read below add up to 56 bits, exactly the seven bytes, so the reader cannot run
    // out and throw.
    bitReader bits(bytes, adtsHeader::size);
    uint16_t sync = 0;
    uint8_t id = 0, layer = 0, protectionAbsent = 0, profile = 0, rateIndex = 0, privateBit = 0;
    uint8_t channelConfiguration = 0, original = 0, home = 0, identification = 0, blocks = 0;
    uint16_t frameLength = 0, fullness = 0;
    bits.read(12, sync);
    bits.read(1, id);
    bits.read(2, layer);
    bits.read(1, protectionAbsent);
    bits.read(2, profile);
    bits.read(4, rateIndex);
    bits.read(1, privateBit);
    bits.read(3, channelConfiguration);
    bits.read(1, original);
    bits.read(1, home);
    bits.read(2, identification);
    bits.read(13, frameLength);
    bits.read(11, fullness);
    bits.read(2, blocks);

    adtsHeader header;
    header.protectionAbsent = protectionAbsent == 1;
    // Needs protectionAbsent set first, since rawDataOffset is 7 or 9 by it. The index check
    // guards the table lookup below, and the length check keeps frameLength minus the offset from
    // going negative in callers.
    if (sync != 0xFFF || layer != 0 || rateIndex > 12 || frameLength < header.rawDataOffset())
    {
        return std::nullopt;
    }
    header.profile = profile;
    header.samplingFrequencyIndex = rateIndex;
    header.sampleRate = sampleRates[rateIndex];
    header.channelConfiguration = channelConfiguration;
    // Configuration 7 means eight channels; the others equal their channel count, and 0 stays 0.
    header.channels = channelConfiguration == 7 ? 8 : channelConfiguration;
    header.frameLength = frameLength;
    return header;
}

std::size_t nextAdtsSync(const unsigned char* bytes, std::size_t count)
{
    // Starting at 1 passes over the rejected position, so a caller that drops the result moves on:
    // 00 FF F1 gives 1.
    for (std::size_t i = 1; i + 1 < count; ++i)
    {
        if (bytes[i] == 0xFF && (bytes[i + 1] & 0xF0) == 0xF0)
        {
            return i;
        }
    }
    // A last 0xFF may begin a sync whose second byte has not arrived yet.
    return count > 1 && bytes[count - 1] == 0xFF ? count - 1 : count;
}
