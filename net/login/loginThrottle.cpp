#include "net/login/loginThrottle.h"

#include <algorithm>
#include <utility>

loginThrottle::loginThrottle(policy rules, std::function<clock::time_point()> now)
    : m_policy(rules), m_now(std::move(now))
{
}

loginThrottle::clock::time_point loginThrottle::now() const
{
    return m_now ? m_now() : clock::now();
}

std::chrono::milliseconds loginThrottle::waitAfterLast(unsigned attempts) const
{
    if (attempts >= m_policy.attemptsBeforeLockout)
    {
        return m_policy.lockout;
    }
    if (attempts < m_policy.freeAttempts)
    {
        return std::chrono::milliseconds::zero();
    }
    std::chrono::milliseconds delay = m_policy.firstDelay;
    for (unsigned n = m_policy.freeAttempts; n < attempts && delay < m_policy.longestDelay; ++n)
    {
        delay *= 2;
    }
    return std::min(delay, m_policy.longestDelay);
}

bool loginThrottle::quiet(const record& r, clock::time_point at) const
{
    return at - r.last >= m_policy.forgetAfter;
}

void loginThrottle::forgetQuiet(clock::time_point at)
{
    if (m_sharedInUse && quiet(m_shared, at))
    {
        m_sharedInUse = false;
    }
    // The walk over the table is made only once it is full and something in
    // it may have gone quiet: not at every attempt of an address spray.
    if (m_records.size() < m_policy.maxAddresses || at < m_nextForget)
    {
        return;
    }
    clock::time_point oldest = at;
    for (auto it = m_records.begin(); it != m_records.end();)
    {
        if (quiet(it->second, at))
        {
            it = m_records.erase(it);
            continue;
        }
        oldest = std::min(oldest, it->second.last);
        ++it;
    }
    m_nextForget = oldest + m_policy.forgetAfter;
}

loginThrottle::record& loginThrottle::recordOf(const std::string& address, clock::time_point at)
{
    auto found = m_records.find(address);
    if (found != m_records.end() && quiet(found->second, at))
    {
        m_records.erase(found);
        found = m_records.end();
    }
    if (found != m_records.end())
    {
        return found->second;
    }
    forgetQuiet(at);
    // No address that still counts is pushed out for a new one: a guesser
    // with enough addresses would clear its own record that way.
    if (m_records.size() < m_policy.maxAddresses)
    {
        return m_records.emplace(address, record{0, at}).first->second;
    }
    if (!m_sharedInUse)
    {
        m_shared = record{0, at};
        m_sharedInUse = true;
    }
    return m_shared;
}

loginThrottle::record* loginThrottle::countedRecordOf(const std::string& address)
{
    const auto found = m_records.find(address);
    if (found != m_records.end())
    {
        return &found->second;
    }
    return m_sharedInUse ? &m_shared : nullptr;
}

std::chrono::milliseconds loginThrottle::admit(const std::string& address)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const clock::time_point at = now();
    record& r = recordOf(address, at);
    const clock::time_point allowed = r.last + waitAfterLast(r.attempts);
    if (at < allowed)
    {
        return std::max(std::chrono::milliseconds(1),
                        std::chrono::ceil<std::chrono::milliseconds>(allowed - at));
    }
    ++r.attempts;
    r.last = at;
    return std::chrono::milliseconds::zero();
}

void loginThrottle::succeeded(const std::string& address)
{
    std::lock_guard<std::mutex> guard(m_lock);
    record* r = countedRecordOf(address);
    if (r != nullptr && r->attempts > 0)
    {
        --r->attempts;
    }
}

void loginThrottle::clear(const std::string& address)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_records.erase(address) == 0 && m_sharedInUse && m_shared.attempts > 0)
    {
        --m_shared.attempts;
    }
}
