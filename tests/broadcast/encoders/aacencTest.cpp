/*
 * Checks AAC encoding along two paths: on demand, where the test passes PCM in and gets ADTS bytes
 * back, and threaded, where an encoder takes PCM from a fake source and fills a ring that the test
 * reads. The output is judged from outside by its header bits, by ffprobe and by decoding it with
 * ffmpeg and measuring the tone. Threaded tests create the encoder first, feed the source, start
 * the thread, and stop it by raising the shared quit flag before joining. Other tests cover
 * refused settings, bad buffers and a thread that fails while another goes on.
 */
#include "broadcast/encoders/aacEncoderKit.h"
#include "broadcast/encoders/aacenc.h"
#include "broadcast/encoders/encoderFactory.h"
#include "broadcast/encoders/encoderWithThread.h"

#include "runtime/sync/quitFlag.h"
#include "tests/broadcast/fakePcmSource.h"
#include "tests/support/aacProbe.h"
#include "tests/support/errorText.h"
#include "tests/support/logCapture.h"
#include "tests/support/pcmSignal.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace std::chrono_literals;
using testSupport::errorText;

// The default name aacp does not force a high-efficiency profile: at 128000 bit/s profileCases
// expects plain AAC-LC from it.
endpointRecord aacEndpoint(int samplerate, int channels, int bitrate, const char* encoder = "aacp")
{
    endpointRecord r;
    r.name = "aacTest";
    r.encoding.encoder = encoder;
    r.encoding.samplerate = samplerate;
    r.encoding.channels = channels;
    r.encoding.bitrate = bitrate;
    return r;
}

// Encodes the PCM on demand in blocks of a converter's size, then drains.
std::string encodeOnDemand(encoderBase& encoder, const std::vector<std::int16_t>& pcm, int channels)
{
    std::string out;
    std::vector<unsigned char> buffer(176400);
    // Counted in samples, not bytes: for stereo 4410 * 2 = 8820 samples, or 17640 bytes, a tenth
    // of the output buffer. Being a multiple of the channel count, it keeps blocks to whole sample
    // frames, which demand_process insists on.
    const std::size_t block = 4410u * static_cast<std::size_t>(channels);
    encoder.prime();
    for (std::size_t at = 0; at < pcm.size(); at += block)
    {
        const std::size_t n = std::min(block, pcm.size() - at);
        // The input length is in bytes, hence two per 16-bit sample. The last block may be shorter
        // than the others.
        const int made = encoder.demand_process(pcm.data() + at, static_cast<int>(n * 2), buffer.data(),
                                                static_cast<int>(buffer.size()));
        out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(made));
    }
    // flush must come before the call with null input, which then hands over what the codec still
    // held. One such call is enough, as drainingTwiceGivesNothingMore confirms.
    encoder.flush();
    const int rest = encoder.demand_process(nullptr, 0, buffer.data(), static_cast<int>(buffer.size()));
    out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(rest));
    return out;
}

// The ring read until it stays empty for a moment and the source is drained.
std::string drainUntilIdle(encoderBuffer& ring, fakePcmSource& source, std::chrono::milliseconds limit)
{
    std::string out;
    std::vector<char> block(65536);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Counts empty reads in a row. Fifty of them with 5 ms pauses make about a quarter of a second
    // of quiet, and the deadline ends the loop if that never comes.
    int quiet = 0;
    while (quiet < 50 && std::chrono::steady_clock::now() < deadline)
    {
        const auto n = ring.read(block.data(), static_cast<std::uint32_t>(block.size()));
        out.append(block.data(), n);
        // An empty ring is not enough, because the encoder may still have PCM to take. Any output
        // or any pending input starts the count again.
        quiet = (n == 0 && source.pendingBytes() == 0) ? quiet + 1 : 0;
        if (n == 0)
        {
            std::this_thread::sleep_for(5ms);
        }
    }
    return out;
}

// The channel configuration an ADTS header declares.
int adtsChannels(const std::string& adts)
{
    // The three-bit field straddles two bytes: its top bit is the lowest bit of byte 2, its other
    // two are the highest bits of byte 3. With 0x50 and 0x80 this gives (0 << 2) | 2 = 2. The
    // string must hold at least four bytes.
    return ((static_cast<unsigned char>(adts[2]) & 0x01) << 2) | (static_cast<unsigned char>(adts[3]) >> 6);
}

