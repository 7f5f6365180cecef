/*
 * Feeds encoded ADTS streams to the AAC decoder through a live ring and checks the blocks that
 * reach the callback. Most tests pour a whole stream in and step until the ring is empty; one adds
 * it in pieces to see when a frame is taken. The sound is a 440 Hz sine, so the result can be
 * judged by its frequency as well as by its length and format.
 */
#include "tests/sources/audioFixtures.h"
#include "tests/sources/decodeCapture.h"
#include "metadata/model/metadata.h"
#include "runtime/buffers/circularBuffer.h"
#include "sources/decoders/decaac.h"

#include <gtest/gtest.h>

#include <chrono>

#include <string>

namespace
{

using namespace audioFixtures;

decodeCapture::capture decodeLive(decaac& decoder, const std::string& bytes)
{
    circularBuffer live(0x100000);
    // The stream must fit as a whole, since nothing refills the ring once decoding has begun.
    EXPECT_EQ(live.write(bytes.data(), static_cast<uint32_t>(bytes.size())), bytes.size());
    decodeCapture::capture out;
    decodeCapture::scope collecting(out);
    int steps = 0;
    // The limit on steps ends the loop if the decoder leaves a remainder in the ring that it will
    // not take.
    while (live.dataSizeLocked() > 0 && ++steps < 100000)
    {
        decoder.decodeFrame(live, &decodeCapture::callback);
    }
    return out;
}

struct streamCase
{
    const char* what;
    int sampleRate;
    int channels;
    aacOptions options;
    int outputRate;
    int outputChannels;
};

TEST(aacDecoder, decodesAdtsStreamsFrameByFrameInTheDecodersOwnFormat)
{
    const streamCase cases[] = {
        {"LC 48 kHz stereo", 48000, 2, {2, 128000, false}, 48000, 2},
        {"LC 44.1 kHz mono with CRC", 44100, 1, {2, 64000, true}, 44100, 1},
        {"LC 22.05 kHz stereo", 22050, 2, {2, 48000, false}, 22050, 2},
        {"HE-AAC doubles the core rate", 44100, 2, {5, 48000, false}, 44100, 2},
    };
    for (const auto& c : cases)
    {
        // As many frames as the sample rate: one second of sound.
        const pcm audio = sine(c.sampleRate, c.channels, static_cast<std::size_t>(c.sampleRate), 440.0);
        decaac decoder;
        const auto out = decodeLive(decoder, encodeAdts(audio, c.options));
        ASSERT_FALSE(out.blocks.empty()) << c.what;
        for (const auto& block : out.blocks)
        {
            ASSERT_EQ(block.sampleRate, c.outputRate) << c.what;
            ASSERT_EQ(block.channels, c.outputChannels) << c.what;
        }
        EXPECT_GE(out.frames(), audio.frames()) << c.what;
        // The coded stream may run longer than its input through delay and padding; up to 8192
        // extra frames are accepted.
        EXPECT_LE(out.frames(), audio.frames() + 4 * 2048) << c.what;
        if (c.options.audioObjectType == 2)
        {
            // An AAC-LC frame holds 1024 samples per channel at two bytes each: 4096 bytes for
            // stereo, 2048 for mono.
            EXPECT_EQ(out.blocks.front().bytes, 1024 * 2 * c.outputChannels) << c.what;
        }
        // The decoder's delay starts the output with silence; look later.
        const std::vector<int16_t> settled(
            out.samples.begin() + static_cast<std::ptrdiff_t>(out.samples.size() / 4),
            out.samples.end() - static_cast<std::ptrdiff_t>(out.samples.size() / 4));
        // Measured on the middle half, as a quarter was cut from each end.
        EXPECT_NEAR(firstChannelFrequency(settled, c.outputChannels, c.outputRate), 440.0, 10.0) << c.what;
    }
}

TEST(aacDecoder, waitsForWholeFramesAndTakesNothingBefore)
{
    const std::string bytes = encodeAdts(sine(48000, 2, 48000, 440.0));
    // Parsed only to learn the first frame's length, which the partial writes below depend on.
    const auto first = parseAdtsHeader(reinterpret_cast<const unsigned char*>(bytes.data()));
    ASSERT_TRUE(first);
    circularBuffer live(0x10000);
    decaac decoder;
    decodeCapture::capture out;
    decodeCapture::scope collecting(out);

    decoder.decodeFrame(live, &decodeCapture::callback);
    EXPECT_TRUE(out.blocks.empty());

    // A step on part of a frame pauses like one on an empty buffer, or the
    // live step would spin until the rest arrives.
    const auto pausedStep = [&]
    {
        const auto start = std::chrono::steady_clock::now();
        decoder.decodeFrame(live, &decodeCapture::callback);
        return std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(10);
    };
    // Three bytes cannot hold the 7-byte header, so not even the frame's length is known yet.
    live.write(bytes.data(), 3);
    EXPECT_TRUE(pausedStep()) << "part of a header";
    EXPECT_EQ(live.dataSizeLocked(), 3u);

    // One byte short of the whole frame, the closest case that must still wait.
    const auto partial = static_cast<uint32_t>(first->frameLength - 1);
    live.write(bytes.data() + 3, partial - 3);
    EXPECT_TRUE(pausedStep()) << "part of a frame";
    EXPECT_EQ(live.dataSizeLocked(), partial);
    EXPECT_TRUE(out.blocks.empty());

    // The last byte completes the frame: it is taken whole, leaves the ring empty and gives
    // exactly one block.
    live.write(bytes.data() + partial, 1);
    decoder.decodeFrame(live, &decodeCapture::callback);
    EXPECT_EQ(live.dataSizeLocked(), 0u);
    EXPECT_EQ(out.blocks.size(), 1u);
}

TEST(aacDecoder, skipsJunkBeforeAndBetweenFrames)
{
    const pcm audio = sine(48000, 2, 48000, 440.0);
    const std::string stream = encodeAdts(audio);
    // A decoder of its own, so that no state carries over into the second run.
    decaac clean;
    const auto reference = decodeLive(clean, stream);

    std::string junk = pcmBytes(noise(8000, 1, 3000, 4, 32767));
    // A sync word starts with 0xFF, so clearing that value keeps the noise from posing as a frame.
    for (std::size_t i = 0; i + 1 < junk.size(); ++i)
    {
        if (static_cast<unsigned char>(junk[i]) == 0xFF)
        {
            junk[i] = 0;
        }
    }
    decaac decoder;
    // The extra 0xFF sits right before the real sync, so the search first meets FF FF and must
    // move on by one byte without losing the frame.
    const auto out = decodeLive(decoder, junk + "\xFF" + stream);
    EXPECT_EQ(out.blocks.size(), reference.blocks.size());
    EXPECT_EQ(out.samples, reference.samples);
}

TEST(aacDecoder, hasNoFileSideAndNothingToDrain)
{
    decaac decoder;
    metadata tags;
    // The null file shows that the decoder never touches it.
    const fileInfo info = decoder.getFileInfo(nullptr, "x.aac", tags, &decodeCapture::callback);
    EXPECT_EQ(info.streamSize, 0);
    EXPECT_EQ(info.lengthSeconds, 0.0);
    EXPECT_FALSE(decoder.djFinalize());
    EXPECT_FALSE(decoder.relayFinalize());
}

} // namespace
