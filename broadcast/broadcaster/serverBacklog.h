#pragma once
// How far a sender has fallen behind its stream because the server takes
// the bytes more slowly than the stream's bitrate (a link narrower than
// the stream). The backlog is what the socket still holds unsent, which
// the system lets grow to megabytes before a send would block, and the
// byte credit owed after each piece while the encoder has the bytes (a
// ring that runs short means the source is behind, not the server). The sender says so once
// the backlog has lasted a while, and gives the server up at the limit as
// one that takes nothing. The backlog is counted in the stream's time, how
// long it lasted in real time: a clock that runs fast (the time multiplier)
// hands out credit in leaps that are no backlog.
// How fast the backlog grows is measured between the moments the server
// took bytes: a server behind a slow link often takes them in gulps (a
// receive window that opens a large piece at a time, every few seconds),
// so that between gulps the backlog grows at the whole bitrate, and only
// a measure from one gulp to a later one gives the rate the server falls
// behind at.
// Threading: one thread (the broadcaster's).

#include <chrono>
#include <cstdint>

class serverBacklog
{
public:
    enum class change
    {
        none,
        fellBehind, // behind for a while now: say so, once
        caughtUp,   // after fellBehind: back within a second
        overLimit   // behind by the limit: drop the connection
    };

    using clock = std::chrono::steady_clock;

    // A backlog of this much is reported once it has lasted this long; the
    // limit, too, counts only once the backlog has lasted this long.
    static constexpr std::int64_t reportBehindMs = 2000;
    static constexpr std::chrono::seconds reportAfter{5};

    // bitrate: the stream's bits per second; limitMs: the most the server
    // may fall behind, in milliseconds of the stream.
    serverBacklog(int bitrate, std::int64_t limitMs) : m_bytesPerSecond(bitrate / 8), m_limitMs(limitMs) {}

    // After each load of a piece: the credit that was granted, the bytes
    // loaded, whether the ring held less than the piece wanted, and the
    // bytes the socket holds unsent (unsentBytes).
    change afterLoad(std::uint64_t credit, std::uint64_t loaded, bool ringShort, std::uint64_t queued,
                     clock::time_point now);
    // A new connection starts without a backlog.
    void reset();

    std::int64_t behindMs() const;
    // How fast the backlog grew since it began, in bytes per second.
    std::int64_t growthBytesPerSecond() const { return m_growth; }
    std::int64_t limitMs() const { return m_limitMs; }

private:
    // The growth from the first to the latest moment the server took
    // bytes while the backlog lasted; false while those are less than
    // intakeSpan apart, or while a server that takes in gulps has shown
    // fewer than three (one gulp's timing, known to a third of a second,
    // would weigh too much; at the limit two will do).
    bool measureGrowth(clock::time_point now, bool atLimit);

    // The least time between the first and the latest intake that the
    // growth is measured over.
    static constexpr std::chrono::seconds intakeSpan{1};

    const std::int64_t m_bytesPerSecond;
    const std::int64_t m_limitMs;
    std::uint64_t m_behind = 0;
    std::uint64_t m_startBehind = 0;
    bool m_counting = false;
    bool m_reported = false;
    clock::time_point m_since{};
    std::int64_t m_growth = 0;
    // The previous load and what the socket held then: the bytes the
    // server took since are the load less what the socket holds more.
    bool m_havePrevious = false;
    std::uint64_t m_previousLoaded = 0;
    std::uint64_t m_previousQueued = 0;
    clock::time_point m_previousAt{};
    // The first and the latest moment of the backlog at which the server
    // had taken bytes, with the backlog then.
    bool m_tookOnce = false;
    // The latest moment the server took bytes, backlog or not.
    bool m_haveRecentIntake = false;
    clock::time_point m_recentIntake{};
    std::int64_t m_recentIntakeBehind = 0;
    // Runs of loads after which the server had taken bytes: one for a
    // server that takes smoothly, one a gulp for one that does not.
    bool m_tookLast = false;
    int m_intakeRuns = 0;
    clock::time_point m_firstIntake{};
    std::int64_t m_firstIntakeBehind = 0;
    clock::time_point m_lastIntake{};
    std::int64_t m_lastIntakeBehind = 0;
};

// The bytes a connected socket holds that the peer has not yet taken; 0
// when the system cannot say.
std::uint64_t unsentBytes(int socket);
