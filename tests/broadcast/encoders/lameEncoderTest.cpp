/*
 * Drives the LAME wrapper through its required order: open with the settings, init to learn the
 * frame size, encodeFrame until the samples are used up, then encodeFrame with no input until
 * nothing more comes out. The resulting stream is scanned frame by frame and decoded to compare it
 * with the input tone. Other tests cover the quality mapping, the settings that open refuses and
 * calls made out of order.
 */
#include "broadcast/encoders/lameEncoder.h"

#include "tests/support/mp3Decode.h"
#include "tests/support/mp3Frames.h"
#include "tests/support/pcmSignal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Scales 16-bit samples to the range from -1.0 up to just below 1.0: -32768 gives -1.0 and 16384
// gives 0.5.
std::vector<float> toFloat(const std::vector<std::int16_t>& pcm)
{
    std::vector<float> out(pcm.size());
    for (std::size_t i = 0; i < pcm.size(); ++i)
    {
        out[i] = static_cast<float>(pcm[i]) / 32768.0f;
    }
    return out;
}

// Feeds everything frame by frame, then drains.
std::string encodeAll(lameEncoder& kit, const std::vector<float>& samples)
{
    std::string out;
    std::vector<unsigned char> block(65536);
    const float* pos = samples.data();
    // Counts single samples over all channels, so one stereo frame of 1152 samples per channel is
    // 2304 here.
    auto left = static_cast<unsigned>(samples.size());
    std::uint32_t frameWord = 0;
    while (left > 0)
    {
        const unsigned before = left;
        std::size_t produced = 0;
        EXPECT_EQ(kit.encodeFrame(pos, left, frameWord, block.size(), block.data(), produced), 0);
        // The loop ends only when left reaches 0, so a call that takes nothing would never let it
        // finish.
        EXPECT_LT(left, before) << "every call takes samples";
        out.append(reinterpret_cast<const char*>(block.data()), produced);
        // encodeFrame lowers left but does not move the pointer. If left drops from 4608 to 2304,
        // pos moves on by 2304 floats.
        pos += before - left;
    }
    for (;;)
    {
        unsigned none = 0;
        std::size_t produced = 0;
        // Null input with a zero count asks for what the encoder still holds. It is repeated until
        // a call produces no bytes.
        EXPECT_EQ(kit.encodeFrame(nullptr, none, frameWord, block.size(), block.data(), produced), 0);
        if (produced == 0)
        {
            break;
        }
        out.append(reinterpret_cast<const char*>(block.data()), produced);
    }
    return out;
}

struct encodeCase
{
    int samplerate;
    int bitrate;
    int channels;
    int mode;
    // Samples per channel in one MP3 frame: 1152 at 32000 Hz and above, 576 at the lower rates.
    // init must report the same number.
    int frameSamples;
    // Follows the mode as well as the input: stereo input encoded with modeMono comes out as one
    // channel.
    int expectedChannels;
};

constexpr encodeCase encodeCases[] = {
    {44100, 128000, 2, lameEncoder::modeAuto, 1152, 2},
    {44100, 96000, 2, lameEncoder::modeStereo, 1152, 2},
    {48000, 64000, 1, lameEncoder::modeAuto, 1152, 1},
    {22050, 32000, 1, lameEncoder::modeMono, 576, 1},
    {32000, 56000, 2, lameEncoder::modeMono, 1152, 1},
    {16000, 24000, 2, lameEncoder::modeJointStereo, 576, 2},
};

