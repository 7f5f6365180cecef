/*
 * Builds four-byte MPEG frame headers bit by bit, runs them through scanMPEGFrames and checks
 * which give a sample rate, channel count and bit rate and which are refused. The same builder
 * supplies the inputs that have other bytes in front of the frame. A separate test takes two fixed
 * bytes apart with bitReader in uneven pieces and expects an exception once the bits are used up.
 */
#include "sources/decoders/bitReader.h"
#include "sources/decoders/mpegFrameHeader.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace
{

// A frame header from its fields, most significant bit first.
std::vector<unsigned char> header(unsigned version, unsigned layerBits, unsigned bitRateIndex,
                                  unsigned rateIndex, unsigned channelMode)
{
    // The top eleven bits are the sync pattern, and bit 16 set means that no checksum follows the
    // header. For header(3, 1, 9, 0, 0) the word is 0xFFFB9000, which gives the bytes FF FB 90 00.
    const uint32_t word = (0x7FFu << 21) | (version << 19) | (layerBits << 17) | (1u << 16) |
                          (bitRateIndex << 12) | (rateIndex << 10) | (channelMode << 6);
    return {static_cast<unsigned char>(word >> 24), static_cast<unsigned char>(word >> 16),
            static_cast<unsigned char>(word >> 8), static_cast<unsigned char>(word)};
}

struct headerCase
{
    const char* what;
    std::vector<unsigned char> bytes;
    bool found;
    int sampleRate;
    int channels;
    int bitRate;
};

constexpr unsigned mpeg1 = 3, mpeg2 = 2, mpeg25 = 0, reservedVersion = 1;
constexpr unsigned layer3 = 1, layer2 = 2, layer1 = 3, reservedLayer = 0;

TEST(mpegFrameHeader, readsTheFirstHeaderOnly)
{
    // FF 12 is no sync, because the top three bits of 0x12 are clear, so the scan has to go on to
    // the real frame.
    std::vector<unsigned char> junkFirst = {0x00, 0xFF, 0x12, 0x34};
    // With the frame's own FF FB 90 00 behind it, the lone FF makes a sync one byte early. Read
    // from there, FF FF FB 90 has bit-rate index 15, which is invalid, and the scan does not try
    // again at the next byte.
    std::vector<unsigned char> falseSyncFirst = {0x00, 0xFF};
    for (unsigned char b : header(mpeg1, layer3, 9, 0, 0))
    {
        junkFirst.push_back(b);
        falseSyncFirst.push_back(b);
    }
    const headerCase cases[] = {
        {"MPEG-1 Layer III 128k 44.1k stereo", header(mpeg1, layer3, 9, 0, 0), true, 44100, 2, 128000},
        {"MPEG-1 Layer III 320k 48k mono", header(mpeg1, layer3, 14, 1, 3), true, 48000, 1, 320000},
        {"MPEG-1 Layer II 384k 32k", header(mpeg1, layer2, 14, 2, 1), true, 32000, 2, 384000},
        {"MPEG-1 Layer I 448k", header(mpeg1, layer1, 14, 0, 2), true, 44100, 2, 448000},
        {"MPEG-2 Layer III 64k 22.05k", header(mpeg2, layer3, 8, 0, 3), true, 22050, 1, 64000},
        {"MPEG-2 Layer I 256k 16k", header(mpeg2, layer1, 14, 2, 0), true, 16000, 2, 256000},
        {"MPEG-2.5 Layer III 64k 8k", header(mpeg25, layer3, 8, 2, 3), true, 8000, 1, 64000},
        {"MPEG-2.5 Layer III 80k has no length", header(mpeg25, layer3, 9, 0, 3), false, 0, 0, 0},
        {"MPEG-2.5 Layer II", header(mpeg25, layer2, 4, 0, 3), false, 0, 0, 0},
        {"reserved version", header(reservedVersion, layer3, 9, 0, 0), false, 0, 0, 0},
        {"reserved layer", header(mpeg1, reservedLayer, 9, 0, 0), false, 0, 0, 0},
        {"free format", header(mpeg1, layer3, 0, 0, 0), false, 0, 0, 0},
        {"bad bit-rate index", header(mpeg1, layer3, 15, 0, 0), false, 0, 0, 0},
        {"sampling index 3", header(mpeg1, layer3, 9, 3, 0), false, 0, 0, 0},
        {"junk before the frame", junkFirst, true, 44100, 2, 128000},
        {"a false sync right before the frame is the one read", falseSyncFirst, false, 0, 0, 0},
        {"three bytes", {0xFF, 0xFB, 0x90}, false, 0, 0, 0},
        {"no sync", {0x00, 0x01, 0x02, 0x03, 0x04}, false, 0, 0, 0},
        {"nothing", {}, false, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        const mpegFrameHeader h = scanMPEGFrames(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(h.found, c.found) << c.what;
        // Rows that expect no header carry zeros only as filler, so their other fields are not
        // compared.
        if (c.found)
        {
            EXPECT_EQ(h.sampleRate, c.sampleRate) << c.what;
            EXPECT_EQ(h.channels, c.channels) << c.what;
            EXPECT_EQ(h.bitRate, c.bitRate) << c.what;
        }
    }
}

TEST(bitReader, readsMostSignificantBitFirstAcrossBytesAndRefusesToRunOut)
{
    const unsigned char bytes[] = {0xA5, 0x3C};
    bitReader bits(bytes, sizeof bytes);
    uint8_t three = 0;
    uint16_t ten = 0;
    int rest = 0;
    // The bits 1010 0101 0011 1100 split into 101, 0010100111 and 100, that is 5, 0xA7 and 4. The
    // middle read crosses the byte boundary.
    bits.read(3, three);
    bits.read(10, ten);
    bits.read(3, rest);
    EXPECT_EQ(three, 0x5);
    EXPECT_EQ(ten, 0x0A7);
    EXPECT_EQ(rest, 0x4);
    try
    {
        // The three reads above took all 16 bits, so even a single further bit must throw.
        bits.read(1, rest);
        ADD_FAILURE() << "read past the end";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Inadequate header bits");
    }
}

} // namespace