// The RMS level of channel 0 over the middle half (the edges hold codec delay).
double middleRms(const std::vector<std::int16_t>& pcm, int channels)
{
    const std::size_t frames = pcm.size() / static_cast<std::size_t>(channels);
    double sum = 0;
    std::size_t n = 0;
    // For 8 frames this covers indices 2 to 5. With no frames the loop does not run, and the
    // return gives 0 instead of dividing by zero.
    for (std::size_t i = frames / 4; i < frames - frames / 4; ++i, ++n)
    {
        const double v = pcm[i * static_cast<std::size_t>(channels)];
        sum += v * v;
    }
    return n == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(n));
}

struct profileCase
{
    int bitrate;
    int samplerate;
    int channels;
    // The MPEG-4 audio object type: 2 is AAC-LC, 5 is HE-AAC and 29 is HE-AAC v2. It is what the
    // encoder chose and can differ from the profile ffprobe reports.
    int objectType;
    const char* ffprobeProfile;
    int ffprobeChannels;
};

// The bitrate alone chooses the profile; ffprobe must see what was chosen.
// Mono HE-AAC signals its spectral band replication implicitly, so ffmpeg's
// decoder allows for parametric stereo in it and reports HE-AACv2 in two
// channels; the ADTS header still says one.
const profileCase profileCases[] = {
    {128000, 44100, 2, 2, "LC", 2},       {81000, 48000, 2, 2, "LC", 2},
    {96000, 32000, 1, 2, "LC", 1},        {64000, 44100, 2, 5, "HE-AAC", 2},
    {48000, 48000, 1, 5, "HE-AACv2", 2},  {32000, 44100, 2, 29, "HE-AACv2", 2},
    {24000, 32000, 2, 29, "HE-AACv2", 2},
};

// Shared setup for encoder tests. The encoders are locals of each test, so they are destroyed
// before the source and log declared here.
class aacencTest : public ::testing::Test
{
protected:
    // Runs even when an ASSERT ends a test early, so a raised quit flag does not reach the encoder
    // threads of the next test.
    void TearDown() override { setQuitRequested(false); }

    testSupport::logCapture log;
    fakePcmSource source;
    testSupport::tempDir dir;
};

TEST(aacEncoderKitTest, bitrateChoosesTheProfileByWholeKilobits)
{
    // The rate is cut to whole kilobits before comparing: 40999 counts as 40 and stays HE-AAC v2,
    // while 41000 is the first HE-AAC rate. In the same way 80999 counts as 80 and 81000 is the
    // first AAC-LC rate.
    const struct
    {
        int bitrate;
        int objectType;
    } cases[] = {{8000, 29}, {40000, 29}, {40999, 29}, {41000, 5}, {64000, 5},
                 {80999, 5}, {81000, 2},  {128000, 2}, {320000, 2}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(aacEncoderKit::objectTypeForBitrate(c.bitrate), c.objectType) << c.bitrate;
    }
}

TEST(aacEncoderKitTest, channelModeFollowsTheChannelCount)
{
    // Two channels with object type 29 get the separate parametric stereo mode 64, while one
    // channel keeps mode 1. Eight channels map to mode 7, and 0 means there is no layout, as for 7
    // channels.
    const struct
    {
        int channels;
        int objectType;
        int mode;
    } cases[] = {{1, 2, 1}, {2, 2, 2}, {2, 5, 2}, {2, 29, 64}, {1, 29, 1}, {3, 2, 3},
                 {6, 2, 6}, {8, 2, 7}, {7, 2, 0}, {0, 2, 0},   {9, 2, 0}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(aacEncoderKit::channelMode(c.channels, c.objectType), c.mode)
            << c.channels << " channels, object type " << c.objectType;
    }
}

