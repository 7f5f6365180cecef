/*
 * Checks the DSP chains that audio passes through on its way to a sink, and the gain stage and
 * replay gain rules that work within them. A process call takes a block through the active stages
 * of one chain and gives the result to the sink, borrowing buffers from a pool when the audio has
 * to change. The chain tests collect the output with a recorder, while the gain tests call
 * dsp_gain directly. Gain stages must be added before a replay gain can be set, because those
 * calls look the stage up in its chain.
 */
#include "sources/pcm/dspChains.h"
#include "sources/pcm/dsp_gain.h"

#include "tests/sources/configScope.h"
#include "tests/sources/pcmTestSupport.h"
#include "tests/support/logCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

// What reached the end of a chain.
struct recordedBlock
{
    int sampleRate = 0;
    int channels = 0;
    // Kept only so its address can be compared with the caller's block. The samples are copied,
    // since the buffer behind the pointer may be a pooled one that is used again after the sink
    // returns.
    const std::int16_t* pointer = nullptr;
    std::vector<std::int16_t> samples;
};

// Holds a pointer to the vector and not the vector itself, so copies of the sink add to the same
// list and the call operator can be const.
struct recorder
{
    std::vector<recordedBlock>* blocks;
    void operator()(int sampleRate, int channels, const std::int16_t* samples, unsigned byteLength) const
    {
        blocks->push_back(
            {sampleRate, channels, samples, std::vector<std::int16_t>(samples, samples + byteLength / 2)});
    }
};

// A stage that cannot work in place: it doubles every frame into stereo.
class toStereo : public dspInterface
{
public:
    bool isActive() const override { return true; }
    bool canConvertInPlace(int, int, unsigned) override { return false; }
    unsigned convertInPlace(int, int, std::int16_t*, unsigned) override
    {
        throw std::logic_error("not in place");
    }
    // Called without an output it only reports the bytes needed and leaves the out parameters
    // alone, so a caller can size a buffer first. Mono needs twice the input, as each sample is
    // written to both channels; anything else is copied at its own size.
    unsigned convert(int sampleRate, int channels, const std::int16_t* input, unsigned inputBytes,
                     int& outRate, int& outChannels, std::int16_t* output, unsigned& outBytes) override
    {
        const unsigned needed = channels == 1 ? inputBytes * 2 : inputBytes;
        if (output != nullptr)
        {
            for (unsigned i = 0; i < inputBytes / 2; ++i)
            {
                if (channels == 1)
                {
                    output[2 * i] = output[2 * i + 1] = input[i];
                }
                else
                {
                    output[i] = input[i];
                }
            }
            outRate = sampleRate;
            outChannels = 2;
            outBytes = needed;
        }
        return needed;
    }
};

class DspChains : public ::testing::Test
{
protected:
    // The tests of this fixture start with gain stages in place that are not yet set; the set-up
    // tests further down build their chains without them.
    DspChains() { chains.addGainStages(); }

    dspChains chains;
    std::vector<recordedBlock> blocks;
    recorder sink{&blocks};
};

} // namespace

TEST_F(DspChains, InactiveChainHandsTheCallersBufferOnUnchanged)
{
    const auto block = pcmTest::sine(44100, {440.0, 550.0}, 20000.0, 1000);
    chains.processFile(44100, 2, block.data(), 4000, sink);
    ASSERT_EQ(blocks.size(), 1u);
    // With no active stage there is no reason to copy, so the sink must see the caller's own
    // address.
    EXPECT_EQ(blocks[0].pointer, block.data());
    EXPECT_EQ(blocks[0].samples, block);
    EXPECT_FALSE(chains.gainStage(dspChains::fileChain)->isActive());
}

