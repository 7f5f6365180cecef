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

void loginThrottle::forgetQuiet(clock::time_point at)
{
    for (auto it = m_records.begin(); it != m_records.end();)
    {
        it = at - it->second.last >= m_policy.forgetAfter ? m_records.erase(it) : std::next(it);
    }
    while (m_records.size() >= m_policy.maxAddresses && !m_records.empty())
    {
        m_records.erase(std::min_element(m_records.begin(), m_records.end(),
                                         [](const auto& a, const auto& b) { return a.second.last < b.second.last; }));
    }
}

std::chrono::milliseconds loginThrottle::admit(const std::string& address)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const clock::time_point at = now();
    auto found = m_records.find(address);
    if (found != m_records.end() && at - found->second.last >= m_policy.forgetAfter)
    {
        m_records.erase(found);
        found = m_records.end();
    }
    if (found == m_records.end())
    {
        forgetQuiet(at);
        found = m_records.emplace(address, record{0, at}).first;
    }
    record& r = found->second;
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
    const auto found = m_records.find(address);
    if (found != m_records.end() && found->second.attempts > 0)
    {
        --found->second.attempts;
    }
}

void loginThrottle::clear(const std::string& address)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_records.erase(address);
}
