/*
 * Limits how many log lines of one kind are written per second and sums up the rest in count
 * lines. log has judge decide under m_lock and writes afterwards with the lock released; a line
 * held back only updates its kind's state. countLine turns such a state into a message and empties
 * it, called by sweep for counts a minute old and by takeCounts for whatever is left. The writer
 * thread sleeps on m_wake until nextCountDue and sweeps too; the destructor joins it before
 * writing the remainder.
 */
#include "runtime/logging/logFloodGuard.h"

#include "runtime/logging/processLogger.h"

#include <algorithm>

namespace
{
constexpr auto countEvery = std::chrono::minutes(1);
// The count writer looks at the clock at least this often, so that a
// clock a test moves on is followed too.
constexpr auto longestWriterWait = std::chrono::milliseconds(1000);
// Kinds are fixed texts; a longer one is cut, whatever it goes on with.
constexpr std::size_t longestKind = 80;

uniString::utf8 textOf(const Zelk_logger::message& m)
{
    const auto it = m.fields().find("msg");
    return it == m.fields().end() ? uniString::utf8() : it->second;
}
} // namespace

logFloodGuard::logFloodGuard(unsigned linesPerSecond, std::size_t maxKinds, std::size_t maxPeersCounted,
                             nowFunction now)
    : m_linesPerSecond(linesPerSecond), m_maxKinds(maxKinds), m_maxPeersCounted(maxPeersCounted),
      m_now(std::move(now))
{
}

logFloodGuard::~logFloodGuard()
{
    {
        // Flag and signal go together under m_lock, so the writer either sees m_stopping before it
        // waits or is woken by the signal.
        stackLock guard(m_lock);
        m_stopping = true;
        m_wake.signal();
    }
    // Joined with m_lock released, since the writer has to take it again to see m_stopping and
    // return.
    if (m_writer)
    {
        m_writer->join();
    }
    for (const Zelk_logger::message& count : takeCounts())
    {
        processLog(count);
    }
}

logFloodGuard::clock::time_point logFloodGuard::now() const
{
    return m_now ? m_now() : clock::now();
}

std::vector<Zelk_logger::message> logFloodGuard::takeCounts()
{
    std::vector<Zelk_logger::message> counts;
    stackLock guard(m_lock);
    const clock::time_point at = now();
    for (auto& [kind, state] : m_kinds)
    {
        if (state.heldBack > 0)
        {
            counts.push_back(countLine(state, at));
        }
    }
    if (m_otherKinds.heldBack > 0)
    {
        counts.push_back(countLine(m_otherKinds, at));
    }
    return counts;
}

std::vector<Zelk_logger::message> logFloodGuard::dueCounts(clock::time_point at)
{
    std::vector<Zelk_logger::message> counts;
    stackLock guard(m_lock);
    sweep(at, counts);
    return counts;
}

void logFloodGuard::log(const Zelk_logger::message& m, const std::string& kind, const std::string& peer)
{
    const verdict v = judge(m, kind, peer, now());
    if (v.write)
    {
        processLog(m);
    }
    else
    {
        startWriter();
    }
    for (const Zelk_logger::message& count : v.counts)
    {
        processLog(count);
    }
}

logFloodGuard::verdict logFloodGuard::judge(const Zelk_logger::message& m, const std::string& kind,
                                            const std::string& peer, clock::time_point at)
{
    verdict v;
    stackLock guard(m_lock);
    // When a sweep is due it comes before the line is judged, so a count whose minute is up is
    // closed first and a line held back now opens a new one.
    if (at - m_lastSweep >= std::chrono::seconds(1))
    {
        m_lastSweep = at;
        sweep(at, v.counts);
    }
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
        state->second = at;
    }
    else
    {
        state = &m_otherKinds;
    }
    // The window starts with a line, not on the clock's full second. With 3 lines a second, lines
    // at 0.0, 0.2 and 0.4 s are written, one at 0.6 s is held back and one at 1.0 s opens a new
    // window.
    if (at - state->second >= std::chrono::seconds(1))
    {
        state->second = at;
        state->inSecond = 0;
    }
    if (state->inSecond < m_linesPerSecond)
    {
        ++state->inSecond;
        v.write = true;
        return v;
    }
    // Only the first line held back sets the start, so a steady flood cannot push the count's due
    // time further away.
    if (state->heldBack == 0)
    {
        state->firstHeldBack = at;
        // The writer may be waiting for the first line held back.
        m_wake.signal();
    }
    ++state->heldBack;
    state->lastHeldBack = m;
    // A full set still recognises the peers in it. With room for 2, peers a, b, a give "2
    // addresses"; a line from c then makes it "more than 2 addresses".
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

void logFloodGuard::sweep(clock::time_point at, std::vector<Zelk_logger::message>& counts)
{
    for (auto& [kind, state] : m_kinds)
    {
        if (state.heldBack > 0 && at - state.firstHeldBack >= countEvery)
        {
            counts.push_back(countLine(state, at));
        }
    }
    if (m_otherKinds.heldBack > 0 && at - m_otherKinds.firstHeldBack >= countEvery)
    {
        counts.push_back(countLine(m_otherKinds, at));
    }
}

