/*
 * Runs two real MP3 encoder threads of different formats from one decoded programme, joined by a
 * decodedDataPcmSource. The test thread plays the decoder: it publishes a block and waits until
 * both readers have drained it before publishing the next. Once the threads are stopped and
 * joined, it reads each ring and checks frame headers and pitch. Destroying the encoders must also
 * remove them as readers.
 */
#include "broadcast/encoders/decodedDataPcmSource.h"
#include "broadcast/encoders/encoderBuffer.h"
#include "broadcast/encoders/encoderFactory.h"

#include "runtime/sync/quitFlag.h"
#include "sources/pcm/decodedData.h"
#include "tests/support/logCapture.h"
#include "tests/support/mp3Decode.h"
#include "tests/support/mp3Frames.h"
#include "tests/support/pcmSignal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace std::chrono_literals;

endpointRecord mp3Endpoint(int samplerate, int channels, int bitrate)
{
    endpointRecord r;
    r.encoding.encoder = "mp3";
    r.encoding.samplerate = samplerate;
    r.encoding.channels = channels;
    r.encoding.bitrate = bitrate;
    r.encoding.mp3quality = 7;
    return r;
}

// Stops at the first empty read, so it gives the full output only once the encoder has been
// joined.
std::string readAll(encoderBuffer& ring)
{
    std::string out;
    std::vector<char> block(65536);
    while (const auto n = ring.read(block.data(), static_cast<std::uint32_t>(block.size())))
    {
        out.append(block.data(), n);
    }
    return out;
}

TEST(decodedDataPcmSourceTest, encodersOfDifferentFormatsTakeTheProgrammeFromThePcmDistribution)
{
    testSupport::logCapture log;
    decodedData programme;
    decodedDataPcmSource source(programme);
    {
        // Both encoders exist before the first block is published, so neither misses the start.
        // The mono one needs the 44100 Hz stereo programme converted to 22050 Hz and one channel.
        auto stereo = createEncoder(mp3Endpoint(44100, 2, 128000), source);
        auto mono = createEncoder(mp3Endpoint(22050, 1, 32000), source);
        stereo->start();
        mono->start();
        // The decoder's side: one-second blocks, each drained before the next.
        const auto second = testSupport::sinePcm(44100, 2, 441.0, 1.0);
        for (int i = 0; i < 4; ++i)
        {
            // The length is in bytes: 88200 samples * 2 = 176400 for one second of stereo.
            programme.setDecodedData(44100, 2, second.data(), static_cast<unsigned>(second.size() * 2));
            programme.waitDrained();
        }
        // A drained block has been taken but need not be encoded yet, so the threads get a moment
        // before quit is raised.
        std::this_thread::sleep_for(50ms);
        setQuitRequested(true);
        stereo->join();
        mono->join();
        // Cleared only after both joins, since a thread that had not yet seen the flag would
        // otherwise keep running.
        setQuitRequested(false);

        struct
        {
            abstractEncoder* encoder;
            int samplerate;
            int bitrate;
            int channels;
        } outputs[] = {{stereo.get(), 44100, 128000, 2}, {mono.get(), 22050, 32000, 1}};
        for (const auto& o : outputs)
        {
            const std::string mp3 = readAll(*o.encoder->getCircBuff());
            const auto scan = testSupport::scanMp3(mp3);
            EXPECT_TRUE(scan.contiguous);
            // At 44100 Hz this asks for 114 frames, about three of the four seconds, which leaves
            // room for audio still held in the encoder.
            ASSERT_GE(scan.frames.size(), static_cast<std::size_t>(3.0 * o.samplerate / 1152));
            for (const auto& f : scan.frames)
            {
                ASSERT_EQ(f.samplerate, o.samplerate);
                ASSERT_EQ(f.bitrate, o.bitrate);
                ASSERT_EQ(f.channels, o.channels);
            }
            const auto decoded = testSupport::decodeMp3(mp3);
            // The pitch must survive conversion: samples merely relabelled with another rate would
            // shift the tone.
            EXPECT_NEAR(testSupport::measuredFrequency(decoded.pcm, o.samplerate, decoded.channels), 441.0,
                        10.0)
                << o.samplerate;
        }
    }
    // Both encoders left the distribution: nobody holds a new block.
    const auto block = testSupport::sinePcm(44100, 2, 441.0, 0.1);
    programme.setDecodedData(44100, 2, block.data(), static_cast<unsigned>(block.size() * 2));
    // Asked without waiting. An encoder still registered would leave this block undrained for
    // good, as its thread has ended.
    EXPECT_TRUE(programme.allDrained());
}

} // namespace
