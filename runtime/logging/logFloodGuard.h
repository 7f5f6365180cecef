#pragma once

#include "runtime/logging/message.h"
#include "runtime/sync/conditionVariable.h"
#include "runtime/sync/mutex.h"
#include "runtime/threads/Tthread.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// Keeps lines that any peer can cause from filling the disk: each kind of
// line gets a few lines a second over all peers together, written as they
// are, so that many peer addresses write no more than one; the ones held
// back are counted with the addresses they came from, and a minute after
// the first of them one line says how many, e.g.
// "[ADMIN] Failed login from 10.1.2.3 ... and 41,230 more in the last minute from 12,000 addresses".
// That line is written when its minute is up, whether or not another line
// comes; one written earlier (the guard ends) says the span it covers.
// Threading: any thread; each component that logs for peers owns one. A
// thread of the guard's own writes the count lines; it starts with the
// first line held back and ends with the guard.
class logFloodGuard
{
public:
    using clock = std::chrono::steady_clock;
    using nowFunction = std::function<clock::time_point()>;

    // maxKinds: kinds with a budget of their own; the kinds beyond them
    // share one. maxPeersCounted: addresses told apart in one count; beyond
    // them a count says "more than". now: the clock (a test's own, or the
    // steady clock when empty).
    explicit logFloodGuard(unsigned linesPerSecond = 3, std::size_t maxKinds = 256,
                           std::size_t maxPeersCounted = 65536, nowFunction now = {});
    // Writes the counts still due, so that a stop or restart loses none.
    ~logFloodGuard();
    logFloodGuard(const logFloodGuard&) = delete;
    logFloodGuard& operator=(const logFloodGuard&) = delete;

    // Logs m through processLog unless `kind` has had its share of this
    // second. kind: a fixed text of the code, never one a peer chose.
    // peer: the address the line is about.
    void log(const Zelk_logger::message& m, const std::string& kind, const std::string& peer);

    struct verdict
    {
        bool write = false;                        // m itself may be written
        std::vector<Zelk_logger::message> counts;  // count lines due now, to be written too
    };
    // The decision alone, at a given time (what log() does, without the writing).
    verdict judge(const Zelk_logger::message& m, const std::string& kind, const std::string& peer,
                  clock::time_point now);
    // The count lines of the kinds whose minute is up at `now` (what the
    // guard's thread writes).
    std::vector<Zelk_logger::message> dueCounts(clock::time_point now);
    // The count lines of every kind that held lines back, due or not (what
    // the destructor writes), each saying the span it covers.
    std::vector<Zelk_logger::message> takeCounts();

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

    // The body of the guard's thread.
    class countWriter
    {
    public:
        explicit countWriter(logFloodGuard& guard) : m_guard(guard) {}
        int operator()();

    private:
        logFloodGuard& m_guard;
    };

    clock::time_point now() const;
    // Under m_lock: count lines for every kind whose minute is up.
    void sweep(clock::time_point now, std::vector<Zelk_logger::message>& counts);
    // Under m_lock: the first moment a count falls due, or max when nothing is held back.
    clock::time_point nextCountDue() const;
    Zelk_logger::message countLine(kindState& state, clock::time_point now) const;
    // Starts the count writer once lines are held back.
    void startWriter();
    void writeCountsOnTime();

    const unsigned m_linesPerSecond;
    const std::size_t m_maxKinds;
    const std::size_t m_maxPeersCounted;
    const nowFunction m_now;
    Zelk_namespace::mutex m_lock;
    conditionVariable m_wake;
    std::map<std::string, kindState> m_kinds;
    // The kinds beyond maxKinds.
    kindState m_otherKinds;
    clock::time_point m_lastSweep{};
    bool m_stopping = false;
    bool m_writerStarted = false;
    std::unique_ptr<Tthread<countWriter>> m_writer;
};

// 41230 as "41,230".
std::string withThousands(std::uint64_t count);

// A time span as a count line says it: "12 seconds", "minute", "1 min 45 s".
std::string spanText(std::chrono::seconds span);

// The kind of a line whose text goes on with numbers, quoted names or peer
// texts: its fixed words (a leading "[TAG]" included) up to the first
// digit, quote, bracket or " from ". For lines whose fixed words come
// first; a line that starts with a peer's text needs a kind of its own.
std::string lineKind(const std::string& text);
