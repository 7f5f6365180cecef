/*
 * Exercises the resampler by pushing generated 16-bit PCM through process() and judging what comes
 * out. The convert helpers feed a stream block by block and join the results, so position and
 * filter history must survive from call to call. Expected output comes from three sources:
 * measured sine levels, small integer results worked out from the table, and a separate reference
 * conversion that must match sample for sample. Other tests cover the copying path, format limits,
 * output limits and the log lines, some of which are read only after the resampler has been
 * destroyed.
 */
#include "sources/pcm/interpolationTable.h"
#include "sources/pcm/resampler.h"

#include "tests/sources/pcmTestSupport.h"
#include "tests/support/logCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

// Runs the whole input through a resampler in blocks of blockFrames frames.
std::vector<std::int16_t> convert(resampler& r, const std::vector<std::int16_t>& input,
                                  std::size_t blockFrames)
{
    // Counts samples, not frames, so a block never splits a stereo pair; the last block may be
    // shorter.
    const std::size_t step = blockFrames * r.inputChannels();
    std::vector<std::int16_t> out;
    // Shared by all blocks. It has to hold the output of the largest single block, since process()
    // throws when its output limit is exceeded.
    std::vector<std::int16_t> area(1 << 20);
    for (std::size_t at = 0; at < input.size(); at += step)
    {
        const std::size_t n = std::min(step, input.size() - at);
        // Sizes passed to and returned by process() are in bytes, hence the factors of 2 around
        // the sample counts.
        const unsigned bytes =
            r.process(input.data() + at, unsigned(n * 2), area.data(), unsigned(area.size() * 2));
        out.insert(out.end(), area.begin(), area.begin() + bytes / 2);
    }
    return out;
}

// Starts each conversion with a new resampler, so results that are compared with each other begin
// from the same zeroed history.
std::vector<std::int16_t> convert(int inRate, int inChannels, int outRate, int outChannels,
                                  const std::vector<std::int16_t>& input, std::size_t blockFrames)
{
    resampler r(inRate, inChannels, outRate, outChannels);
    return convert(r, input, blockFrames);
}

struct formatCase
{
    int inRate;
    int inChannels;
    int outRate;
    int outChannels;
};

// Mixes rising, falling and equal rates with changes in channel count. No entry has identical
// input and output formats, as that would select plain copying instead of the filter.
constexpr formatCase formatCases[] = {
    {44100, 2, 48000, 2}, {48000, 2, 44100, 2}, {44100, 2, 22050, 1}, {22050, 1, 44100, 2},
    {8000, 1, 48000, 2},  {96000, 2, 44100, 1}, {44100, 1, 44100, 2}, {44100, 2, 44100, 1},
    {32000, 2, 16000, 2}, {11025, 2, 32000, 1}, {44100, 2, 8000, 1},
};

} // namespace

