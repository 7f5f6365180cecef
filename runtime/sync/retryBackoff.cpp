/*
 * Counts a run of failures and doubles the pause after each one, up to the longest pause.
 */
#include "runtime/sync/retryBackoff.h"

#include <algorithm>

bool retryBackoff::failed(std::int64_t now)
{
    ++m_failures;
    // With a longest pause of 60 the pauses run 1, 2, 4, 8, 16, 32, 60, 60.
    m_pause = m_failures == 1 ? 1 : std::min(m_longest, m_pause * 2);
    m_nextTry = now + m_pause;
    return m_failures == 1;
}

bool retryBackoff::succeeded()
{
    const bool wasFailing = m_failures != 0;
    m_failures = 0;
    m_pause = 0;
    m_nextTry = 0;
    return wasFailing;
}
