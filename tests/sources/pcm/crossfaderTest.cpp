/*
 * Checks the crossfader's delay line, its fade arithmetic and the ring buffer class
 * crossfadeBuffer. Most crossfader tests push constant or numbered samples through fadeRun, call
 * computeFadeLength where a track would end, and compare the output with values worked out by
 * hand. The crossfader counts in bytes while the vectors count in 16-bit samples, so factors of
 * two run through the expectations.
 */
#include "sources/pcm/crossfadeBuffer.h"
#include "sources/pcm/crossfader.h"

#include "tests/sources/pcmTestSupport.h"
#include "tests/support/logCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <stdexcept>
#include <vector>

namespace
{
constexpr int rate = 44100;
// In bytes: 44100 frames of 2 channels of 2 bytes. Divide by 2 for samples and by 4 for frames.
constexpr unsigned oneSecondStereo = 176400;

// Feeds samples in blocks and collects everything the crossfader gives back.
class fadeRun
{
public:
    explicit fadeRun(unsigned seconds, int channels = 2) : fader(seconds, rate, channels) {}

    // Returns the bytes produced, while output collects samples. The last block may be short:
    // 20000 samples in blocks of 4096 bytes make nine calls of 2048 samples and one of 1568.
    unsigned feed(const std::vector<std::int16_t>& samples, unsigned blockBytes = 4096)
    {
        unsigned produced = 0;
        for (std::size_t at = 0; at < samples.size(); at += blockBytes / 2)
        {
            const std::size_t n = std::min<std::size_t>(blockBytes / 2, samples.size() - at);
            std::vector<std::int16_t> area(n);
            const unsigned got =
                fader.process(samples.data() + at, unsigned(n * 2), area.data(), unsigned(n * 2));
            output.insert(output.end(), area.begin(), area.begin() + got / 2);
            produced += got;
        }
        return produced;
    }

    crossfader fader;
    std::vector<std::int16_t> output;
};

// A ramp that names each sample by its position (wrapping within 16 bits).
std::vector<std::int16_t> numbered(std::size_t count, int offset = 0)
{
    std::vector<std::int16_t> v(count);
    for (std::size_t i = 0; i < count; ++i)
    {
        v[i] = static_cast<std::int16_t>((int(i) + offset) % 30000);
    }
    return v;
}
} // namespace

TEST(Crossfader, DelaysByItsLengthOnceFull)
{
    fadeRun run(1);
    const auto first = numbered(oneSecondStereo / 2);
    EXPECT_EQ(run.feed(first), 0u) << "nothing comes out while the line fills";
    EXPECT_EQ(run.fader.held(), oneSecondStereo);

    // The offset of 7 makes this ramp differ from the first at equal positions, so new audio
    // coming out in place of the delayed audio would show.
    const auto more = numbered(20000, 7);
    EXPECT_EQ(run.feed(more, 4096), 40000u);
    const std::vector<std::int16_t> expected(first.begin(), first.begin() + 20000);
    EXPECT_EQ(run.output, expected);
}

TEST(Crossfader, FadeFromAFullLineStartsAtTheOldestSampleAndFallsPerSample)
{
    fadeRun run(1);
    const auto outgoing = pcmTest::constant(20000, 2, oneSecondStereo / 4);
    run.feed(outgoing);
    run.fader.computeFadeLength();
    EXPECT_EQ(run.fader.fadeRemaining(), oneSecondStereo);

    const auto incoming = pcmTest::constant(-10000, 2, oneSecondStereo / 4);
    EXPECT_EQ(run.feed(incoming), oneSecondStereo) << "the fade mixes all the held audio";
    ASSERT_EQ(run.output.size(), oneSecondStereo / 2);
    EXPECT_EQ(run.output[0], 20000) << "weight 1 on the outgoing tail";
    const double step = 1.0 / (oneSecondStereo / 2);
    for (std::size_t i :
         {std::size_t(1), std::size_t(2), std::size_t(4095), std::size_t(44100), std::size_t(88199)})
    {
        // The weight falls with each sample, not each frame, over 88200 samples. At i = 44100 it
        // is 0.5, giving 10000 - 5000 = 5000; at i = 88199 the mix is about -9999.66, which
        // truncates towards zero to -9999.
        const double w = (double(oneSecondStereo / 2) - double(i)) * step;
        EXPECT_EQ(run.output[i], static_cast<std::int16_t>(std::trunc(20000 * w - 10000 * (1 - w)))) << i;
    }
    EXPECT_EQ(run.fader.fadeRemaining(), 0u);
    EXPECT_EQ(run.fader.held(), 0u);

    // The fade is over: the line refills before anything more comes out.
    run.output.clear();
    EXPECT_EQ(run.feed(pcmTest::constant(5, 2, 1000)), 0u);
    EXPECT_EQ(run.fader.held(), 4000u);
}