TEST(lameEncoderTest, encodesConstantBitrateFramesThatDecodeToTheInput)
{
    for (const auto& c : encodeCases)
    {
        SCOPED_TRACE(std::to_string(c.samplerate) + "/" + std::to_string(c.bitrate) + "/" +
                     std::to_string(c.channels) + " mode " + std::to_string(c.mode));
        // A new encoder for each case, because an encoder that is open refuses a second open.
        lameEncoder kit;
        ASSERT_EQ(kit.open(c.samplerate, c.bitrate, c.channels, 5, c.mode), lameEncoder::openOk);
        std::uint32_t frameWord = 0;
        ASSERT_EQ(kit.init(frameWord), 0);
        EXPECT_EQ(frameWord, static_cast<std::uint32_t>(c.frameSamples));

        const double tone = 441.0;
        const auto pcm = testSupport::sinePcm(c.samplerate, c.channels, tone, 2.0);
        const std::string mp3 = encodeAll(kit, toFloat(pcm));

        const auto scan = testSupport::scanMp3(mp3);
        // No bytes may lie outside the frames the scan recognised.
        EXPECT_EQ(scan.skipped, 0u);
        EXPECT_TRUE(scan.contiguous);
        ASSERT_FALSE(scan.frames.empty());
        for (const auto& frame : scan.frames)
        {
            ASSERT_EQ(frame.bitrate, c.bitrate);
            ASSERT_EQ(frame.samplerate, c.samplerate);
            ASSERT_EQ(frame.channels, c.expectedChannels);
        }
        // Two seconds at 44100 Hz are 88200 / 1152 = 76.6 frames, so 77 to 80 are accepted. The
        // extra frames allow for encoder delay and the padding of the last frame.
        const double frames = 2.0 * c.samplerate / c.frameSamples;
        EXPECT_GE(static_cast<double>(scan.frames.size()), frames);
        EXPECT_LE(static_cast<double>(scan.frames.size()), frames + 4);

        const auto decoded = testSupport::decodeMp3(mp3);
        EXPECT_EQ(decoded.samplerate, c.samplerate);
        ASSERT_GT(decoded.channels, 0);
        EXPECT_NEAR(testSupport::measuredFrequency(decoded.pcm, c.samplerate, decoded.channels), tone, 15.0);
        // The input tone peaks at 16000, and the wide margin allows for the loss in encoding.
        EXPECT_NEAR(testSupport::peakLevel(decoded.pcm, decoded.channels), 16000, 3000);
    }
}

// mp3quality 0 (the default) leaves the choice to LAME: its recommended
// quality, not its slowest search; 1 to 9 are LAME's own qualities. At every
// quality the stream keeps the constant bitrate asked for.
TEST(lameEncoderTest, qualityZeroIsLamesDefaultAndTheOthersAreLamesOwn)
{
    // A bare LAME handle with the same rate, channels and bitrate as the wrapper gets below, but
    // with no quality set. Asking LAME itself keeps the expected default right for whichever
    // library version is linked.
    lame_global_flags* reference = lame_init();
    ASSERT_NE(reference, nullptr);
    lame_set_in_samplerate(reference, 44100);
    lame_set_num_channels(reference, 2);
    lame_set_VBR(reference, vbr_off);
    lame_set_brate(reference, 128);
    ASSERT_GE(lame_init_params(reference), 0);
    // Read after lame_init_params, which settles the values left unset.
    const int lameDefault = lame_get_quality(reference);
    lame_close(reference);
    ASSERT_GT(lameDefault, 0) << "LAME's default is not its slowest search";

    struct qualityCase
    {
        int given;
        int used;
    };
    // Negative values behave like 0, and values above 9 are held at 9, as 12 shows.
    const qualityCase cases[] = {{0, lameDefault}, {-4, lameDefault}, {1, 1}, {2, 2},
                                 {5, 5},           {7, 7},           {9, 9}, {12, 9}};
    const auto pcm = toFloat(testSupport::sinePcm(44100, 2, 441.0, 0.5));
    for (const qualityCase& c : cases)
    {
        SCOPED_TRACE(c.given);
        lameEncoder kit;
        ASSERT_EQ(kit.open(44100, 128000, 2, c.given, lameEncoder::modeAuto), lameEncoder::openOk);
        EXPECT_EQ(kit.algorithmQuality(), -1) << "not open before init";
        std::uint32_t frameWord = 0;
        ASSERT_EQ(kit.init(frameWord), 0);
        EXPECT_EQ(kit.algorithmQuality(), c.used);
        const auto scan = testSupport::scanMp3(encodeAll(kit, pcm));
        ASSERT_FALSE(scan.frames.empty());
        for (const auto& frame : scan.frames)
        {
            ASSERT_EQ(frame.bitrate, 128000);
        }
    }
}