TEST_F(DspChains, ActiveGainWorksOnACopy)
{
    chains.djReplayGain(-6.0);
    const std::vector<std::int16_t> block = {10000, -10000, 32767, -32768};
    chains.processDJ(22050, 1, block.data(), 8, sink);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_NE(blocks[0].pointer, block.data());
    EXPECT_EQ(blocks[0].sampleRate, 22050);
    EXPECT_EQ(blocks[0].channels, 1);
    // The factor is about 0.501, and the casts cut towards zero, so 10000 becomes 5011 and -10000
    // becomes -5011.
    const double f = std::pow(10.0, -6.0 / 20.0);
    EXPECT_EQ(blocks[0].samples,
              (std::vector<std::int16_t>{std::int16_t(10000 * f), std::int16_t(-10000 * f),
                                         std::int16_t(32767 * f), std::int16_t(-32768 * f)}));
    EXPECT_EQ(block[0], 10000) << "the caller's block is untouched";
}

TEST_F(DspChains, EachChainHasItsOwnGain)
{
    // Only the capture chain gets a gain, and the other three chains must pass the samples on as
    // they are. At 3 dB the factor is 1.4125, which turns 1000 into 1412 and 2000 into 2825.
    chains.captureReplayGain(3.0);
    const std::vector<std::int16_t> block = {1000, 2000};
    chains.processFile(44100, 1, block.data(), 4, sink);
    chains.processRelay(44100, 1, block.data(), 4, sink);
    chains.processConverter(44100, 1, block.data(), 4, sink);
    chains.processCapture(44100, 1, block.data(), 4, sink);
    ASSERT_EQ(blocks.size(), 4u);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(blocks[i].samples, block) << i;
    }
    EXPECT_EQ(blocks[3].samples, (std::vector<std::int16_t>{1412, 2825}));
}

TEST_F(DspChains, FixedGainsOfZeroSwitchTheStageOff)
{
    struct gainCase
    {
        double gain;
        bool active;
        double factor;
    };
    // Zero comes first and is followed by real gains, so the same stages also have to switch on
    // again after being off.
    const gainCase cases[] = {{0.0, false, 1.0}, {-3.0, true, 0.7079}, {6.0, true, 1.9953}};
    for (const gainCase& c : cases)
    {
        chains.djReplayGain(c.gain);
        chains.captureReplayGain(c.gain);
        for (auto id : {dspChains::djChain, dspChains::captureChain})
        {
            const dsp_gain* stage = chains.gainStage(id);
            EXPECT_EQ(stage->isActive(), c.active) << c.gain;
            EXPECT_NEAR(stage->factor(), c.factor, 1e-4) << c.gain;
        }
    }
}

TEST_F(DspChains, NonInPlaceStageSwapsBuffersAndChangesTheFormat)
{
    chains.addStage(dspChains::fileChain, std::make_unique<toStereo>());
    chains.fileReplayGain(false, 0.0);
    const auto block = pcmTest::sine(8000, {300.0}, 5000.0, 75000); // 150,000 bytes, stereo needs 300,000
    chains.processFile(8000, 1, block.data(), 150000, sink);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].channels, 2);
    ASSERT_EQ(blocks[0].samples.size(), 150000u);
    EXPECT_EQ(blocks[0].samples[2 * 1234], block[1234]);
    EXPECT_EQ(blocks[0].samples[2 * 1234 + 1], block[1234]);
    // The list is in ascending order. The 150000 entry matches the mono input and the 300000 entry
    // the stereo output, so a stage that can't work in place needs two buffers at once, one to
    // read and one to write.
    const auto pooled = chains.pooledCapacities();
    EXPECT_EQ(pooled, (std::vector<unsigned>{100000, 100000, 150000, 300000}));
}