TEST(Resampler, SineKeepsItsFrequencyAndLevelAcrossFormats)
{
    // Left at 1/44 of the lower rate (1 kHz between 44.1 kHz formats) and
    // right at 1.5 times that (a mono input has only the left), well inside
    // the interpolator's flat band: the output must carry the same components,
    // scaled by the headroom factor 0.9 and row sums a little under unity.
    constexpr double amplitude = 12000.0;
    for (const formatCase& c : formatCases)
    {
        SCOPED_TRACE(std::to_string(c.inRate) + "/" + std::to_string(c.inChannels) + " -> " +
                     std::to_string(c.outRate) + "/" + std::to_string(c.outChannels));
        // The lower rate sets the limit in both directions. For 44100 to 22050, 22050 / 44 rounds
        // to 501 Hz, and the right channel gets 751.5 Hz.
        const double low = std::round(std::min(c.inRate, c.outRate) / 44.0);
        const std::vector<double> inFrequencies =
            c.inChannels == 2 ? std::vector<double>{low, 1.5 * low} : std::vector<double>{low};
        const auto input = pcmTest::sine(c.inRate, inFrequencies, amplitude, std::size_t(c.inRate));
        // Blocks of 509 frames, a prime number, make the block boundaries fall at varying
        // positions within the conversion.
        const auto output = convert(c.inRate, c.inChannels, c.outRate, c.outChannels, input, 509);

        const std::size_t frames = output.size() / c.outChannels;
        EXPECT_NEAR(double(frames), double(c.outRate), 4.0);
        // Skip the filter's run-in from the zeroed history.
        const std::size_t settle = 64;
        for (int ch = 0; ch < c.outChannels; ++ch)
        {
            const auto x = pcmTest::channel(output, c.outChannels, ch, settle);
            std::vector<std::pair<double, double>> expected; // frequency, amplitude
            if (c.inChannels == 1)
            {
                expected = {{low, amplitude}};
            }
            else if (c.outChannels == 2)
            {
                expected = {{inFrequencies[ch], amplitude}};
            }
            else
            {
                // Downmixing averages the channels, so each sine arrives at half its level, 6000
                // instead of 12000.
                expected = {{low, amplitude / 2}, {1.5 * low, amplitude / 2}};
            }
            double explainedPower = 0.0;
            for (const auto& [frequency, level] : expected)
            {
                const double found = pcmTest::amplitudeAt(x, c.outRate, frequency);
                // The row sums put the gain between 0.9 at phase 0 and about 0.89 in the middle
                // (0.9 * 32420 / 32768); the window of 0.879 to 0.903 covers both.
                EXPECT_NEAR(found / level, 0.9 * 0.99, 0.012) << "at " << frequency << " Hz";
                explainedPower += found * found / 2;
            }
            const double total = pcmTest::rms(x);
            // A sine of amplitude a has mean power a * a / 2, and powers at different frequencies
            // add. Whatever the total holds beyond that sum is distortion or noise, limited here
            // to 0.5 percent.
            EXPECT_LT(total * total - explainedPower, 0.005 * explainedPower) << "energy outside the sines";
            // Counting zero crossings gives a meaningful frequency only when a single sine is
            // present.
            if (expected.size() == 1)
            {
                EXPECT_NEAR(pcmTest::zeroCrossingFrequency(x, c.outRate), expected[0].first, 0.5);
            }
        }
    }
}

TEST(Resampler, BlockSizeDoesNotChangeTheOutput)
{
    for (const formatCase& c : formatCases)
    {
        SCOPED_TRACE(std::to_string(c.inRate) + " -> " + std::to_string(c.outRate));
        const std::vector<double> frequencies(std::size_t(c.inChannels), 700.0);
        const auto input = pcmTest::sine(c.inRate, frequencies, 9000.0, 4801);
        const auto whole = convert(c.inRate, c.inChannels, c.outRate, c.outChannels, input, input.size());
        // With one frame per call, a falling rate makes some calls return no bytes at all, and the
        // fractional position must still advance correctly.
        EXPECT_EQ(convert(c.inRate, c.inChannels, c.outRate, c.outChannels, input, 1), whole);
        // 4801 frames are 14 blocks of 333 and a remainder of 139, so a short final block is
        // covered too.
        EXPECT_EQ(convert(c.inRate, c.inChannels, c.outRate, c.outChannels, input, 333), whole);
    }
}

TEST(Resampler, EqualFormatsCopyBytesUnchanged)
{
    testSupport::logCapture log;
    {
        const auto input = pcmTest::sine(44100, {440.0, 660.0}, 30000.0, 1024);
        resampler r(44100, 2, 44100, 2);
        EXPECT_TRUE(r.copies());
        std::vector<std::int16_t> out(2048);
        // 1024 stereo frames take exactly 4096 bytes, so an output area with no room to spare must
        // be accepted.
        ASSERT_EQ(r.process(input.data(), 4096, out.data(), 4096), 4096u);
        EXPECT_EQ(out, input);
    }
    // Read after the inner scope has closed, because the second expected line, with the totals,
    // belongs to the end of the resampler's life.
    const auto lines = log.linesStartingWith("I [RESAMPLER]");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "I [RESAMPLER] Deactivated 44100/2 == 44100/2");
    EXPECT_EQ(lines[1], "I [RESAMPLER] tIn=0.02322 tOut=0.02322 bIn=4096 bOut=4096");
}