TEST_F(aacencTest, fileEncodingGivesTheProfileTheBitrateChoseAndDecodesToTheTone)
{
    for (const auto& c : profileCases)
    {
        SCOPED_TRACE(std::to_string(c.bitrate) + " bit/s " + std::to_string(c.samplerate) + " Hz " +
                     std::to_string(c.channels) + " ch");
        auto encoder = createFileEncoder(aacEndpoint(c.samplerate, c.channels, c.bitrate));
        ASSERT_NE(encoder, nullptr);
        EXPECT_FALSE(encoder->registered());
        // The cast is to a reference, so an encoder of another class throws std::bad_cast and
        // fails the test.
        EXPECT_EQ(dynamic_cast<aacenc&>(*encoder).objectType(), c.objectType);
        const auto pcm = testSupport::sinePcm(c.samplerate, c.channels, 440.0, 3.0);
        const std::string adts = encodeOnDemand(*encoder, pcm, c.channels);
        // Fatal, because the checks below index the first four bytes.
        ASSERT_GT(adts.size(), 1000u);
        ASSERT_EQ(static_cast<unsigned char>(adts[0]), 0xFF) << "ADTS sync word";
        // The sync word is 12 bits long, so only the upper half of the second byte belongs to it;
        // the lower half holds other header fields.
        ASSERT_EQ(static_cast<unsigned char>(adts[1]) & 0xF0, 0xF0);
        EXPECT_EQ(adtsChannels(adts), c.objectType == 29 ? 1 : c.channels)
            << "parametric stereo travels as one channel";
        // Within 15 % of the bitrate over the three seconds.
        EXPECT_NEAR(static_cast<double>(adts.size()) * 8.0 / 3.0, c.bitrate, c.bitrate * 0.15);

        const std::string file = dir.file("tone.aac");
        testSupport::writeFile(file, adts);
        const auto probe = testSupport::probeAudio(file);
        EXPECT_EQ(probe.codec, "aac");
        EXPECT_EQ(probe.profile, c.ffprobeProfile);
        EXPECT_EQ(probe.samplerate, c.samplerate);
        EXPECT_EQ(probe.channels, c.ffprobeChannels);

        const auto decoded = testSupport::decodeWithFfmpeg(file);
        // The check on the probe's channels is not fatal, so a probe that found none must not lead
        // to a division by zero in middleRms.
        const int channels = probe.channels > 0 ? probe.channels : 1;
        ASSERT_GT(decoded.size(), pcm.size() / 2);
        EXPECT_NEAR(testSupport::measuredFrequency(decoded, c.samplerate, channels), 440.0, 8.0);
        // The tone is half of full scale: RMS 16000 / sqrt(2).
        EXPECT_NEAR(middleRms(decoded, channels), 11314.0, 11314.0 * 0.2);
    }
}

TEST_F(aacencTest, theThreadEncodesTheProgrammeIntoItsRing)
{
    auto encoder = createEncoder(aacEndpoint(44100, 2, 64000), source);
    ASSERT_NE(encoder, nullptr);
    // Creating the encoder already registers it as a reader, before its thread starts. PCM fed in
    // between therefore waits for it.
    EXPECT_EQ(source.readerCount(), 1u);
    EXPECT_EQ(encoder->getBitrate(), 64000);
    encoderBuffer& ring = *encoder->getCircBuff();
    source.feedAll(testSupport::sinePcm(44100, 2, 440.0, 4.0));
    encoder->start();
    // The ring is read while the thread is still encoding, and quit is raised only afterwards, so
    // the programme is not cut short.
    std::string adts = drainUntilIdle(ring, source, 20s);
    EXPECT_TRUE(log.waitFor('I', "[AAC] AAC setup complete", 30s));
    setQuitRequested(true);
    encoder->join();
    EXPECT_TRUE(log.waitFor('I', "[AAC] Exiting encoder thread", 30s));
    EXPECT_EQ(ring.measuredBitrate(), -1.0) << "AAC endpoints pace on the configured bitrate";
    for (int size : source.consumedSizes())
    {
        EXPECT_LE(size, aacenc::maxLoadBytes);
        // A stereo frame of 16-bit samples is 2 * 2 = 4 bytes.
        EXPECT_EQ(size % 4, 0) << "whole sample frames only";
    }
    const std::string file = dir.file("thread.aac");
    testSupport::writeFile(file, adts);
    const auto probe = testSupport::probeAudio(file);
    EXPECT_EQ(probe.codec, "aac");
    EXPECT_EQ(probe.profile, "HE-AAC");
    EXPECT_EQ(probe.samplerate, 44100);
    const auto decoded = testSupport::decodeWithFfmpeg(file);
    // The codec holds back its last frames (nobody drains a live stream).
    EXPECT_GT(decoded.size(), 44100u * 2u * 3u);
    EXPECT_NEAR(testSupport::measuredFrequency(decoded, 44100, 2), 440.0, 8.0);
}