// Sixteen sizes from 110000 to 200000 bytes in steps of 6000 go through, and the ten largest are
// kept, so the smallest one left is 200000 - 9 * 6000 = 146000.
TEST_F(DspChains, PoolKeepsTheTenLargestBuffers)
{
    chains.djReplayGain(1.0);
    std::vector<std::int16_t> block(100000);
    for (unsigned bytes = 110000; bytes <= 200000; bytes += 6000)
    {
        chains.processDJ(44100, 2, block.data(), bytes, sink);
        // The second call with the same size must reuse the buffer from the first. If it made
        // another, the pool would hold pairs, and the smallest of the ten would be 176000.
        chains.processDJ(44100, 2, block.data(), bytes, sink);
    }
    const auto pooled = chains.pooledCapacities();
    ASSERT_EQ(pooled.size(), bufferPool::maxKept);
    EXPECT_EQ(pooled.front(), 146000u);
    EXPECT_EQ(pooled.back(), 200000u);
}

TEST_F(DspChains, BuffersComeBackWhenTheSinkThrows)
{
    chains.djReplayGain(2.0);
    std::vector<std::int16_t> block(60000);
    const auto failing = [](int, int, const std::int16_t*, unsigned)
    { throw std::runtime_error("encoder gone"); };
    // Five failures in a row must leave a single buffer of 120000 bytes: one that was lost would
    // be absent from the pool, and one not reused would appear more than once.
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_THROW(chains.processDJ(44100, 2, block.data(), 120000, failing), std::runtime_error);
    }
    EXPECT_EQ(chains.pooledCapacities(), (std::vector<unsigned>{100000, 100000, 120000}));
}

// Three bytes are one and a half samples. The gain stage refuses them, and because that happens
// before the sink is called, no block may be recorded.
TEST_F(DspChains, OddLengthThroughAnActiveGainFails)
{
    chains.djReplayGain(-1.0);
    const std::vector<std::int16_t> block = {1, 2};
    try
    {
        chains.processDJ(44100, 1, block.data(), 3, sink);
        FAIL() << "odd length accepted";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "convertInPlace can only except 16 bit values");
    }
    EXPECT_TRUE(blocks.empty());
}

// Two set-up errors have separate messages: a chain with no stage to find, and a chain whose stage
// is something other than a dsp_gain. Both are logic errors, thrown by the replay gain calls and
// not later while audio is processed.
TEST(DspChainsSetUp, MissingGainStagesAreReported)
{
    struct lookup
    {
        // A plain function pointer is enough, as the lambdas in the table capture nothing.
        void (*call)(dspChains&);
        const char* missing;
        const char* notGain;
    };
    const lookup cases[] = {
        {[](dspChains& c) { c.fileReplayGain(true, 1.0); }, "replayGain gain dsp does not exist",
         "replayGain gain dsp does not exist. cast failed"},
        {[](dspChains& c) { c.converterReplayGain(false, 0.0); }, "replayGain gain dsp does not exist",
         "replayGain gain dsp does not exist. cast failed"},
        {[](dspChains& c) { c.djReplayGain(1.0); }, "djReplayGain DJ gain dsp does not exist",
         "djReplayGain DJ gain dsp does not exist. cast failed"},
        {[](dspChains& c) { c.captureReplayGain(1.0); }, "captureReplayGain capture gain dsp does not exist",
         "captureReplayGain capture gain dsp does not exist. cast failed"},
    };
    for (const lookup& c : cases)
    {
        dspChains empty;
        try
        {
            c.call(empty);
            ADD_FAILURE() << "no error for " << c.missing;
        }
        catch (const std::logic_error& e)
        {
            EXPECT_STREQ(e.what(), c.missing);
        }
        dspChains other;
        // Every chain gets the wrong kind of stage, so the same object serves whichever chain the
        // call looks into.
        for (int id = 0; id < dspChains::chainCount; ++id)
        {
            other.addStage(dspChains::chainId(id), std::make_unique<toStereo>());
        }
        try
        {
            c.call(other);
            ADD_FAILURE() << "no error for " << c.notGain;
        }
        catch (const std::logic_error& e)
        {
            EXPECT_STREQ(e.what(), c.notGain);
        }
    }
}