TEST(Resampler, ConstantInputSettlesToTheScaledRowSum)
{
    // Equal rates with a channel change step by exactly one frame: every
    // output is at phase 0, and the zeroed history fades in over three frames.
    const auto stereo = pcmTest::constant(10000, 2, 8);
    const auto mono = convert(44100, 2, 44100, 1, stereo, 8);
    // The first output sees only the newest tap: 10000 * -343 * 0.9 / 32768 is -94.2, which the
    // shift rounds down to -95. The next ones add taps 3999, 25256 and 3855, until the full sum of
    // 32767 gives 8999.
    EXPECT_EQ(mono, (std::vector<std::int16_t>{-95, 1004, 7940, 8999, 8999, 8999, 8999, 8999}));

    // Doubling the rate alternates phases 64 and 0.
    const auto doubled = convert(22050, 1, 44100, 1, pcmTest::constant(10000, 1, 40), 40);
    // Must be an ASSERT, since the tail below steps back four elements from the end.
    ASSERT_GE(doubled.size(), 70u);
    const std::vector<std::int16_t> tail(doubled.end() - 4, doubled.end());
    // Phase 64 has the row sum 32420, and 10000 * 32420 * 0.9 / 32768 gives 8904.
    EXPECT_EQ(tail, (std::vector<std::int16_t>{8904, 8999, 8904, 8999}));
}

TEST(Resampler, StereoToMonoAveragesTheFilteredChannelsThreeFramesLate)
{
    std::vector<std::int16_t> input;
    for (int i = 0; i < 16; ++i)
    {
        input.push_back(std::int16_t(1000 * i));
        input.push_back(std::int16_t(-300 * i));
    }
    const auto out = convert(44100, 2, 44100, 1, input, 16);
    ASSERT_EQ(out.size(), 16u);
    const auto& row0 = interpolationTable::rows()[0];
    auto filtered = [&](int frame, int perFrame)
    {
        std::int32_t acc = 0;
        for (int j = 0; j < 4; ++j)
        {
            // Tap 3 meets the newest frame and tap 0 the one three frames earlier; indices below
            // zero stand for the zeroed history.
            const int source = frame - 3 + j;
            acc += (source >= 0 ? perFrame * source : 0) * row0[j];
        }
        // The order of rounding matters for exact equality: the cast drops the fraction towards
        // zero, then the shift rounds negative values down.
        return static_cast<std::int32_t>(acc * 0.9) >> 15;
    };
    for (int k = 0; k < 16; ++k)
    {
        // Each channel is rounded before averaging. At k = 3 the left gives 885 and the right
        // -266, and 619 / 2 truncates to 309.
        EXPECT_EQ(out[k], (filtered(k, 1000) + filtered(k, -300)) / 2) << "frame " << k;
    }
}

TEST(Resampler, MonoUpsampledToStereoHasIdenticalChannels)
{
    const auto input = pcmTest::sine(22050, {500.0}, 20000.0, 22050);
    const auto out = convert(22050, 1, 44100, 2, input, input.size());
    EXPECT_NEAR(double(out.size() / 2), 44100.0, 2.0);
    for (std::size_t i = 0; i + 1 < out.size(); i += 2)
    {
        ASSERT_EQ(out[i], out[i + 1]) << "frame " << i / 2;
    }
}

