#pragma once

#include "runtime/logging/message.h"
#include "runtime/sync/mutex.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

// Keeps lines that any peer can cause from filling the disk: each kind of
// line gets a few lines a second over all peers together, written as they
// are, so that many peer addresses write no more than one; the ones held
// back are counted with the addresses they came from, and a minute after
// the first of them one line says how many, e.g.
// "[ADMIN] Failed login from 10.1.2.3 ... and 41,230 more in the last minute from 12,000 addresses".
// Threading: any thread; each component that logs for peers owns one.
class logFloodGuard
{
public:
    using clock = std::chrono::steady_clock;

    // maxKinds: kinds with a budget of their own; the kinds beyond them
    // share one. maxPeersCounted: addresses told apart in one count; beyond
    // them a count says "more than".
    explicit logFloodGuard(unsigned linesPerSecond = 3, std::size_t maxKinds = 256,
                           std::size_t maxPeersCounted = 65536);
    // Writes the counts still due, so that a stop or restart loses none.
    ~logFloodGuard();
    logFloodGuard(const logFloodGuard&) = delete;
    logFloodGuard& operator=(const logFloodGuard&) = delete;

    // Logs m through processLog unless `kind` has had its share of this
    // second. peer: the address the line is about.
    void log(const Zelk_logger::message& m, const std::string& kind, const std::string& peer);

    struct verdict
    {
        bool write = false;                        // m itself may be written
        std::vector<Zelk_logger::message> counts;  // count lines due now, to be written too
    };
    // The count lines of every kind that held lines back, due or not (what
    // the destructor writes).
    std::vector<Zelk_logger::message> takeCounts();

    // The decision alone, at a given time (what log() does, without the writing).
    verdict judge(const Zelk_logger::message& m, const std::string& kind, const std::string& peer,
                  clock::time_point now);

private:
    struct kindState
    {
        clock::time_point second{};
        unsigned inSecond = 0;
        std::uint64_t heldBack = 0;
        clock::time_point firstHeldBack{};
        Zelk_logger::message lastHeldBack{'I', {}};
        // The addresses of the lines held back, up to maxPeersCounted.
        std::set<std::string> peers;
        bool peersOverflowed = false;
    };

    // Count lines for every kind whose minute is up.
    void sweep(clock::time_point now, std::vector<Zelk_logger::message>& counts);
    Zelk_logger::message countLine(kindState& state) const;

    const unsigned m_linesPerSecond;
    const std::size_t m_maxKinds;
    const std::size_t m_maxPeersCounted;
    Zelk_namespace::mutex m_lock;
    std::map<std::string, kindState> m_kinds;
    // The kinds beyond maxKinds.
    kindState m_otherKinds;
    clock::time_point m_lastSweep{};
};

// 41230 as "41,230".
std::string withThousands(std::uint64_t count);