TEST(DspGain, ScalesByDecibelsTruncatingAndClipping)
{
    struct gainCase
    {
        double db;
        std::int16_t in;
        std::int16_t out;
    };
    // A factor of 0.8414 gives 8413.95 for 10000, and the fraction is cut towards zero: 8413, and
    // -8413 for the negative. 20 dB is a factor of ten, so 3276 still fits as 32760 while 3277
    // would be 32770 and is held at 32767. Negative samples stop at -32768.
    const gainCase cases[] = {
        {-1.5, 10000, 8413}, {-1.5, -10000, -8413}, {6.0, 30000, 32767}, {6.0, -30000, -32768},
        {6.0, 1000, 1995},   {-6.0, -3, -1},        {20.0, 3276, 32760}, {20.0, 3277, 32767},
        {-120.0, 32767, 0},  {0.0, -32768, -32768},
    };
    for (const gainCase& c : cases)
    {
        dsp_gain gain;
        gain.setGain(true, c.db);
        std::int16_t sample = c.in;
        EXPECT_EQ(gain.convertInPlace(44100, 1, &sample, 2), 2u);
        EXPECT_EQ(sample, c.out) << c.db << " dB on " << c.in;
    }
}

TEST(DspGain, LongBlocksGetTheSameProductsAsSingleSamples)
{
    // Blocks of any length, odd tails included, follow the per-sample rule.
    std::vector<std::int16_t> block(1003);
    std::uint32_t seed = 12345;
    for (auto& s : block)
    {
        // A fixed seed makes the same pseudo-random samples on every run, so a failure can be
        // repeated. The shift takes the upper half of the 32-bit state.
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<std::int16_t>(seed >> 16);
    }
    // The two extreme values sit at the front so that even the shortest length includes them, and
    // positive gains have something to clip.
    block[0] = -32768;
    block[1] = 32767;
    for (double db : {-20.0, -1.5, 0.0, 0.5, 3.0, 6.0, 12.0})
    {
        dsp_gain gain;
        gain.setGain(true, db);
        // 1003 is 3 more than a multiple of 8, and 7 is less than 8, so a loop that handles
        // samples in groups must also treat the remainder correctly.
        for (std::size_t length : {std::size_t(1003), std::size_t(8), std::size_t(7)})
        {
            std::vector<std::int16_t> inPlace(block.begin(), block.begin() + std::ptrdiff_t(length));
            gain.convertInPlace(44100, 2, inPlace.data(), unsigned(length * 2));
            std::vector<std::int16_t> copied(length);
            gain.convertInto(44100, 2, block.data(), copied.data(), unsigned(length * 2));
            for (std::size_t i = 0; i < length; ++i)
            {
                // Clamping has to come before the cast, because converting a double outside the
                // 16-bit range is undefined. The cast then drops the fraction.
                const double v = std::clamp(block[i] * gain.factor(), -32768.0, 32767.0);
                ASSERT_EQ(inPlace[i], static_cast<std::int16_t>(v))
                    << db << " dB, sample " << i << " of " << length;
                ASSERT_EQ(copied[i], inPlace[i]) << db << " dB, sample " << i << " of " << length;
            }
        }
    }
}

TEST(DspGain, CopyingFormKeepsTheFormatAndChecksTheLength)
{
    dsp_gain gain;
    gain.setGain(true, 6.0);
    const std::vector<std::int16_t> in = {100, -100};
    std::vector<std::int16_t> out(2);
    int rate = 0;
    int channels = 0;
    unsigned bytes = 0;
    // Without an output buffer the call only returns the size needed. The second call, with a
    // buffer, is the one whose rate, channels and byte count are checked.
    EXPECT_EQ(gain.convert(32000, 2, in.data(), 4, rate, channels, nullptr, bytes), 4u);
    EXPECT_EQ(gain.convert(32000, 2, in.data(), 4, rate, channels, out.data(), bytes), 4u);
    EXPECT_EQ(rate, 32000);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(bytes, 4u);
    // 100 times 1.9953 is 199.5, cut to 199, and the negative sample mirrors it.
    EXPECT_EQ(out, (std::vector<std::int16_t>{199, -199}));
    try
    {
        gain.convert(32000, 2, in.data(), 3, rate, channels, out.data(), bytes);
        FAIL() << "odd length accepted";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "convert can only except 16 bit values");
    }
}