TEST(Resampler, TooSmallOutputAreaThrows)
{
    struct limitCase
    {
        formatCase format;
        const char* text;
    };
    // The message tells which path refused. The first case needs far more room than its input
    // size; the second copies 400 bytes into a limit of 398, one sample short.
    const limitCase cases[] = {{{22050, 1, 44100, 2}, "_resampler output limit exceeded"},
                               {{44100, 2, 44100, 2}, "_nullFunc output limit exceeded"}};
    for (const limitCase& c : cases)
    {
        resampler r(c.format.inRate, c.format.inChannels, c.format.outRate, c.format.outChannels);
        const auto input = pcmTest::constant(100, c.format.inChannels, 100);
        std::vector<std::int16_t> out(input.size());
        try
        {
            r.process(input.data(), unsigned(input.size() * 2), out.data(), unsigned(input.size() * 2 - 2));
            ADD_FAILURE() << "no exception for " << c.text;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
}

TEST(Resampler, PartialTrailingFrameIsNotRead)
{
    // 5 samples of stereo: two whole frames and half a frame.
    std::vector<std::int16_t> input = {1, 2, 3, 4, 5};
    resampler r(44100, 2, 48000, 2);
    std::vector<std::int16_t> out(64);
    const unsigned bytes = r.process(input.data(), 10, out.data(), 128);
    EXPECT_EQ(bytes % 4, 0u);
    // Positions advance by 44100 / 48000 = 0.91875, so the third output lies at 2.756 and the
    // fourth at 3.675, which would need a third whole frame.
    EXPECT_LE(bytes / 4, 3u);
}

TEST(Resampler, RefusesFormatsOutsideItsLimits)
{
    // Every entry departs from an accepted format in a single value, so a failure points at one
    // check.
    const formatCase refused[] = {{0, 2, 44100, 2},     {44100, 0, 44100, 2}, {44100, 3, 44100, 2},
                                  {44100, 2, 0, 2},     {44100, 2, 44100, 6}, {4000, 1, 44100, 1},
                                  {44100, 1, 400000, 1}};
    for (const formatCase& c : refused)
    {
        EXPECT_THROW(resampler(c.inRate, c.inChannels, c.outRate, c.outChannels), std::runtime_error)
            << c.inRate << "/" << c.inChannels << " -> " << c.outRate << "/" << c.outChannels;
    }
    resampler r(44100, 2, 48000, 2);
    // A refused change must leave the previous format in force, as the two getters confirm.
    EXPECT_THROW(r.setInput(0, 2), std::runtime_error);
    EXPECT_EQ(r.inputRate(), 44100);
    EXPECT_EQ(r.inputChannels(), 2);
}

TEST(Resampler, SetInputResetsOnlyWhenTheFormatChanges)
{
    testSupport::logCapture log;
    {
        resampler r(44100, 2, 48000, 2);
        r.setInput(44100, 2);
        r.setInput(22050, 1);
        r.setInput(22050, 1);
        r.setInput(48000, 2);
    }
    const auto lines = log.linesStartingWith("I [RESAMPLER] ");
    // Five format requests, counting the constructor's, yield three format lines, because
    // repeating the current format logs nothing. The fourth line comes after them and its text is
    // not compared.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "I [RESAMPLER] Resampling 44100/2 == 48000/2");
    EXPECT_EQ(lines[1], "I [RESAMPLER] Resampling 22050/1 == 48000/2");
    EXPECT_EQ(lines[2], "I [RESAMPLER] Deactivated 48000/2 == 48000/2");
}

TEST(Resampler, MaxInputForKeepsTheOutputWithinTheLimit)
{
    for (const formatCase& c : formatCases)
    {
        resampler r(c.inRate, c.inChannels, c.outRate, c.outChannels);
        const unsigned limit = 40000;
        const unsigned in = r.maxInputFor(limit);
        ASSERT_GT(in, 0u);
        const auto input = pcmTest::sine(c.inRate, std::vector<double>(std::size_t(c.inChannels), 300.0),
                                         5000.0, in / 2 / c.inChannels);
        std::vector<std::int16_t> out(limit / 2);
        // Repeated because the fractional position carries over between calls, so the same input
        // size can yield a different number of frames each time.
        for (int round = 0; round < 3; ++round)
        {
            EXPECT_NO_THROW(r.process(input.data(), in, out.data(), limit));
        }
    }
}

namespace
{
// The conversion as plainly described: an exact rational position stepped by
// input rate / output rate, and the fraction taken as a float to pick the row.
std::vector<std::int16_t> referenceConvert(int inRate, int inChannels, int outRate, int outChannels,
                                           const std::vector<std::int16_t>& input)
{
    // One history per channel, oldest sample at index 0 and newest at 3.
    std::int32_t h[2][4] = {};
    // Kept as an integer so that no rounding error builds up. It needs 64 bits: three seconds from
    // 192000 to 11025 reach about 6.35 billion.
    std::int64_t numerator = 0; // position * outRate
    std::int64_t consumed = 0;
    std::size_t next = 0;
    std::vector<std::int16_t> out;
    const std::size_t frames = input.size() / std::size_t(inChannels);
    for (;;)
    {
        // Stepping comes before the first output, so that output lies at inRate / outRate and not
        // at zero. From 44100 to 48000 it is at 0.91875, where no frame has been read yet and the
        // history is still silent.
        numerator += inRate;
        const std::int64_t target = numerator / outRate;
        const float f = static_cast<float>(double(numerator - target * outRate) / outRate);
        // Falling rates take several frames per output, 17 or 18 when going from 192000 to 11025.
        while (consumed < target && next < frames)
        {
            for (auto& c : h)
            {
                c[0] = c[1];
                c[1] = c[2];
                c[2] = c[3];
            }
            h[0][3] = input[next * inChannels];
            h[1][3] = inChannels == 2 ? input[next * inChannels + 1] : 0;
            ++next;
            ++consumed;
        }
        // The input ended before this position was reached, so no output is produced for it.
        if (consumed < target)
        {
            break;
        }
        const std::int16_t l = interpolate4Table(f, h[0]);
        const std::int16_t r = inChannels == 2 ? interpolate4Table(f, h[1]) : l;
        if (outChannels == 2)
        {
            out.push_back(l);
            out.push_back(r);
        }
        else
        {
            // The sum is formed in 32 bits, as two loud samples would not fit in 16; the division
            // truncates towards zero.
            out.push_back(inChannels == 2 ? std::int16_t((std::int32_t(l) + r) / 2) : l);
        }
        // Stops at the first output made with the last frame, even if another position would need
        // no more input. Doubling 40 frames ends with output 80 at position 40.0; 40.5 is left
        // out.
        if (next == frames)
        {
            break;
        }
    }
    return out;
}
} // namespace

TEST(Resampler, MatchesTheRationalPositionWithAFloatFractionOverLongStreams)
{
    // 44100 to 48000 reduces to 147 / 160 and repeats after 160 outputs, whereas 44101 and 48000
    // share no factor and repeat only after 48000.
    const formatCase cases[] = {{44100, 2, 48000, 2},
                                {48000, 2, 44100, 1},
                                {22050, 1, 48000, 2},
                                {96000, 2, 44100, 2},
                                {8000, 1, 44100, 2},
                                {192000, 2, 11025, 1},
                                {11025, 2, 192000, 2},
                                // Rates whose positions repeat only after
                                // tens of thousands of outputs.
                                {44101, 2, 48000, 2},
                                {47999, 1, 44100, 2},
                                {8001, 2, 22051, 1}};
    for (const formatCase& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.inRate) + " -> " + std::to_string(c.outRate));
        // Three seconds give a small error in the position time to grow until it selects a
        // different row and breaks the exact comparison.
        const auto input = pcmTest::sine(c.inRate, std::vector<double>(std::size_t(c.inChannels), 997.0),
                                         20000.0, std::size_t(c.inRate) * 3);
        const auto expected = referenceConvert(c.inRate, c.inChannels, c.outRate, c.outChannels, input);
        EXPECT_EQ(convert(c.inRate, c.inChannels, c.outRate, c.outChannels, input, 4096), expected);
    }
}
