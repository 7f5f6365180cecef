// The gain analysis on generated PCM: its rate table, the published
// coefficient figures, the block levels and the 95th-percentile pick.
#include "control/gain/gainAnalyzer.h"
#include "control/gain/gainFileAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{

// Builds interleaved samples with the same value in every channel of a frame. Amplitude is in
// sample units, and 0 gives silence.
std::vector<float> sineFrames(int rate, int channels, double seconds, double amplitude,
                              double frequency = 1000.0)
{
    // The cast drops a part frame: 8000 Hz for 0.05 s gives 400 frames.
    const auto frames = static_cast<std::size_t>(rate * seconds);
    std::vector<float> samples(frames * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < frames; ++i)
    {
        // Rounded to whole numbers, as integer PCM samples would be.
        const auto value =
            static_cast<float>(std::lround(amplitude * std::sin(2.0 * M_PI * frequency * double(i) / rate)));
        for (int c = 0; c < channels; ++c)
        {
            samples[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = value;
        }
    }
    return samples;
}

// Runs the whole signal through a fresh analyzer in one call, so no state carries over between
// uses. The rate must be one that create accepts.
float gainOf(int rate, int channels, const std::vector<float>& samples)
{
    auto analyzer = gainAnalyzer::create(rate);
    EXPECT_TRUE(analyzer);
    // The last argument counts frames, not samples, hence the division by channels.
    analyzer->analyze(samples.data(), channels, samples.size() / static_cast<std::size_t>(channels));
    return analyzer->result();
}

TEST(GainAnalyzer, RatesAndBlockLengths)
{
    // A block is a twentieth of a second, rounded to the nearest frame: 22050 / 20 = 1102.5
    // becomes 1103, and 11025 / 20 = 551.25 becomes 551.
    const struct
    {
        int rate;
        int blockLength;
    } cases[] = {{96000, 4800}, {88200, 4410}, {64000, 3200}, {48000, 2400}, {44100, 2205}, {32000, 1600},
                 {24000, 1200}, {22050, 1103}, {16000, 800},  {12000, 600},  {11025, 551},  {8000, 400}};
    for (const auto& c : cases)
    {
        const auto analyzer = gainAnalyzer::create(c.rate);
        // ASSERT rather than EXPECT, because the next line dereferences the analyzer.
        ASSERT_TRUE(analyzer) << c.rate;
        EXPECT_EQ(analyzer->blockLength(), c.blockLength) << c.rate;
    }
    // Rates must match exactly: 7999 and 44000 lie close to supported ones, and 176400 and 192000
    // are doubles of them, yet all are refused.
    for (const int rate : {0, -44100, 7999, 44000, 176400, 192000})
    {
        EXPECT_FALSE(gainAnalyzer::create(rate)) << rate;
    }
}

TEST(GainAnalyzer, CoefficientsMatchThePublishedFigures)
{
    using namespace gainCoefficients;
    // Row numbers in the coefficient tables, where 88.2, 64 and 48 kHz stand at 1, 2 and 3.
    constexpr std::size_t r48 = 3;
    constexpr std::size_t r882 = 1;
    constexpr std::size_t r64 = 2;
    // The feedback rows leave out a0, so index 0 holds a1, while index 0 of a feed-forward row
    // holds b0.
    const struct
    {
        const char* what;
        float value;
        float expected;
    } cases[] = {
        {"48 kHz Yule-Walker b0", yuleFeedForward[r48][0], 0.0385759957f},
        {"48 kHz Yule-Walker a1", yuleFeedback[r48][0], -3.84664607f},
        {"48 kHz Butterworth b0", butterFeedForward[r48][0], 0.986211896f},
        {"48 kHz Butterworth b1", butterFeedForward[r48][1], -1.97242379f},
        {"48 kHz Butterworth b2", butterFeedForward[r48][2], 0.986211896f},
        {"48 kHz Butterworth a1", butterFeedback[r48][0], -1.97223377f},
        {"48 kHz Butterworth a2", butterFeedback[r48][1], 0.97261399f},
        {"88.2 kHz Butterworth a1", butterFeedback[r882][0], -1.98488843f},
        {"88.2 kHz Butterworth a2", butterFeedback[r882][1], 0.979389369f},
        {"64 kHz Butterworth a2", butterFeedback[r64][1], 0.979389369f},
    };
    for (const auto& c : cases)
    {
        EXPECT_FLOAT_EQ(c.value, c.expected) << c.what;
    }
    // Every high-pass filter passes nothing at 0 Hz: b0 + b1 + b2 = 0 up to
    // rounding, and the equal-loudness rows are stable enough to sum finitely.
    for (std::size_t i = 0; i < rateCount; ++i)
    {
        const auto& b = butterFeedForward[i];
        // For 48 kHz: 0.986211896 - 1.97242379 + 0.986211896 is about 0.000000002, well inside the
        // tolerance.
        EXPECT_NEAR(b[0] + b[1] + b[2], 0.0f, 1e-5f) << i;
        EXPECT_FLOAT_EQ(b[0], b[2]) << i;
    }
}

// The published 88200 Hz feedback row ends in the 64000 Hz row's last figure
// and is not a stable filter: every signal, silence included, runs away.
constexpr int unstableRate = 88200;

TEST(GainAnalyzer, AFilterThatRunsAwayCountsNoBlockAndSaysSo)
{
    for (const int rate : gainAnalyzer::sampleRates())
    {
        for (const double amplitude : {0.0, 9000.0})
        {
            auto analyzer = gainAnalyzer::create(rate);
            const std::vector<float> samples = sineFrames(rate, 2, 3.0, amplitude);
            analyzer->analyze(samples.data(), 2, samples.size() / 2);
            // The right-hand side is the expected flag: true for 88200 and false for every other
            // rate, so this also catches a stable filter reported as diverged.
            EXPECT_EQ(analyzer->diverged(), rate == unstableRate) << rate << " " << amplitude;
            EXPECT_EQ(analyzer->blockCount() == 0, rate == unstableRate) << rate << " " << amplitude;
            // Must hold even with no block counted, so callers never get an infinity or NaN as a
            // gain.
            EXPECT_TRUE(std::isfinite(analyzer->result())) << rate << " " << amplitude;
        }
    }
}

TEST(GainAnalyzer, SilenceGivesTheReferenceLevelAndNoBlockGivesZero)
{
    for (const int rate : gainAnalyzer::sampleRates())
    {
        // This rate counts no block, so it cannot give the silence figure.
        if (rate == unstableRate)
        {
            continue;
        }
        // Two seconds of two channels, which is 40 blocks.
        const std::vector<float> silence(static_cast<std::size_t>(rate) * 2 * 2, 0.0f);
        EXPECT_FLOAT_EQ(gainOf(rate, 2, silence), 64.82f) << rate;
    }
    // One frame short of a block: nothing counted.
    auto analyzer = gainAnalyzer::create(44100);
    // A block at 44100 Hz is 2205 frames, so 2204 leaves it one short.
    const std::vector<float> almost(2204 * 2, 1000.0f);
    analyzer->analyze(almost.data(), 2, 2204);
    EXPECT_EQ(analyzer->blockCount(), 0u);
    EXPECT_FLOAT_EQ(analyzer->result(), 0.0f);
    const float one[2] = {1000.0f, 1000.0f};
    // The analyzer keeps the part block between calls: this single frame is number 2205 and
    // completes it.
    analyzer->analyze(one, 2, 1);
    EXPECT_EQ(analyzer->blockCount(), 1u);
}

TEST(GainAnalyzer, MonoCountsAsTheSameSignalOnBothChannels)
{
    for (const int rate : {8000, 44100, 96000})
    {
        // Both signals last equally long; the mono one just holds half as many values.
        const std::vector<float> mono = sineFrames(rate, 1, 3.0, 9000.0);
        const std::vector<float> stereo = sineFrames(rate, 2, 3.0, 9000.0);
        EXPECT_FLOAT_EQ(gainOf(rate, 1, mono), gainOf(rate, 2, stereo)) << rate;
    }
    // Channels past the second are ignored.
    const std::vector<float> stereo = sineFrames(44100, 2, 2.0, 9000.0);
    std::vector<float> four;
    for (std::size_t i = 0; i < stereo.size(); i += 2)
    {
        // The extra channels are far louder than the 9000 sine, so counting them would move the
        // result.
        four.insert(four.end(), {stereo[i], stereo[i + 1], 30000.0f, -30000.0f});
    }
    EXPECT_FLOAT_EQ(gainOf(44100, 4, four), gainOf(44100, 2, stereo));
}

TEST(GainAnalyzer, FeedingInPiecesGivesTheSameResult)
{
    const std::vector<float> samples = sineFrames(48000, 2, 4.0, 12000.0, 440.0);
    // The reference from a single call. Matching it in pieces needs both the filter state and the
    // unfinished block to survive from one call to the next.
    const float whole = gainOf(48000, 2, samples);
    auto analyzer = gainAnalyzer::create(48000);
    std::size_t frame = 0;
    // Piece sizes run 1, 4, 13, 40, 121, 364, 72 and so on. The + 1 keeps each at least 1, so the
    // loop always advances, and none exceeds 1021, so every 2400-frame block is put together from
    // several calls.
    for (std::size_t piece = 1; frame < samples.size() / 2; piece = piece * 3 % 1021 + 1)
    {
        // Cuts the last piece to the frames that are left.
        const std::size_t take = std::min(piece, samples.size() / 2 - frame);
        analyzer->analyze(samples.data() + frame * 2, 2, take);
        frame += take;
    }
    EXPECT_FLOAT_EQ(analyzer->result(), whole);
}

// Blocks of silence and blocks of a loud sine: the result follows the
// block that 5% of all blocks reach, counted from the loudest.
TEST(GainAnalyzer, ThePercentileBlockDecides)
{
    const int rate = 8000;
    // The block length for 8000 Hz; it must agree with the analyzer's, or the block counts below
    // no longer hold.
    const std::size_t block = 400;
    // One loud block among 19 quiet ones: ceil(20 * 0.05) = 1, so the loud
    // block decides; with 21 blocks the second loudest (quiet) one does.
    // The loud block comes last, so no filter ringing reaches the quiet ones.
    auto quietThenLoud = [&](int quietBlocks)
    {
        // At 500 Hz a period is 16 frames, so a block holds exactly 25 periods and the loud part
        // starts in phase where the quiet part ends.
        std::vector<float> samples = sineFrames(rate, 2, double(block) * quietBlocks / rate, 200.0, 500.0);
        const std::vector<float> loud = sineFrames(rate, 2, double(block) / rate, 20000.0, 500.0);
        samples.insert(samples.end(), loud.begin(), loud.end());
        return gainOf(rate, 2, samples);
    };
    // One second is 20 quiet blocks, so whichever block is picked is a quiet one.
    const float quietOnly = gainOf(rate, 2, sineFrames(rate, 2, 1.0, 200.0, 500.0));
    const float twenty = quietThenLoud(19);
    const float twentyOne = quietThenLoud(20);
    // 20000 against 200 is a factor of 100, or 40 dB, and a louder signal gets a lower gain. The
    // limit of 30 leaves room for the filters settling within the single loud block.
    EXPECT_LT(twenty, quietOnly - 30.0f) << twenty << " " << quietOnly;
    // ceil(21 * 0.05) = 2, so the one loud block is passed over and the result stays at the quiet
    // level.
    EXPECT_NEAR(twentyOne, quietOnly, 0.05f);
}

TEST(GainAnalyzer, TwiceTheAmplitudeIsSixDecibelsLess)
{
    const float quiet = gainOf(44100, 2, sineFrames(44100, 2, 3.0, 4000.0));
    const float loud = gainOf(44100, 2, sineFrames(44100, 2, 3.0, 8000.0));
    // 20 * log10(2) is about 6.02; the quiet signal has the higher gain, so the difference is
    // positive.
    EXPECT_NEAR(quiet - loud, 6.02f, 0.05f);
}

TEST(GainText, SixSignificantDigitsAndTheUnit)
{
    // Six digits hide float error, as -3.21f is really about -3.21000004, and trailing zeros go,
    // so 7.0 reads "7 db".
    const struct
    {
        float gain;
        const char* text;
    } cases[] = {
        {-3.21f, "-3.21 db"}, {64.82f, "64.82 db"}, {0.0f, "0 db"}, {7.0f, "7 db"}, {-0.01f, "-0.01 db"}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(gainText(c.gain), c.text);
    }
}

} // namespace