logFloodGuard::clock::time_point logFloodGuard::nextCountDue() const
{
    clock::time_point due = clock::time_point::max();
    for (const auto& [kind, state] : m_kinds)
    {
        if (state.heldBack > 0)
        {
            // Agrees with the >= in sweep: a writer that wakes at exactly this moment finds the
            // count due.
            due = std::min(due, state.firstHeldBack + countEvery);
        }
    }
    if (m_otherKinds.heldBack > 0)
    {
        due = std::min(due, m_otherKinds.firstHeldBack + countEvery);
    }
    return due;
}

// Empties the state it is given, so no held-back line is counted twice. For m_otherKinds the text
// is that of the last line held back, while the number covers all the kinds sharing that state.
Zelk_logger::message logFloodGuard::countLine(kindState& state, clock::time_point at) const
{
    Zelk_logger::message::fieldMap fields = state.lastHeldBack.fields();
    uniString::utf8 text = textOf(state.lastHeldBack);
    const std::size_t peers = state.peers.size();
    const auto span = std::chrono::duration_cast<std::chrono::seconds>(at - state.firstHeldBack);
    text += " ... and " + withThousands(state.heldBack) + " more in the last " + spanText(span) + " from " +
            (state.peersOverflowed ? "more than " : "") + withThousands(peers) +
            (peers == 1 && !state.peersOverflowed ? " address" : " addresses");
    fields["msg"] = text;
    // Zero makes judge set firstHeldBack anew with the next line held back. lastHeldBack stays, as
    // its type code is still read below.
    state.heldBack = 0;
    state.peers.clear();
    state.peersOverflowed = false;
    return Zelk_logger::message(state.lastHeldBack.typeCode(), fields);
}

void logFloodGuard::startWriter()
{
    stackLock guard(m_lock);
    if (m_writerStarted || m_stopping)
    {
        return;
    }
    // Set before the attempt, so that a start that fails is not tried again for each further line
    // held back.
    m_writerStarted = true;
    try
    {
        auto writer = std::make_unique<Tthread<countWriter>>(*this);
        writer->setThreadName("log counts");
        writer->start();
        // Kept only once start has returned, so the destructor does not join a thread whose start
        // threw.
        m_writer = std::move(writer);
    }
    catch (const std::exception&)
    {
        // Without the thread the counts still come with the kind's later
        // lines and when the guard ends.
    }
}

int logFloodGuard::countWriter::operator()()
{
    m_guard.writeCountsOnTime();
    return 0;
}

void logFloodGuard::writeCountsOnTime()
{
    for (;;)
    {
        std::vector<Zelk_logger::message> counts;
        {
            stackLock guard(m_lock);
            // Counts still open are left in place here; the destructor takes them after the join.
            if (m_stopping)
            {
                return;
            }
            const clock::time_point at = now();
            sweep(at, counts);
            if (counts.empty())
            {
                const clock::time_point due = nextCountDue();
                if (due == clock::time_point::max())
                {
                    m_wake.wait(m_lock);
                }
                else
                {
                    // The cast drops fractions, so a count due in 0.4 ms gives 0; the lower bound
                    // of 1 ms keeps the loop from spinning. One due in 45 s waits 1000 ms and then
                    // looks again.
                    const auto wait = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(due - at),
                                                 std::chrono::milliseconds(1), longestWriterWait);
                    m_wake.timedWait(m_lock, static_cast<int>(wait.count()));
                }
                continue;
            }
        }
        // Written outside the lock: the logger's lock comes last.
        for (const Zelk_logger::message& count : counts)
        {
            processLog(count);
        }
    }
}

std::string withThousands(std::uint64_t count)
{
    std::string digits = std::to_string(count);
    // Goes from right to left, so an insertion does not shift the places still to come: 1234567
    // becomes 1234,567 and then 1,234,567. The index is signed because it ends at zero or below.
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
    {
        digits.insert(static_cast<std::size_t>(at), ",");
    }
    return digits;
}

std::string spanText(std::chrono::seconds span)
{
    // A clock that went back would give a negative span, which reads as 0 seconds.
    const long long seconds = std::max<long long>(span.count(), 0);
    if (seconds == 60)
    {
        return "minute";
    }
    if (seconds < 60)
    {
        return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
    }
    const std::string minutes = std::to_string(seconds / 60) + " min";
    return seconds % 60 == 0 ? minutes : minutes + " " + std::to_string(seconds % 60) + " s";
}

std::string lineKind(const std::string& text)
{
    std::size_t from = 0;
    // The tag is stepped over because its own bracket would end the kind at once. Without a
    // closing bracket the search starts at the end, finds nothing, and the kind is the text up to
    // longestKind.
    if (!text.empty() && text[0] == '[')
    {
        const std::size_t close = text.find(']');
        from = close == std::string::npos ? text.size() : close + 1;
    }
    const std::size_t end = std::min({text.find_first_of("0123456789([`\"'", from), text.find(" from ", from),
                                      longestKind});
    return text.substr(0, end);
}
