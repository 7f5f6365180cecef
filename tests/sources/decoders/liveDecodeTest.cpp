/*
 * Drives decoders the way live sources do: encoded or raw bytes go into a ring buffer, decode
 * steps take them out, and the result is collected where an encoder would read it. The decode
 * calls take no arguments, so they find the ring buffers, the DSP chains and the distribution
 * through process-wide pointers, which one fixture object sets and clears. Steps and draining
 * alternate until the ring is empty; a finalize call then brings out what the decoder still holds.
 */
#include "tests/sources/audioFixtures.h"
#include "tests/sources/decodeCapture.h"
#include "runtime/buffers/circularBuffer.h"
#include "sources/decoders/abstractDecoder.h"
#include "sources/pcm/decodedData.h"
#include "sources/pcm/dspChains.h"
#include "sources/interfaces/liveBuffers.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{

using namespace audioFixtures;

// The process-wide live buffers, DSP chains and distribution the live
// decode steps reach, with one encoder reader at the given format.
class liveWiring
{
public:
    // The chains are given their stages before anything can reach them, and the reader is
    // registered last. The address of this object serves as the reader's key in every later call.
    liveWiring(int sampleRate, int channels)
    {
        m_chains.addGainStages();
        djLiveBuffer.set(&m_dj);
        relayLiveBuffer.set(&m_relay);
        captureLiveBuffer.set(&m_capture);
        theDspChains.set(&m_chains);
        theDecodedData.set(&m_distribution);
        m_distribution.registerEncoder(this, sampleRate, channels);
    }
    // A copy would clear the process-wide pointers in its destructor while the original still
    // needs them.
    liveWiring(const liveWiring&) = delete;
    liveWiring& operator=(const liveWiring&) = delete;
    // Undoes the constructor in reverse, so that no process-wide pointer is left aimed at a member
    // about to be destroyed.
    ~liveWiring()
    {
        m_distribution.unregisterEncoder(this);
        theDecodedData.set(nullptr);
        theDspChains.set(nullptr);
        captureLiveBuffer.set(nullptr);
        relayLiveBuffer.set(nullptr);
        djLiveBuffer.set(nullptr);
    }

    circularBuffer& dj() { return m_dj; }
    circularBuffer& relay() { return m_relay; }
    circularBuffer& capture() { return m_capture; }

    // Takes what the reader holds, as an encoder would.
    void drain()
    {
        // The count is in bytes while the received samples have 16 bits, hence the halving. The
        // data has to be copied before it is marked as consumed, since its space may then be
        // reused.
        const unsigned available = m_distribution.encoderDataAvailable(this);
        const unsigned char* bytes = m_distribution.encoderDataPtr(this);
        const std::size_t at = m_received.size();
        m_received.resize(at + available / 2);
        if (available > 0)
        {
            // Rounding down to whole samples keeps the copy within the resized vector: 7 bytes
            // would give 3 samples and copy 6 bytes.
            std::memcpy(m_received.data() + at, bytes, available / 2 * 2);
        }
        m_distribution.encoderDataConsumed(this, available);
    }

    const std::vector<int16_t>& received() const { return m_received; }

private:
    // One mebibyte each, because the tests write a whole stream at once before the first decode
    // step.
    circularBuffer m_dj{0x100000};
    circularBuffer m_relay{0x100000};
    circularBuffer m_capture{0x100000};
    dspChains m_chains;
    decodedData m_distribution;
    std::vector<int16_t> m_received;
};

// An encoder for the input and the path it takes: relay selects the relay buffer and operations,
// otherwise the DJ ones are used.
struct liveCase
{
    const char* type;
    std::function<std::string(const pcm&)> encode;
    bool relay;
};

TEST(liveDecode, djAndRelayStreamsReachTheEncodersThroughTheirChains)
{
    const pcm audio = sine(44100, 2, 44100, 440.0);
    const liveCase cases[] = {
        {"mpeg", [](const pcm& a) { return encodeMp3(a); }, false},
        {"mp3", [](const pcm& a) { return encodeMp3(a); }, true},
        {"aac", [](const pcm& a) { return encodeAdts(a); }, false},
        {"aacp", [](const pcm& a) { return encodeAdts(a); }, true},
    };
    for (const auto& c : cases)
    {
        liveWiring wiring(44100, 2);
        const std::string bytes = c.encode(audio);
        circularBuffer& live = c.relay ? wiring.relay() : wiring.dj();
        ASSERT_EQ(live.write(bytes.data(), static_cast<uint32_t>(bytes.size())), bytes.size());
        auto decoder = decoderFactory().make(c.type);
        ASSERT_NE(decoder, nullptr);
        // The step limit ends the loop if a decoder stops taking bytes; the frame count below then
        // fails instead of the test hanging.
        for (int steps = 0; live.dataSizeLocked() > 0 && steps < 10000; ++steps)
        {
            c.relay ? decoder->relayDecode() : decoder->djDecode();
            wiring.drain();
        }
        while (c.relay ? decoder->relayFinalize() : decoder->djFinalize())
        {
            wiring.drain();
        }
        SCOPED_TRACE(std::string(c.type) + (c.relay ? " relay" : " DJ"));
        // Up to 2048 of the 44100 frames may be missing, so at least 42052 must arrive; these
        // codecs add and lose some audio at the edges.
        EXPECT_GE(wiring.received().size() / 2, audio.frames() - 2048);
        // 8192 samples are 4096 stereo frames, about 93 ms, cut from each end so that start and
        // end effects do not disturb the frequency. The number is even, so the first channel stays
        // first.
        const std::vector<int16_t> settled(wiring.received().begin() + 8192, wiring.received().end() - 8192);
        EXPECT_NEAR(firstChannelFrequency(settled, 2, 44100), 440.0, 5.0);
    }
}

// The input already has the reader's rate and channel count, so the samples must come through
// unchanged and can be compared exactly.
TEST(liveDecode, capturedPcmGoesOnInTheConfiguredFormat)
{
    liveWiring wiring(44100, 2);
    const pcm audio = noise(44100, 2, 5000, 3);
    const std::string bytes = pcmBytes(audio);
    wiring.capture().write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    auto decoder = decoderFactory().make("wav");
    while (wiring.capture().dataSizeLocked() > 0)
    {
        decoder->captureDecode();
        wiring.drain();
    }
    // One more step on the empty ring. Whatever it delivers is part of the comparison below, so it
    // may not repeat or invent samples.
    decoder->captureDecode();
    wiring.drain();
    EXPECT_FALSE(decoder->captureFinalize());
    EXPECT_EQ(wiring.received(), audio.samples);
}

} // namespace
