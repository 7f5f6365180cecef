/*
 * Creates encoders through the factory and runs the MP3 ones against generated sine PCM. In the
 * threaded tests PCM goes in through source.feedAll, the encoder's own thread takes it in loads
 * and writes MP3 to its ring, and the test empties that ring, sets the process-wide quit flag and
 * joins. The file encoders run on the caller's thread: prime comes first, then demand_process
 * turns each block into MP3 in the caller's buffer, and a null block drains the rest. The output
 * is judged by scanning its frames and by decoding it and measuring the tone.
 */
#include "broadcast/encoders/encoderFactory.h"
#include "broadcast/encoders/mp3enc.h"
#include "broadcast/encoders/encoderWithThread.h"

#include "runtime/sync/quitFlag.h"
#include "tests/broadcast/fakePcmSource.h"
#include "tests/support/errorText.h"
#include "tests/support/logCapture.h"
#include "tests/support/mp3Decode.h"
#include "tests/support/mp3Frames.h"
#include "tests/support/pcmSignal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace
{

using namespace std::chrono_literals;

// The defaults describe a valid 128 kbit/s stereo stream, so a test names only the setting it
// varies. The record is called "test", which is the name the failing-encoder test expects in
// brackets in the log.
endpointRecord mp3Endpoint(int samplerate = 44100, int channels = 2, int bitrate = 128000,
                           const char* encoder = "mp3")
{
    endpointRecord r;
    r.name = "test";
    r.encoding.encoder = encoder;
    r.encoding.samplerate = samplerate;
    r.encoding.channels = channels;
    r.encoding.bitrate = bitrate;
    r.encoding.mp3quality = 5;
    return r;
}

using testSupport::errorText;

// Reads the ring until `bytes` have come or the time passes.
std::string drainRing(encoderBuffer& ring, std::size_t bytes, std::chrono::milliseconds limit)
{
    std::string out;
    std::vector<char> block(65536);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The limit is checked only between reads, and one read may bring up to 65536 bytes, so the
    // result can be longer than asked. On a timeout it is shorter, possibly empty, and nothing
    // signals that to the caller.
    while (out.size() < bytes && std::chrono::steady_clock::now() < deadline)
    {
        const auto n = ring.read(block.data(), static_cast<std::uint32_t>(block.size()));
        out.append(block.data(), n);
        if (n == 0)
        {
            std::this_thread::sleep_for(2ms);
        }
    }
    return out;
}

// Reads the ring until the source has nothing left for the encoder and the
// ring has stayed empty for a moment.
std::string drainUntilIdle(encoderBuffer& ring, fakePcmSource& source, std::chrono::milliseconds limit)
{
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // One empty read proves little, since the encoder may have taken the last PCM and still be
    // working on it. Five in a row, each about 10 ms long, with nothing pending in the source,
    // count as idle; any output or pending PCM starts the count again.
    int quiet = 0;
    while (quiet < 5 && std::chrono::steady_clock::now() < deadline)
    {
        const std::string piece = drainRing(ring, 1u << 20, 10ms);
        out += piece;
        quiet = (piece.empty() && source.pendingBytes() == 0) ? quiet + 1 : 0;
    }
    return out;
}

class encoderThreadTest : public ::testing::Test
{
protected:
    // The quit flag is global and outlives the test. Left set, it would end the next test's
    // encoder threads early. Encoders are locals of the test bodies, so they are gone before this
    // runs.
    void TearDown() override { setQuitRequested(false); }

    testSupport::logCapture log;
    fakePcmSource source;
};

// The type is compared whole and case matters, so "MP3" and "mp3 " with its trailing space are
// refused. An unknown type gives a null pointer, not an exception.
TEST_F(encoderThreadTest, factoryChoosesByExactEncoderType)
{
    struct
    {
        const char* type;
        bool made;
    } cases[] = {{"mp3", true},   {"mpeg", true}, {"aac", true}, {"aacp", true}, {"MP3", false},
                 {"AACP", false}, {"ogg", false}, {"", false},   {"mp3 ", false}};
    for (const auto& c : cases)
    {
        // The encoder is a temporary that dies at the end of this statement, which is what lets
        // the reader count be zero after the loop.
        EXPECT_EQ(createEncoder(mp3Endpoint(44100, 2, 128000, c.type), source) != nullptr, c.made) << c.type;
        EXPECT_EQ(createFileEncoder(mp3Endpoint(44100, 2, 128000, c.type)) != nullptr, c.made) << c.type;
    }
    EXPECT_EQ(source.readerCount(), 0u) << "every encoder unregistered when deleted";
}

// Bad settings throw from the factory, before start is ever called. The 8000 bit/s floor holds
// alike for mp3, aacp and file encoders, while the sample rate and the channel count are refused
// by the codec set-up with its own code.
TEST_F(encoderThreadTest, settingsTheEncoderRefusesAreStartUpErrors)
{
    struct
    {
        endpointRecord record;
        const char* error;
    } cases[] = {
        {mp3Endpoint(44100, 2, 4000), "createEncoder bitrate 4000 is below 8000 bits per second"},
        {mp3Endpoint(44100, 2, 0), "createEncoder bitrate 0 is below 8000 bits per second"},
        {mp3Endpoint(7000, 2, 128000),
         "mp3Setup Error opening mp3 encoder instance. code=3 (sample rate not supported)"},
        {mp3Endpoint(44100, 6, 128000),
         "mp3Setup Error opening mp3 encoder instance. code=2 (channel count not supported (1 or 2))"},
        {mp3Endpoint(44100, 2, 4000, "aacp"), "createEncoder bitrate 4000 is below 8000 bits per second"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(errorText([&] { createEncoder(c.record, source); }), c.error);
        // A refused encoder must not stay behind as a reader of the source.
        EXPECT_EQ(source.readerCount(), 0u);
    }
    EXPECT_EQ(errorText([&] { createFileEncoder(mp3Endpoint(44100, 2, 100)); }),
              "createEncoder bitrate 100 is below 8000 bits per second");
}

TEST_F(encoderThreadTest, broadcastEncodersRegisterAndFileEncodersDoNot)
{
    {
        auto encoder = createEncoder(mp3Endpoint(22050, 1, 32000), source);
        ASSERT_NE(encoder, nullptr);
        EXPECT_EQ(source.readerCount(), 1u);
        // The file encoder is given no source, as its caller hands it the PCM, so the count stays
        // at one.
        auto file = createFileEncoder(mp3Endpoint());
        EXPECT_FALSE(file->registered());
        EXPECT_EQ(source.readerCount(), 1u);
    }
    EXPECT_EQ(source.readerCount(), 0u)
        << "deleting an encoder never started neither blocks nor stays registered";
}

TEST_F(encoderThreadTest, startingTwiceFails)
{
    auto encoder = createEncoder(mp3Endpoint(), source);
    encoder->start();
    // The refused second start leaves the first thread running, so the test still has to set the
    // quit flag and join.
    EXPECT_EQ(errorText([&] { encoder->start(); }), "thread::start() - Already exists");
    setQuitRequested(true);
    encoder->join();
}

TEST_F(encoderThreadTest, encodesTheProgrammeIntoItsRingAndMeasuresItsBitrate)
{
    auto encoder = createEncoder(mp3Endpoint(44100, 2, 128000), source);
    encoderBuffer& ring = *encoder->getCircBuff();
    EXPECT_EQ(encoder->getBitrate(), 128000);
    // -1.0 means that nothing has been measured yet.
    EXPECT_EQ(ring.measuredBitrate(), -1.0);
    // A little under 1,000,000 bytes of PCM: not enough to measure.
    source.feedAll(testSupport::sinePcm(44100, 2, 441.0, 5.5));
    encoder->start();
    std::string mp3 = drainUntilIdle(ring, source, 10s);
    EXPECT_TRUE(log.waitFor('I', "MP3 setup complete", 30s));
    EXPECT_EQ(ring.measuredBitrate(), -1.0) << "970200 PCM bytes are not enough";
    // These 4.5 s bring the total to 1,764,000 bytes, past the amount the measurement needs.
    source.feedAll(testSupport::sinePcm(44100, 2, 441.0, 4.5));
    mp3 += drainUntilIdle(ring, source, 10s);
    EXPECT_NEAR(ring.measuredBitrate(), 128000.0, 3000.0);
    setQuitRequested(true);
    encoder->join();
    // What the thread wrote on its way out is still in the ring after the join. Without this last
    // read the scan would miss the end of the stream.
    mp3 += drainRing(ring, 1u << 20, 10ms);

    for (int size : source.consumedSizes())
    {
        EXPECT_LE(size, mp3enc::maxLoadBytes);
        // Four bytes are one stereo frame of 16-bit samples, and a load must not end inside one.
        EXPECT_EQ(size % 4, 0);
    }
    EXPECT_EQ(source.consumedSizes().front(), mp3enc::maxLoadBytes)
        << "a large backlog is taken in full loads";
    const auto scan = testSupport::scanMp3(mp3);
    EXPECT_EQ(scan.skipped, 0u);
    EXPECT_TRUE(scan.contiguous);
    // 10 s at 1152 samples a frame make about 382 frames, so 300 is a loose lower bound.
    ASSERT_GT(scan.frames.size(), 300u);
    for (const auto& f : scan.frames)
    {
        ASSERT_EQ(f.bitrate, 128000);
        ASSERT_EQ(f.samplerate, 44100);
    }
    const auto decoded = testSupport::decodeMp3(mp3);
    EXPECT_NEAR(testSupport::measuredFrequency(decoded.pcm, 44100, decoded.channels), 441.0, 10.0);
    EXPECT_TRUE(log.waitFor('I', "Exiting encoder thread", 30s));
}

TEST_F(encoderThreadTest, aFullRingHoldsTheEncoderWithoutDroppingAnything)
{
    auto encoder = createEncoder(mp3Endpoint(44100, 2, 320000), source);
    encoderBuffer& ring = *encoder->getCircBuff();
    // 20 s at 320 kbit/s is 800,000 bytes, three times the ring.
    source.feedAll(testSupport::sinePcm(44100, 2, 441.0, 20.0));
    encoder->start();
    std::uint32_t before = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(50ms);
        const std::uint32_t now = ring.dataSizeLocked();
        // The encoder counts as held when two looks 50 ms apart find the same level close to the
        // top. The margin allows for it stopping before the last byte: a 320 kbit/s frame is about
        // 1045 bytes, so 4000 is not quite four frames.
        if (now == before && now > ring.capacity() - 4000)
        {
            break;
        }
        before = now;
    }
    EXPECT_GT(ring.dataSizeLocked(), ring.capacity() - 4000) << "the ring fills";
    EXPECT_GT(source.pendingBytes(), 0u) << "the rest waits in the source";
    const std::size_t pendingWhileHeld = source.pendingBytes();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(source.pendingBytes(), pendingWhileHeld) << "no PCM is taken while the ring is full";
    // Reading makes room and lets the encoder go on, so the ring fills again several times before
    // the source is empty.
    std::string mp3 = drainUntilIdle(ring, source, 15s);
    setQuitRequested(true);
    encoder->join();
    mp3 += drainRing(ring, 1u << 20, 10ms);
    const auto scan = testSupport::scanMp3(mp3);
    EXPECT_TRUE(scan.contiguous) << "no frame was lost or cut";
    // 20 s hold 765 whole frames, and up to two fewer are accepted.
    EXPECT_GE(scan.frames.size(), static_cast<std::size_t>(20.0 * 44100 / 1152) - 2);
}

TEST_F(encoderThreadTest, anIdleEncoderEndsSoonAfterQuit)
{
    auto encoder = createEncoder(mp3Endpoint(), source);
    encoder->start();
    ASSERT_TRUE(log.waitFor('I', "MP3 setup complete", 30s));
    // The set-up message proves that the thread runs. The short sleep lets it settle into waiting
    // for PCM, the state that the quit has to interrupt.
    std::this_thread::sleep_for(20ms);
    setQuitRequested(true);
    const auto start = std::chrono::steady_clock::now();
    encoder->join();
    // Not a measure of speed: an encoder that missed the quit would not end at all.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_EQ(encoder->getCircBuff()->dataSizeLocked(), 0u);
}

TEST_F(encoderThreadTest, aFailingEncoderLeavesThePcmSourceAndReportsItsEndpoint)
{
    auto encoder = createEncoder(mp3Endpoint(), source);
    // Armed before any PCM arrives, so that the first load reported as consumed is the one that
    // fails.
    source.failNextConsume();
    source.feedAll(testSupport::sinePcm(44100, 2, 441.0, 0.5));
    encoder->start();
    ASSERT_TRUE(log.waitFor('I', "Exiting encoder thread", 30s)) << log.text();
    encoder->join();
    EXPECT_EQ(log.count('E', "encoderDataConsumed attempt to consume more data than exists [test]"), 1);
    EXPECT_FALSE(quitRequested()) << "the other endpoints play on";
    // The encoder object still exists here, so it was the ending thread that unregistered, not the
    // destructor.
    EXPECT_EQ(source.readerCount(), 0u);
    EXPECT_TRUE(encoder->getCircBuff()->producerFailed());
}

TEST_F(encoderThreadTest, statisticsLineOnlyAfterEncoding)
{
    {
        // Destroyed without having encoded anything, this one must add no statistics line.
        auto idle = createFileEncoder(mp3Endpoint());
    }
    {
        auto file = createFileEncoder(mp3Endpoint());
        file->prime();
        // One second of 16-bit stereo is 44100 * 2 * 2 = 176400 bytes, the bIn figure expected
        // below.
        const auto pcm = testSupport::sinePcm(44100, 2, 441.0, 1.0);
        std::vector<unsigned char> out(1 << 20);
        file->demand_process(pcm.data(), static_cast<int>(pcm.size() * 2), out.data(),
                             static_cast<int>(out.size()));
    }
    // A marker logged last: once it has arrived, the lines before it can be counted, and a missing
    // one is not merely late.
    processLogger->log(makeInfoMessage("end"));
    ASSERT_TRUE(log.waitFor('I', "end", 30s));
    EXPECT_EQ(log.count('I', " bIn="), 1);
    EXPECT_EQ(log.count('I', " bIn=176400 bOut="), 1) << log.text();
}

TEST(mp3encDemandTest, encodesBlocksOfOddSizesAndDrainsAtTheEnd)
{
    auto file = createFileEncoder(mp3Endpoint(48000, 1, 64000));
    file->prime();
    const auto pcm = testSupport::sinePcm(48000, 1, 480.0, 3.0);
    std::string mp3;
    std::vector<unsigned char> out(1 << 18);
    std::size_t at = 0;
    while (at < pcm.size())
    {
        // 509 samples do not line up with the 1152 of an MP3 frame, so the encoder has to carry a
        // remainder from call to call. The 144000 samples go in as 282 blocks of 509 and a last
        // one of 462. Lengths are passed in bytes, hence n * 2.
        const std::size_t n = std::min<std::size_t>(509, pcm.size() - at);
        const int produced = file->demand_process(pcm.data() + at, static_cast<int>(n * 2), out.data(),
                                                  static_cast<int>(out.size()));
        mp3.append(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(produced));
        at += n;
    }
    // A null block of length 0 ends the input and brings out what the encoder still holds. A
    // second drain finds nothing and returns 0.
    const int tail = file->demand_process(nullptr, 0, out.data(), static_cast<int>(out.size()));
    EXPECT_GT(tail, 0);
    mp3.append(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(tail));
    EXPECT_EQ(file->demand_process(nullptr, 0, out.data(), static_cast<int>(out.size())), 0);
    file->flush();

    const auto scan = testSupport::scanMp3(mp3);
    EXPECT_TRUE(scan.contiguous);
    EXPECT_GE(scan.frames.size(), static_cast<std::size_t>(3.0 * 48000 / 1152));
    const auto decoded = testSupport::decodeMp3(mp3);
    EXPECT_GE(decoded.pcm.size(), pcm.size()) << "nothing kept back after the drain";
    EXPECT_NEAR(testSupport::measuredFrequency(decoded.pcm, 48000, decoded.channels), 480.0, 10.0);
}

TEST(mp3encDemandTest, refusesAMissingOutputBufferAndPartialFrames)
{
    auto file = createFileEncoder(mp3Endpoint(44100, 2, 128000));
    file->prime();
    std::int16_t samples[6] = {};
    unsigned char out[16384];
    // Two refusals share one message. Four bytes are a whole stereo frame, but there is no room
    // for output; the six bytes below are one and a half frames, refused although the buffer is
    // large.
    EXPECT_EQ(errorText([&] { file->demand_process(samples, 4, out, 0); }),
              "demand_process output buffer exceeded");
    EXPECT_EQ(errorText([&] { file->demand_process(samples, 6, out, sizeof out); }),
              "demand_process output buffer exceeded");
}

} // namespace
