#pragma once

#include <chrono>
#include <cstdint>
#include <deque>

// Tells a live source that stays short of real time from one that is on
// time or stalled outright. The silence that keeps the endpoints at the
// clock's pace (liveSilence) hides a slow source from the listeners'
// servers, so this is where the operator learns of it: it compares, over
// the last seconds, the silence that stood in with the source's own audio.
// A source that sent audio, yet needed more than a tenth of the time
// covered, is short of real time; one that sent nothing at all is stalled,
// which the source's own time-out deals with, and leaves the verdict as it
// was. Once short for the drop time, the caller drops it.
// Threading: the decoder thread, while one live step runs.
class liveShortfall
{
public:
    using clock = std::chrono::steady_clock;

    // The stretch the shortfall is measured over.
    static constexpr std::chrono::seconds window{10};
    // The least time seen before a verdict: less is too little to tell a
    // late start from a slow source.
    static constexpr std::chrono::seconds firstVerdict{5};
    // The most of the window silence may fill while the source counts as
    // on time.
    static constexpr double toleratedShare = 0.1;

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

    // The share of the window that silence filled, as last measured.
    double silenceShare() const { return m_share; }
    bool isShort() const { return m_short; }

private:
    struct sample
    {
        clock::time_point at;
        std::int64_t audioNs;
        std::int64_t silenceNs;
    };

    const std::chrono::seconds m_dropAfter;
    const clock::time_point m_started;
    std::deque<sample> m_samples;
    clock::time_point m_lastSample;
    bool m_short = false;
    bool m_dropAnswered = false;
    clock::time_point m_shortSince{};
    double m_share = 0.0;
};
