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

logFloodGuard::logFloodGuard(unsigned linesPerSecond, std::size_t maxKinds, std::size_t maxPeersCounted)
    : m_linesPerSecond(linesPerSecond), m_maxKinds(maxKinds), m_maxPeersCounted(maxPeersCounted)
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
    for (auto& [kind, state] : m_kinds)
    {
        if (state.heldBack > 0)
        {
            counts.push_back(countLine(state));
        }
    }
    if (m_otherKinds.heldBack > 0)
    {
        counts.push_back(countLine(m_otherKinds));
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
    kindState* state = nullptr;
    const auto it = m_kinds.find(kind);
    if (it != m_kinds.end())
    {
        state = &it->second;
    }
    else if (m_kinds.size() < m_maxKinds)
    {
        // Kinds are the code's own fixed texts: they are never forgotten,
        // so that no peer can make room for a fresh budget.
        state = &m_kinds.emplace(kind, kindState{}).first->second;
        state->second = now;
    }
    else
    {
        state = &m_otherKinds;
    }
    if (now - state->second >= std::chrono::seconds(1))
    {
        state->second = now;
        state->inSecond = 0;
    }
    if (state->inSecond < m_linesPerSecond)
    {
        ++state->inSecond;
        v.write = true;
        return v;
    }
    if (state->heldBack == 0)
    {
        state->firstHeldBack = now;
    }
    ++state->heldBack;
    state->lastHeldBack = m;
    if (state->peers.size() < m_maxPeersCounted)
    {
        state->peers.insert(peer);
    }
    else if (state->peers.count(peer) == 0)
    {
        state->peersOverflowed = true;
    }
    return v;
}

void logFloodGuard::sweep(clock::time_point now, std::vector<Zelk_logger::message>& counts)
{
    if (now - m_lastSweep < std::chrono::seconds(1))
    {
        return;
    }
    m_lastSweep = now;
    for (auto& [kind, state] : m_kinds)
    {
        if (state.heldBack > 0 && now - state.firstHeldBack >= countEvery)
        {
            counts.push_back(countLine(state));
        }
    }
    if (m_otherKinds.heldBack > 0 && now - m_otherKinds.firstHeldBack >= countEvery)
    {
        counts.push_back(countLine(m_otherKinds));
    }
}

Zelk_logger::message logFloodGuard::countLine(kindState& state) const
{
    Zelk_logger::message::fieldMap fields = state.lastHeldBack.fields();
    uniString::utf8 text = textOf(state.lastHeldBack);
    const std::size_t peers = state.peers.size();
    text += " ... and " + withThousands(state.heldBack) + " more in the last minute from " +
            (state.peersOverflowed ? "more than " : "") + withThousands(peers) +
            (peers == 1 && !state.peersOverflowed ? " address" : " addresses");
    fields["msg"] = text;
    state.heldBack = 0;
    state.peers.clear();
    state.peersOverflowed = false;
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