TEST(Crossfader, ShortOutgoingMaterialFadesFromItsShare)
{
    fadeRun run(1);
    // 11025 frames are 44100 bytes, a quarter of the line, so the outgoing weight starts at 0.25
    // and 16000 * 0.25 gives the 4000 expected below. The incoming side is silence, which leaves
    // only the outgoing share in the output.
    run.feed(pcmTest::constant(16000, 2, oneSecondStereo / 16)); // 0.25 s
    run.fader.computeFadeLength();
    EXPECT_EQ(run.fader.fadeRemaining(), oneSecondStereo / 4);
    // Of the 176400 bytes fed, 44100 are mixed and come out; the other 132300 stay in the line,
    // which is not yet full.
    EXPECT_EQ(run.feed(pcmTest::constant(0, 2, oneSecondStereo / 4)), oneSecondStereo / 4)
        << "the fade lasts 0.25 s, then the line fills again";
    ASSERT_EQ(run.output.size(), oneSecondStereo / 8);
    EXPECT_EQ(run.output[0], 4000) << "the outgoing weight starts at 0.25";
    EXPECT_LT(std::abs(run.output.back()), 2);
}

TEST(Crossfader, FadeBeforeAnyAudioDoesNothing)
{
    fadeRun run(1);
    run.fader.computeFadeLength();
    EXPECT_EQ(run.fader.fadeRemaining(), 0u);
    // The fade request leaves nothing pending: the next 1000 samples simply start filling the
    // line.
    EXPECT_EQ(run.feed(numbered(1000)), 0u);
    EXPECT_EQ(run.fader.held(), 2000u);
}

TEST(Crossfader, MixingFullScaleSamplesNeverWraps)
{
    // The weights sum to one; truncation may take the sum one step towards 0.
    struct clipCase
    {
        std::int16_t value;
        int lowest;
        int highest;
    };
    for (const clipCase c : {clipCase{32767, 32766, 32767}, clipCase{-32768, -32768, -32767}})
    {
        fadeRun run(1, 1);
        // One second of mono fills the line completely, so the fade runs over the full range of
        // weights.
        run.feed(pcmTest::constant(c.value, 1, 44100));
        run.fader.computeFadeLength();
        run.feed(pcmTest::constant(c.value, 1, 44100));
        ASSERT_EQ(run.output.size(), 44100u);
        for (std::int16_t s : run.output)
        {
            ASSERT_GE(s, c.lowest);
            ASSERT_LE(s, c.highest);
        }
    }
}

TEST(Crossfader, BlockLargerThanTheOutputLimitLosesOnlyTheRest)
{
    crossfader fader(1, rate, 2);
    const auto fill = pcmTest::constant(1, 2, oneSecondStereo / 4);
    std::vector<std::int16_t> area(oneSecondStereo / 2);
    ASSERT_EQ(fader.process(fill.data(), oneSecondStereo, area.data(), oneSecondStereo), 0u);
    const auto block = pcmTest::constant(2, 2, 2000);
    // The line is already full, so 8000 bytes in push 8000 out. Only 4000 fit the output limit and
    // the others are dropped, yet the line must stay exactly full.
    EXPECT_EQ(fader.process(block.data(), 8000, area.data(), 4000), 4000u);
    EXPECT_EQ(fader.held(), oneSecondStereo);
}

TEST(Crossfader, SummaryLineCountsSecondsInAndOut)
{
    testSupport::logCapture log;
    {
        // The inner scope destroys the crossfader before the log is read, since the summary line
        // is expected from its end. Of the 10 s fed, the last second is still held, hence out=9.
        fadeRun run(1);
        run.feed(pcmTest::constant(3, 2, 441000), 17640);
    }
    const auto lines = log.linesStartingWith("I [CROSSFADER]");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "I [CROSSFADER] in=10 out=9");
}

TEST(Crossfader, ZeroLengthPassesAudioThrough)
{
    // With no line to fill, each feed returns its 6000 bytes at once, and a fade request between
    // the two feeds must change nothing.
    fadeRun run(0);
    const auto input = numbered(3000);
    EXPECT_EQ(run.feed(input), 6000u);
    run.fader.computeFadeLength();
    EXPECT_EQ(run.feed(input), 6000u);
    std::vector<std::int16_t> twice = input;
    twice.insert(twice.end(), input.begin(), input.end());
    EXPECT_EQ(run.output, twice);
}

TEST(CrossfadeBuffer, WrapsAndGuardsItsCapacity)
{
    crossfadeBuffer ring(10);
    const unsigned char in[] = {1, 2, 3, 4, 5, 6, 7, 8};
    unsigned char out[8] = {};
    ring.writeTHROW(in, 8);
    ring.readTHROW(out, 6);
    // Two bytes, 7 and 8, are left from the first write, so these eight fill the ring to exactly
    // 10. Two go in at the end and six at the start.
    ring.writeTHROW(in, 8); // wraps around the end
    EXPECT_TRUE(ring.full());
    try
    {
        ring.writeTHROW(in, 1);
        FAIL() << "overrun accepted";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "writeTHROW buffer overrun");
    }
    unsigned char rest[10] = {};
    // Reading all ten bytes at once crosses the wrap as well and must return them in the order
    // written. It also empties the ring, which the underrun check needs.
    ring.readTHROW(rest, 10);
    const unsigned char expected[10] = {7, 8, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_TRUE(std::equal(rest, rest + 10, expected));
    try
    {
        ring.readTHROW(out, 1);
        FAIL() << "underrun accepted";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "readTHROW buffer underrun");
    }
}
