#include "net/login/loginThrottle.h"

#include <algorithm>
#include <utility>

namespace
{
// The budget is kept in thousandths of an attempt, so that it refills by
// the millisecond.
constexpr long long whole = 1000;
} // namespace

loginThrottle::loginThrottle(policy rules, std::function<clock::time_point()> now)
    : m_policy(rules), m_now(std::move(now)), m_budget(static_cast<long long>(rules.sharedSavedUp) * whole)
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

loginThrottle::record* loginThrottle::recordOf(const std::string& address, bool isKnown, clock::time_point at)
{
    auto found = m_records.find(address);
    if (found != m_records.end() && quiet(found->second, at))
    {
        m_records.erase(found);
        found = m_records.end();
    }
    if (found != m_records.end())
    {
        return &found->second;
    }
    forgetQuiet(at);
    // No address that still counts is pushed out for a new one: a guesser
    // with enough addresses would clear its own record that way. A known
    // address always has a place (they are bounded on their own), so that
    // its own guesses are held back however full the table is.
    if (isKnown || m_records.size() < m_policy.maxAddresses)
    {
        return &m_records.emplace(address, record{0, at, 0}).first->second;
    }
    return nullptr;
}

void loginThrottle::refill(clock::time_point at)
{
    const long long most = static_cast<long long>(m_policy.sharedSavedUp) * whole;
    if (!m_refilledOnce)
    {
        m_refilledOnce = true;
        m_refilled = at;
        return;
    }
    if (at <= m_refilled)
    {
        return;
    }
    const long long elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(at - m_refilled).count();
    // An attempt a second is one thousandth of an attempt a millisecond.
    const long long gained = elapsed * static_cast<long long>(m_policy.sharedPerSecond);
    m_budget = std::min(most, m_budget + gained);
    m_refilled = at;
}

void loginThrottle::remember(const std::string& address, clock::time_point at)
{
    auto found = m_known.find(address);
    if (found != m_known.end())
    {
        found->second = at;
        return;
    }
    if (m_policy.maxKnownAddresses == 0)
    {
        return;
    }
    if (m_known.size() >= m_policy.maxKnownAddresses)
    {
        auto oldest = m_known.begin();
        for (auto it = m_known.begin(); it != m_known.end(); ++it)
        {
            if (it->second < oldest->second)
            {
                oldest = it;
            }
        }
        m_known.erase(oldest);
    }
    m_known.emplace(address, at);
}

loginThrottle::admission loginThrottle::admit(const std::string& address)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const clock::time_point at = now();
    const bool isKnown = m_known.count(address) != 0;
    record* r = recordOf(address, isKnown, at);
    if (r != nullptr)
    {
        const clock::time_point allowed = r->last + waitAfterLast(r->attempts);
        if (at < allowed)
        {
            return {std::max(std::chrono::milliseconds(1),
                             std::chrono::ceil<std::chrono::milliseconds>(allowed - at)),
                    false};
        }
    }
    if (!isKnown)
    {
        refill(at);
        if (m_budget < whole)
        {
            const long long perSecond = std::max(1u, m_policy.sharedPerSecond);
            // Thousandths missing at perSecond thousandths a millisecond.
            const long long ms = (whole - m_budget + perSecond - 1) / perSecond;
            return {std::chrono::milliseconds(std::max(1LL, ms)), true};
        }
        m_budget -= whole;
        if (r != nullptr)
        {
            ++r->shared;
        }
        else
        {
            ++m_sharedUnrecorded;
        }
    }
    if (r != nullptr)
    {
        ++r->attempts;
        r->last = at;
    }
    return {};
}

void loginThrottle::takeBack(const std::string& address, bool forgetAll)
{
    const clock::time_point at = now();
    bool gaveBack = false;
    const auto found = m_records.find(address);
    if (found != m_records.end())
    {
        record& r = found->second;
        if (r.shared > 0)
        {
            --r.shared;
            gaveBack = true;
        }
        if (r.attempts > 0)
        {
            --r.attempts;
        }
        if (forgetAll)
        {
            m_records.erase(found);
        }
    }
    else if (m_sharedUnrecorded > 0)
    {
        --m_sharedUnrecorded;
        gaveBack = true;
    }
    if (gaveBack)
    {
        refill(at);
        m_budget = std::min(static_cast<long long>(m_policy.sharedSavedUp) * whole, m_budget + whole);
    }
    remember(address, at);
}

void loginThrottle::succeeded(const std::string& address)
{
    std::lock_guard<std::mutex> guard(m_lock);
    takeBack(address, false);
}

void loginThrottle::clear(const std::string& address)
{
    std::lock_guard<std::mutex> guard(m_lock);
    takeBack(address, true);
}

bool loginThrottle::known(const std::string& address)
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_known.count(address) != 0;
}