TEST_F(aacencTest, settingsTheCodecCannotHonourAreStartUpErrors)
{
    // The first three are refused when the codec is opened and name the profile derived from the
    // bitrate: 32000 means HE-AAC v2, which one channel cannot carry. The last fails earlier, on
    // the factory's own lower limit, so it lacks the [AAC] prefix.
    const struct
    {
        endpointRecord record;
        const char* error;
    } cases[] = {
        {aacEndpoint(44100, 1, 32000), "[AAC] Error opening AAC encoder instance: HE-AAC v2 at 32000 bit/s, "
                                       "44100 Hz, 1 channel(s): HE-AAC v2 (40 kbit/s or less) needs two "
                                       "channels"},
        {aacEndpoint(44100, 7, 256000), "[AAC] Error opening AAC encoder instance: AAC-LC at 256000 bit/s, "
                                        "44100 Hz, 7 channel(s): no AAC channel layout for this channel "
                                        "count"},
        {aacEndpoint(7000, 2, 128000), "[AAC] Error opening AAC encoder instance: AAC-LC at 128000 bit/s, "
                                       "7000 Hz, 2 channel(s): the codec refuses this sample rate, channel "
                                       "and bitrate combination"},
        {aacEndpoint(44100, 2, 4000, "aac"), "createEncoder bitrate 4000 is below 8000 bits per second"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(errorText([&] { createEncoder(c.record, source); }), c.error);
        EXPECT_EQ(source.readerCount(), 0u) << "a refused encoder leaves no registration behind";
    }
}

TEST_F(aacencTest, demandProcessRefusesAnOutputWithoutRoom)
{
    auto encoder = createFileEncoder(aacEndpoint(44100, 2, 128000, "aac"));
    const auto pcm = testSupport::sinePcm(44100, 2, 440.0, 0.1);
    unsigned char out[16];
    // The input is valid, 400 bytes being 100 stereo frames, so the zero output size alone causes
    // this error.
    EXPECT_EQ(errorText([&] { encoder->demand_process(pcm.data(), 400, out, 0); }),
              "demand_process output buffer overflow");
    // Six bytes are one and a half stereo frames.
    EXPECT_EQ(errorText([&] { encoder->demand_process(pcm.data(), 6, out, 16); }),
              "demand_process input is not a whole number of sample frames");
}

TEST_F(aacencTest, drainingTwiceGivesNothingMore)
{
    auto encoder = createFileEncoder(aacEndpoint(48000, 2, 128000, "aac"));
    const auto pcm = testSupport::sinePcm(48000, 2, 440.0, 0.5);
    const std::string first = encodeOnDemand(*encoder, pcm, 2);
    EXPECT_GT(first.size(), 0u);
    std::vector<unsigned char> buffer(65536);
    // encodeOnDemand has already flushed and drained, so a further drain returns 0 bytes and is
    // not an error.
    EXPECT_EQ(encoder->demand_process(nullptr, 0, buffer.data(), static_cast<int>(buffer.size())), 0);
}

} // namespace

namespace
{

TEST_F(aacencTest, aFailingThreadLeavesThePcmDistributionAndTheProgrammeGoesOn)
{
    auto failing = createEncoder(aacEndpoint(44100, 2, 128000), source);
    auto healthy = createEncoder(aacEndpoint(44100, 2, 64000), source);
    // The failure hits whichever encoder consumes next. Only the failing one is started before the
    // error is logged, which settles which one that is.
    source.failNextConsume();
    source.feedAll(testSupport::sinePcm(44100, 2, 440.0, 1.0));
    failing->start();
    ASSERT_TRUE(log.waitFor('E', "encoderDataConsumed attempt to consume more data than exists [test]", 10s))
        << log.text();
    // The checks below read state that the thread changes as it ends, so the test waits for its
    // exit message as well as for the error.
    EXPECT_TRUE(log.waitFor('I', "[AAC] Exiting encoder thread", 30s));
    EXPECT_TRUE(failing->getCircBuff()->producerFailed()) << "its endpoint shows the failure";
    EXPECT_EQ(source.readerCount(), 1u) << "it no longer holds the distribution up";
    EXPECT_FALSE(quitRequested()) << "the other endpoints go on";
    // This encoder was registered before the PCM was fed, so it still has that second of tone to
    // encode after the other has dropped out.
    healthy->start();
    EXPECT_FALSE(drainUntilIdle(*healthy->getCircBuff(), source, 10s).empty());
    setQuitRequested(true);
    failing->join();
    healthy->join();
}

} // namespace
