#pragma once
// The pause between tries of something that keeps failing for as long as its
// cause lasts (a calendar event whose playlist is gone, a relay whose server
// refuses): 1 s after the first failure, doubling up to a longest pause, and
// back to none after a success. It also tells the caller which failure
// starts a run, so that a run of failures is logged once, not at every try.
// Times are whole seconds of whatever clock the caller uses.
// Threading: a value; its owner guards it.

#include <cstdint>

class retryBackoff
{
public:
    static constexpr std::int64_t defaultLongestSeconds = 60;

    explicit retryBackoff(std::int64_t longestSeconds = defaultLongestSeconds) : m_longest(longestSeconds) {}

    // Whether a try is due at now.
    bool due(std::int64_t now) const { return m_failures == 0 || now >= m_nextTry; }
    // Counts a failed try at now and sets the next pause; true for the first
    // failure of a run.
    bool failed(std::int64_t now);
    // Ends a run of failures; true when there was one.
    bool succeeded();

    bool failing() const { return m_failures != 0; }
    int failures() const { return m_failures; }
    // The pause after the last failure (0 while nothing fails).
    std::int64_t pauseSeconds() const { return m_pause; }
    std::int64_t nextTry() const { return m_nextTry; }

private:
    std::int64_t m_longest;
    int m_failures = 0;
    std::int64_t m_pause = 0;
    std::int64_t m_nextTry = 0;
};
