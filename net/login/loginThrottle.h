#pragma once
// Slows down password guessing from one peer address. Every login attempt
// is admitted (and counted against its address) or refused before its
// password is looked at; an attempt that turns out right takes its count
// back. The first few attempts of an address go at once, after them each
// one waits a growing delay after the one before, and past a limit the
// address is refused for a while. Attempts in parallel count like ones in
// a row, so opening more connections buys nothing. Addresses are forgotten
// once they stay quiet, and only so many are kept: while the table is full,
// every address that has no place in it counts against one shared record,
// so that many addresses (a whole network) gain no fresh attempts by
// pushing a throttled one out.
// Threading: any thread; each call takes the throttle's lock.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>

struct loginThrottlePolicy
{
    // Attempts counted against an address that go without any wait.
    unsigned freeAttempts = 5;
    // The wait after the last attempt once they are used up, doubled for
    // every further attempt up to longestDelay.
    std::chrono::milliseconds firstDelay{1000};
    std::chrono::milliseconds longestDelay{30000};
    // With this many counted attempts the address is refused for
    // `lockout` after its last one.
    unsigned attemptsBeforeLockout = 20;
    std::chrono::milliseconds lockout{600000};
    // An address quiet for this long starts afresh.
    std::chrono::milliseconds forgetAfter{600000};
    // Addresses kept at most; beyond them the addresses share one record.
    std::size_t maxAddresses = 10000;
};

class loginThrottle
{
public:
    using clock = std::chrono::steady_clock;

    using policy = loginThrottlePolicy;

    explicit loginThrottle(policy rules = policy{}, std::function<clock::time_point()> now = {});

    // Zero: the attempt may go ahead, and counts against the address until
    // succeeded() takes it back. Otherwise the time the address must still
    // wait; the attempt is refused and not counted.
    std::chrono::milliseconds admit(const std::string& address);
    // The admitted attempt of address was right.
    void succeeded(const std::string& address);
    // Forgets every attempt of address: for a login with one account only,
    // where a right one leaves nothing else to guess. For an address on the
    // shared record only its own attempt is taken back: the others sharing
    // it may still be guessing.
    void clear(const std::string& address);

private:
    struct record
    {
        unsigned attempts = 0;
        clock::time_point last;
    };

    clock::time_point now() const;
    std::chrono::milliseconds waitAfterLast(unsigned attempts) const;
    bool quiet(const record& r, clock::time_point at) const;
    void forgetQuiet(clock::time_point at);
    // The address's own record, a new one while there is room, else the
    // shared one.
    record& recordOf(const std::string& address, clock::time_point at);
    // The record an attempt of address was counted against; null for none.
    record* countedRecordOf(const std::string& address);

    const policy m_policy;
    const std::function<clock::time_point()> m_now;
    std::mutex m_lock;
    std::map<std::string, record> m_records;
    // The addresses that found the table full; in use while it counts.
    record m_shared;
    bool m_sharedInUse = false;
    // No record of the table goes quiet before this.
    clock::time_point m_nextForget{};
};