struct refusedCase
{
    int samplerate;
    int bitrate;
    int channels;
    int mode;
    int code;
};

// Each row breaks a single setting and keeps the others at values that encode elsewhere in these
// tests, so the expected code has one possible cause.
constexpr refusedCase refusedCases[] = {
    {44100, 128000, 0, 0, lameEncoder::openBadChannels},
    {44100, 128000, 3, 0, lameEncoder::openBadChannels},
    {44100, 128000, 6, 0, lameEncoder::openBadChannels},
    {7000, 128000, 2, 0, lameEncoder::openBadSampleRate},
    {96000, 128000, 2, 0, lameEncoder::openBadSampleRate},
    {0, 128000, 2, 0, lameEncoder::openBadSampleRate},
    {44100, 4000, 2, 0, lameEncoder::openBadBitrate},
    {44100, 0, 2, 0, lameEncoder::openBadBitrate},
    {44100, 128000, 2, 4, lameEncoder::openBadMode},
    {44100, 128000, 2, -1, lameEncoder::openBadMode},
};

TEST(lameEncoderTest, refusesSettingsItCannotEncode)
{
    for (const auto& c : refusedCases)
    {
        lameEncoder kit;
        EXPECT_EQ(kit.open(c.samplerate, c.bitrate, c.channels, 0, c.mode), c.code)
            << c.samplerate << "/" << c.bitrate << "/" << c.channels << " mode " << c.mode;
        EXPECT_FALSE(kit.isOpen());
        // A code without a text of its own would fall back to unknown error, so this ties each
        // refusal to a real description.
        EXPECT_STRNE(lameEncoder::describe(c.code), "unknown error");
    }
}

TEST(lameEncoderTest, encodingBeforeInitAndAfterDrainFails)
{
    lameEncoder kit;
    // One full frame of silence: 1152 samples for each of two channels.
    std::vector<float> samples(2304, 0.0f);
    std::vector<unsigned char> block(16384);
    unsigned count = 2304;
    std::uint32_t frameWord = 0;
    std::size_t produced = 0;
    EXPECT_NE(kit.encodeFrame(samples.data(), count, frameWord, block.size(), block.data(), produced), 0);

    ASSERT_EQ(kit.open(44100, 128000, 2, 5, 0), 0);
    // The refused second open must leave the first one usable, since init and encoding carry on
    // from it.
    EXPECT_EQ(kit.open(44100, 128000, 2, 5, 0), lameEncoder::openAlreadyOpen);
    ASSERT_EQ(kit.init(frameWord), 0);
    ASSERT_EQ(kit.encodeFrame(samples.data(), count, frameWord, block.size(), block.data(), produced), 0);
    EXPECT_EQ(count, 0u);
    unsigned none = 0;
    // The first drain returns the audio held back from the frame above, and the second has nothing
    // left yet still succeeds.
    ASSERT_EQ(kit.encodeFrame(nullptr, none, frameWord, block.size(), block.data(), produced), 0);
    EXPECT_GT(produced, 0u);
    ASSERT_EQ(kit.encodeFrame(nullptr, none, frameWord, block.size(), block.data(), produced), 0);
    EXPECT_EQ(produced, 0u);
    // The earlier successful call lowered the count to 0. It is set again so that the refusal is
    // for real input after the drain, not for an empty call.
    count = 2304;
    EXPECT_NE(kit.encodeFrame(samples.data(), count, frameWord, block.size(), block.data(), produced), 0);
}

TEST(lameEncoderTest, libraryInfoNamesTheLibraryVersion)
{
    const auto info = lameEncoder::libInfo();
    // Only the major version is fixed; the rest may vary with the installed library.
    EXPECT_EQ(info.version.rfind("3.", 0), 0u) << info.version;
    EXPECT_FALSE(info.build.empty());
}

} // namespace
