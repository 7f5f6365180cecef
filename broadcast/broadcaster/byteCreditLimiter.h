#pragma once
// The send-rate limiter of a broadcaster: bytes may leave at the encoder's
// rate, counted from a start time on the scaled clock, and are released only
// once a third of a second has built up, so audio leaves in batches. A
// stream that starts gets its first batch at once.
// Threading: one thread (the broadcaster's).

#include <cstdint>

class byteCreditLimiter
{
public:
    struct grant
    {
        std::uint64_t credit = 0;
        // The clock went back before the start: credit is the minimum and the
        // limiter restarted.
        bool skew = false;
        std::uint64_t allowed = 0; // bytes allowed since the start
        std::int64_t elapsedMs = 0;
    };

    // bitrate: the endpoint's configured bits per second (at least 8000).
    explicit byteCreditLimiter(int bitrate) : m_bitrate(bitrate) {}

    void reset(std::int64_t nowMs)
    {
        m_startMs = nowMs;
        m_loaded = 0;
        m_headStart = 0;
    }
    // As reset, with the smallest batch due at once, so that a listener
    // hears the stream's start without waiting for a third of a second of
    // credit; the rate stays the same from then on.
    void start(std::int64_t nowMs)
    {
        reset(nowMs);
        m_headStart = minimum();
    }

    // measuredBitrate: the encoder's measurement in bits per second, negative
    // while there is none (the configured bitrate is used then).
    grant credit(std::int64_t nowMs, double measuredBitrate);

    // Milliseconds on the limiter's clock until credit is granted again; 0
    // when it is now, -1 when it never comes at this rate.
    std::int64_t msUntilCredit(std::int64_t nowMs, double measuredBitrate) const;
    // The real milliseconds a sender sleeps for its credit: msUntilCredit,
    // at most `longestMs` of the limiter's clock, which runs `clockSpeed`
    // times as fast as the real one, and at least `shortestMs`.
    int sleepMs(std::int64_t nowMs, double measuredBitrate, std::int64_t clockSpeed, int shortestMs,
                int longestMs) const;

    void loaded(std::uint64_t bytes) { m_loaded += bytes; }

    // The smallest batch: a third of a second.
    std::uint64_t minimum() const { return static_cast<std::uint64_t>(m_bitrate / 24); }
    // The largest piece loaded at once: one second.
    std::uint64_t maximumPiece() const { return static_cast<std::uint64_t>(m_bitrate / 8); }
    std::uint64_t loadedSinceStart() const { return m_loaded; }
    std::int64_t startMs() const { return m_startMs; }

private:
    int m_bitrate;
    std::int64_t m_startMs = 0;
    std::uint64_t m_loaded = 0;
    std::uint64_t m_headStart = 0; // bytes allowed before the clock runs
};
