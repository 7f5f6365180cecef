/*
 * Checks the ADTS header parser and the search for the next sync word on bytes built by hand. The
 * header builder packs the fields into 56 bits, so each case can spoil one field and leave the
 * others valid.
 */
#include "sources/decoders/adtsHeader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{

std::vector<unsigned char> header(unsigned sync, unsigned layer, unsigned protectionAbsent, unsigned profile,
                                  unsigned rateIndex, unsigned channelConfiguration, unsigned frameLength)
{
    // Values are not masked, so one too wide would spill into its neighbour. The bits not set here
    // stay 0, and the buffer fullness is all ones.
    const uint64_t bits = (uint64_t{sync} << 44) | (uint64_t{layer} << 41) |
                          (uint64_t{protectionAbsent} << 40) | (uint64_t{profile} << 38) |
                          (uint64_t{rateIndex} << 34) | (uint64_t{channelConfiguration} << 30) |
                          (uint64_t{frameLength} << 13) | (0x7FFu << 2);
    std::vector<unsigned char> bytes(7);
    for (int i = 0; i < 7; ++i)
    {
        // Highest byte first: the shifts run from 48 down to 0. The first case below starts FF F1.
        bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(bits >> (48 - 8 * i));
    }
    return bytes;
}

struct headerCase
{
    const char* what;
    std::vector<unsigned char> bytes;
    bool valid;
    int sampleRate;
    int channels;
    // 7 bytes of header, or 9 when the protection bit is 0 and a CRC follows.
    std::size_t rawOffset;
    // The profile field plus one: profile 1 gives 2.
    int objectType;
};

TEST(adtsHeader, acceptsOnlyUsableHeaders)
{
    // The last two rows sit just below the limits, 6 against 7 bytes and 8 against 9.
    const headerCase cases[] = {
        {"48 kHz stereo LC", header(0xFFF, 0, 1, 1, 3, 2, 400), true, 48000, 2, 7, 2},
        {"with CRC", header(0xFFF, 0, 0, 1, 4, 1, 300), true, 44100, 1, 9, 2},
        {"7350 Hz", header(0xFFF, 0, 1, 1, 12, 2, 100), true, 7350, 2, 7, 2},
        {"configuration 7 is eight channels", header(0xFFF, 0, 1, 1, 3, 7, 900), true, 48000, 8, 7, 2},
        {"main profile", header(0xFFF, 0, 1, 0, 3, 2, 900), true, 48000, 2, 7, 1},
        {"no sync", header(0xFFE, 0, 1, 1, 3, 2, 400), false, 0, 0, 0, 0},
        {"layer not 0", header(0xFFF, 1, 1, 1, 3, 2, 400), false, 0, 0, 0, 0},
        {"sampling index 13", header(0xFFF, 0, 1, 1, 13, 2, 400), false, 0, 0, 0, 0},
        {"sampling index 15", header(0xFFF, 0, 1, 1, 15, 2, 400), false, 0, 0, 0, 0},
        {"frame shorter than a header", header(0xFFF, 0, 1, 1, 3, 2, 6), false, 0, 0, 0, 0},
        {"frame shorter than header and CRC", header(0xFFF, 0, 0, 1, 3, 2, 8), false, 0, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        const auto parsed = parseAdtsHeader(c.bytes.data());
        ASSERT_EQ(parsed.has_value(), c.valid) << c.what;
        if (parsed)
        {
            EXPECT_EQ(parsed->sampleRate, c.sampleRate) << c.what;
            EXPECT_EQ(parsed->channels, c.channels) << c.what;
            EXPECT_EQ(parsed->rawDataOffset(), c.rawOffset) << c.what;
            EXPECT_EQ(parsed->audioObjectType(), c.objectType) << c.what;
        }
    }
}

TEST(adtsHeader, findsTheNextSync)
{
    // The search passes over byte 0, so a rejected sync is not found again. No match gives the
    // length, but a final 0xFF is reported because its second byte may still arrive.
    const std::vector<std::pair<std::vector<unsigned char>, std::size_t>> cases = {
        {{0xFF, 0xF1, 0x00, 0xFF, 0xF9}, 3},
        {{0x00, 0x01, 0x02}, 3},
        {{0x00, 0x01, 0xFF}, 2},
        {{0xFF, 0xF1}, 2},
        {{0xFF}, 1},
    };
    for (const auto& [bytes, expected] : cases)
    {
        EXPECT_EQ(nextAdtsSync(bytes.data(), bytes.size()), expected);
    }
}

} // namespace
