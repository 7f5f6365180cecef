// The shortfall verdict over simulated time: a source at a steady speed is
// covered the way liveSilence covers it, in bursts of silence once it is
// behind by the allowance, so that a source a little short of real time
// sees the share in a short stretch swing around any one threshold.
#include "sources/programme/liveShortfall.h"
#include "sources/programme/liveSilence.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using clock_t_ = liveShortfall::clock;

struct verdicts
{
    int becameShort = 0;
    int backOnTime = 0;
    std::optional<double> dropAtSeconds;
    std::optional<double> firstShortAtSeconds;
};

struct stretch
{
    double speed; // the source's share of real time
    double seconds;
};

// Passes of 20 ms, as a live step makes them.
verdicts simulate(const std::vector<stretch>& stretches, std::chrono::seconds dropAfter)
{
    const auto start = clock_t_::now();
    liveShortfall shortfall(dropAfter, start);
    constexpr double pass = 0.02;
    const double allowance = std::chrono::duration<double>(liveSilence::allowance).count();
    const double lead = std::chrono::duration<double>(liveSilence::lead).count();
    double now = 0;
    double audio = 0;
    double silence = 0;
    verdicts seen;
    for (const stretch& s : stretches)
    {
        for (const double end = now + s.seconds; now < end; now += pass)
        {
            audio += s.speed * pass;
            // What was handed on has played out, and the allowance is gone.
            const double behind = now - (audio + silence);
            if (behind > allowance)
            {
                silence += behind + lead;
            }
            const auto at = start + std::chrono::duration_cast<clock_t_::duration>(std::chrono::duration<double>(now));
            switch (shortfall.update(static_cast<std::int64_t>(audio * 1e9), static_cast<std::int64_t>(silence * 1e9), at))
            {
            case liveShortfall::change::becameShort:
                ++seen.becameShort;
                if (!seen.firstShortAtSeconds)
                {
                    seen.firstShortAtSeconds = now;
                }
                break;
            case liveShortfall::change::backOnTime:
                ++seen.backOnTime;
                break;
            case liveShortfall::change::dropDue:
                if (!seen.dropAtSeconds)
                {
                    seen.dropAtSeconds = now;
                }
                break;
            case liveShortfall::change::none:
                break;
            }
        }
    }
    return seen;
}
} // namespace

TEST(LiveShortfall, ASteadySpeedGivesOneVerdictAndASourceShortOfRealTimeIsDroppedAtTheDropTime)
{
    struct speedCase
    {
        double speed;
        bool isShort;
    };
    const speedCase cases[] = {{1.0, false}, {0.99, false}, {0.97, false}, {0.9, true}, {0.8, true}, {0.5, true}};
    for (const speedCase& c : cases)
    {
        SCOPED_TRACE(c.speed);
        // Five minutes on air, never dropped: the verdict must hold.
        const verdicts steady = simulate({{c.speed, 300}}, 600s);
        EXPECT_EQ(steady.becameShort, c.isShort ? 1 : 0);
        EXPECT_EQ(steady.backOnTime, 0);
        EXPECT_FALSE(steady.dropAtSeconds.has_value());
        if (c.isShort)
        {
            EXPECT_LT(*steady.firstShortAtSeconds, 15.0) << "found short within seconds";
        }

        const verdicts dropped = simulate({{c.speed, 120}}, 30s);
        EXPECT_EQ(dropped.dropAtSeconds.has_value(), c.isShort);
        if (c.isShort && dropped.dropAtSeconds)
        {
            EXPECT_GE(*dropped.dropAtSeconds, *dropped.firstShortAtSeconds + 30.0 - 0.3);
            EXPECT_LT(*dropped.dropAtSeconds, *dropped.firstShortAtSeconds + 45.0);
        }
    }
}

TEST(LiveShortfall, ASourceThatComesBackOnTimeIsReportedOnceEachWayAndNotDropped)
{
    // Short for a while, then in real time again before the drop is due.
    const verdicts back = simulate({{1.0, 20}, {0.9, 40}, {1.0, 120}}, 90s);
    EXPECT_EQ(back.becameShort, 1);
    EXPECT_EQ(back.backOnTime, 1);
    EXPECT_FALSE(back.dropAtSeconds.has_value());

    // Back on time some seconds before the drop is due: the last 10 s show it.
    const verdicts late = simulate({{0.9, 24}, {1.0, 60}}, 30s);
    EXPECT_EQ(late.becameShort, 1);
    EXPECT_FALSE(late.dropAtSeconds.has_value());
}

TEST(LiveShortfall, SilenceBeforeTheFirstAudioIsALateStartNotAShortfall)
{
    const verdicts late = simulate({{0.0, 3}, {1.0, 60}}, 30s);
    EXPECT_EQ(late.becameShort, 0);
    EXPECT_FALSE(late.dropAtSeconds.has_value());
}
