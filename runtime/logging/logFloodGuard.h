#pragma once

#include "runtime/logging/message.h"
#include "runtime/sync/mutex.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Keeps lines that any peer can cause from filling the disk: each kind of
// line from each peer gets a few lines a second, written as they are; the
// ones held back are counted, and a minute after the first of them one line
// says how many, e.g.
// "[ADMIN] Too many failed logins from 10.1.2.3 ... and 41,230 more in the last minute".
// Threading: any thread; each component that logs for peers owns one.
class logFloodGuard
{
public:
    using clock = std::chrono::steady_clock;

    explicit logFloodGuard(unsigned linesPerSecond = 3, std::size_t maxPairs = 4096);
    // Writes the counts still due, so that a stop or restart loses none.
    ~logFloodGuard();
    logFloodGuard(const logFloodGuard&) = delete;
    logFloodGuard& operator=(const logFloodGuard&) = delete;

    // Logs m through processLog unless `kind` from `peer` has had its share
    // of this second.
    void log(const Zelk_logger::message& m, const std::string& kind, const std::string& peer);

    struct verdict
    {
        bool write = false;                        // m itself may be written
        std::vector<Zelk_logger::message> counts;  // count lines due now, to be written too
    };
    // The count lines of every pair that held lines back, due or not (what
    // the destructor writes).
    std::vector<Zelk_logger::message> takeCounts();

    // The decision alone, at a given time (what log() does, without the writing).
    verdict judge(const Zelk_logger::message& m, const std::string& kind, const std::string& peer,
                  clock::time_point now);

private:
    struct pairState
    {
        clock::time_point second{};
        unsigned inSecond = 0;
        std::uint64_t heldBack = 0;
        clock::time_point firstHeldBack{};
        Zelk_logger::message lastHeldBack{'I', {}};
        clock::time_point lastSeen{};
    };
    using pairMap = std::map<std::pair<std::string, std::string>, pairState>;

    // Count lines for every pair whose minute is up; forgets idle pairs.
    void sweep(clock::time_point now, std::vector<Zelk_logger::message>& counts);
    // Makes room for one more pair, counting what the one seen longest ago held back.
    void evictOldest(std::vector<Zelk_logger::message>& counts);
    static Zelk_logger::message countLine(pairState& state);

    const unsigned m_linesPerSecond;
    const std::size_t m_maxPairs;
    Zelk_namespace::mutex m_lock;
    pairMap m_pairs;
    clock::time_point m_lastSweep{};
};

// 41230 as "41,230".
std::string withThousands(std::uint64_t count);
