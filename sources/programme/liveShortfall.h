#pragma once

#include <chrono>
#include <cstdint>
#include <deque>

// Tells a live source that stays short of real time from one that is on
// time or stalled outright. The silence that keeps the endpoints at the
// clock's pace (liveSilence) hides a slow source from the listeners'
// servers, so this is where the operator learns of it: it compares, over
// the last half minute, the silence that stood in with the source's own
// audio. A source a little short of real time is covered in bursts (a
// fraction of a second every few seconds), so a short stretch would see it
// now short, now on time: the long window and the gap between the share
// that makes a source short and the one that makes it on time again keep
// the verdict steady for any steady speed. A source that sent audio, yet
// needed more than a twentieth of the time covered, is short of real time;
// it is on time again once silence filled less than a fiftieth. One that
// sent nothing at all is stalled, which the source's own time-out deals
// with, and leaves the verdict as it was; nothing counts before its first
// audio. Once short for the drop time, and still short over the last
// recentWindow, the caller drops it.
// Threading: the decoder thread, while one live step runs.
class liveShortfall
{
public:
    using clock = std::chrono::steady_clock;

    // The stretch the shortfall is measured over.
    static constexpr std::chrono::seconds window{30};
    // The stretch that shows a source short of real time still is, when
    // its drop is due: one that has since come back on time is kept.
    static constexpr std::chrono::seconds recentWindow{10};
    // The least time seen before a verdict: less is too little to tell a
    // late start from a slow source.
    static constexpr std::chrono::seconds firstVerdict{5};
    // More of the window than this filled by silence: short of real time.
    static constexpr double shortShare = 0.05;
    // Less than this, after being short: on time again.
    static constexpr double onTimeShare = 0.02;

    enum class change
    {
        none,
        becameShort,   // from now on short of real time
        backOnTime,    // on time again after being short
        dropDue        // short for the drop time; answered once
    };

    // dropAfter: how long a source may stay on air once found short.
    liveShortfall(std::chrono::seconds dropAfter, clock::time_point now);

    // After each pass: the totals handed so far (liveSilence's counts).
    change update(std::int64_t audioNs, std::int64_t silenceNs, clock::time_point now);

    // The share of the window that silence filled, as last measured, and
    // the seconds that share was measured over (less than the window while
    // the source has been on air for less).
    double silenceShare() const { return m_share; }
    long measuredSeconds() const { return m_measuredSeconds; }
    bool isShort() const { return m_short; }

private:
    struct sample
    {
        clock::time_point at;
        std::int64_t audioNs;
        std::int64_t silenceNs;
    };

    // The share silence filled from `from` to the latest sample; negative
    // when the source sent nothing in that stretch.
    double shareSince(const sample& from) const;

    const std::chrono::seconds m_dropAfter;
    clock::time_point m_started;
    std::deque<sample> m_samples;
    clock::time_point m_lastSample;
    bool m_short = false;
    bool m_dropAnswered = false;
    clock::time_point m_shortSince{};
    double m_share = 0.0;
    long m_measuredSeconds = 0;
};