// The file chain and the converter chain follow the same rule, so each row is run through both.
TEST(ReplayGain, FileRuleFollowsTheOptions)
{
    struct ruleCase
    {
        const char* options;
        bool found;
        double fileGain;
        bool active;
        double gain;
        const char* debugLine;
    };
    // A gain found in the file counts only with applyreplaygain on, and then 6 dB are added unless
    // enhancereplaygain is 0: -7.5 becomes -1.5, while 2.25 stays. With no gain found, or with
    // applyreplaygain off, defaultreplaygain is used if given; with neither, the stage is
    // inactive. The last row repeats the second without gaindebug, so the gain is the same but no
    // line is written.
    const ruleCase cases[] = {
        {"gaindebug=1\n", true, -7.5, false, 0.0, "D [REPLAYGAIN] no gain adjust"},
        {"gaindebug=1\napplyreplaygain=1\n", true, -7.5, true, -1.5,
         "D [REPLAYGAIN] found in file. Set to -1.5"},
        {"gaindebug=1\napplyreplaygain=1\nenhancereplaygain=0\n", true, 2.25, true, 2.25,
         "D [REPLAYGAIN] found in file. Set to 2.25"},
        {"gaindebug=1\napplyreplaygain=1\ndefaultreplaygain=-4\n", false, 3.0, true, -4.0,
         "D [REPLAYGAIN] using default value of -4"},
        {"gaindebug=1\ndefaultreplaygain=-4\n", true, -7.5, true, -4.0,
         "D [REPLAYGAIN] using default value of -4"},
        {"applyreplaygain=1\n", true, -7.5, true, -1.5, nullptr},
    };
    for (const ruleCase& c : cases)
    {
        SCOPED_TRACE(c.options);
        testSupport::logCapture log;
        {
            sourcesTest::configScope options(c.options);
            for (auto chain : {dspChains::fileChain, dspChains::converterChain})
            {
                dspChains chains;
                chains.addGainStages();
                if (chain == dspChains::fileChain)
                {
                    chains.fileReplayGain(c.found, c.fileGain);
                }
                else
                {
                    chains.converterReplayGain(c.found, c.fileGain);
                }
                const dsp_gain* stage = chains.gainStage(chain);
                EXPECT_EQ(stage->isActive(), c.active);
                EXPECT_DOUBLE_EQ(stage->gain(), c.gain);
            }
        }
        const auto debug = log.linesStartingWith("D [REPLAYGAIN]");
        if (c.debugLine == nullptr)
        {
            EXPECT_TRUE(debug.empty());
        }
        else
        {
            // The line is expected twice, once for each of the two chains run under the same
            // options.
            EXPECT_EQ(debug, (std::vector<std::string>{c.debugLine, c.debugLine}));
        }
    }
}

TEST(ReplayGain, TaggedFileAtMinusSevenAndAHalfPlaysAtMinusOneAndAHalf)
{
    sourcesTest::configScope options("applyreplaygain=1\n");
    dspChains chains;
    chains.addGainStages();
    chains.fileReplayGain(true, -7.5);
    // The -7.5 dB tag plus 6 dB gives -1.5 dB, a factor of about 0.8414. Applied to 20000 that is
    // 16827.9, which is cut to 16827.
    EXPECT_NEAR(chains.gainStage(dspChains::fileChain)->factor(), 0.841, 0.001);
    std::vector<recordedBlock> blocks;
    const std::vector<std::int16_t> block = {20000, -20000};
    chains.processFile(44100, 2, block.data(), 4, recorder{&blocks});
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].samples, (std::vector<std::int16_t>{16827, -16827}));
}
