#include "runtime/logging/logFloodGuard.h"

#include "runtime/logging/processLogger.h"

namespace
{
constexpr auto countEvery = std::chrono::minutes(1);

uniString::utf8 textOf(const Zelk_logger::message& m)
{
    const auto it = m.fields().find("msg");
    return it == m.fields().end() ? uniString::utf8() : it->second;
}
} // namespace

logFloodGuard::logFloodGuard(unsigned linesPerSecond, std::size_t maxPairs)
    : m_linesPerSecond(linesPerSecond), m_maxPairs(maxPairs == 0 ? 1 : maxPairs)
{
}

logFloodGuard::~logFloodGuard()
{
    for (const Zelk_logger::message& count : takeCounts())
    {
        processLog(count);
    }
}

std::vector<Zelk_logger::message> logFloodGuard::takeCounts()
{
    std::vector<Zelk_logger::message> counts;
    stackLock guard(m_lock);
    for (auto& [key, state] : m_pairs)
    {
        if (state.heldBack > 0)
        {
            counts.push_back(countLine(state));
        }
    }
    return counts;
}

void logFloodGuard::log(const Zelk_logger::message& m, const std::string& kind, const std::string& peer)
{
    const verdict v = judge(m, kind, peer, clock::now());
    if (v.write)
    {
        processLog(m);
    }
    for (const Zelk_logger::message& count : v.counts)
    {
        processLog(count);
    }
}

logFloodGuard::verdict logFloodGuard::judge(const Zelk_logger::message& m, const std::string& kind,
                                            const std::string& peer, clock::time_point now)
{
    verdict v;
    stackLock guard(m_lock);
    sweep(now, v.counts);
    const auto key = std::make_pair(kind, peer);
    auto it = m_pairs.find(key);
    if (it == m_pairs.end())
    {
        if (m_pairs.size() >= m_maxPairs)
        {
            evictOldest(v.counts);
        }
        it = m_pairs.emplace(key, pairState{}).first;
        it->second.second = now;
    }
    pairState& state = it->second;
    state.lastSeen = now;
    if (now - state.second >= std::chrono::seconds(1))
    {
        state.second = now;
        state.inSecond = 0;
    }
    if (state.inSecond < m_linesPerSecond)
    {
        ++state.inSecond;
        v.write = true;
        return v;
    }
    if (state.heldBack == 0)
    {
        state.firstHeldBack = now;
    }
    ++state.heldBack;
    state.lastHeldBack = m;
    return v;
}

void logFloodGuard::sweep(clock::time_point now, std::vector<Zelk_logger::message>& counts)
{
    if (now - m_lastSweep < std::chrono::seconds(1))
    {
        return;
    }
    m_lastSweep = now;
    for (auto it = m_pairs.begin(); it != m_pairs.end();)
    {
        pairState& state = it->second;
        if (state.heldBack > 0 && now - state.firstHeldBack >= countEvery)
        {
            counts.push_back(countLine(state));
        }
        if (state.heldBack == 0 && now - state.lastSeen >= countEvery)
        {
            it = m_pairs.erase(it);
        }
        else
        {
            ++it;
        }
    }
}

void logFloodGuard::evictOldest(std::vector<Zelk_logger::message>& counts)
{
    auto oldest = m_pairs.begin();
    for (auto it = m_pairs.begin(); it != m_pairs.end(); ++it)
    {
        if (it->second.lastSeen < oldest->second.lastSeen)
        {
            oldest = it;
        }
    }
    if (oldest->second.heldBack > 0)
    {
        counts.push_back(countLine(oldest->second));
    }
    m_pairs.erase(oldest);
}

Zelk_logger::message logFloodGuard::countLine(pairState& state)
{
    Zelk_logger::message::fieldMap fields = state.lastHeldBack.fields();
    uniString::utf8 text = textOf(state.lastHeldBack);
    text += " ... and " + withThousands(state.heldBack) + " more in the last minute";
    fields["msg"] = text;
    state.heldBack = 0;
    return Zelk_logger::message(state.lastHeldBack.typeCode(), fields);
}

std::string withThousands(std::uint64_t count)
{
    std::string digits = std::to_string(count);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
    {
        digits.insert(static_cast<std::size_t>(at), ",");
    }
    return digits;
}
