#pragma once
// Slows down password guessing. Every login attempt is admitted (and
// counted) or refused before its password is looked at; an attempt that
// turns out right takes its count back.
//
// Per address: the first few attempts go at once, after them each one
// waits a growing delay after the one before, and past a limit the address
// is refused for a while. Attempts in parallel count like ones in a row, so
// opening more connections buys nothing. Only so many addresses are kept,
// and they are forgotten once they stay quiet.
//
// All addresses together: the attempts of addresses that have never logged
// in right share one budget (a few a second, with a minute's worth saved
// up), so that guessing from many addresses (a whole network) is no faster
// than guessing from one. Beyond it such an address waits before its
// password is looked at.
//
// An address that has logged in right is remembered while the throttle
// lives (so many of them at most, the ones not seen longest given up first):
// it never uses the shared budget, so a spray from other addresses never
// keeps its right login out. Its own wrong attempts still count against it.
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
    // Addresses kept at most; beyond them an address has only the shared
    // budget to hold it.
    std::size_t maxAddresses = 10000;
    // The shared budget of the addresses that have not logged in: attempts
    // a second, and how many can be saved up.
    unsigned sharedPerSecond = 3;
    unsigned sharedSavedUp = 180;
    // Addresses with a right login remembered at most.
    std::size_t maxKnownAddresses = 4096;
};

class loginThrottle
{
public:
    using clock = std::chrono::steady_clock;

    using policy = loginThrottlePolicy;

    struct admission
    {
        // Zero: the attempt may go ahead, and counts until succeeded() or
        // clear() takes it back. Otherwise the time still to wait; the
        // attempt is refused and not counted.
        std::chrono::milliseconds wait{0};
        // The refusal is the shared budget's: this address itself need not
        // have failed at all.
        bool shared = false;

        bool admitted() const { return wait == std::chrono::milliseconds::zero(); }
        // The wait in whole seconds, rounded up, as a refusal states it.
        long long waitSeconds() const { return (wait.count() + 999) / 1000; }
    };

    explicit loginThrottle(policy rules = policy{}, std::function<clock::time_point()> now = {});

    admission admit(const std::string& address);
    // The admitted attempt of address was right: its count is taken back,
    // and the address is known from now on.
    void succeeded(const std::string& address);
    // The same, and every other attempt of the address is forgotten too:
    // for a login with one account only, where a right one leaves nothing
    // else to guess.
    void clear(const std::string& address);

    // Whether address has logged in right (for tests and the log).
    bool known(const std::string& address);

private:
    struct record
    {
        unsigned attempts = 0;
        clock::time_point last;
        // Attempts of this record that used the shared budget and have not
        // been taken back.
        unsigned shared = 0;
    };

    clock::time_point now() const;
    std::chrono::milliseconds waitAfterLast(unsigned attempts) const;
    bool quiet(const record& r, clock::time_point at) const;
    void forgetQuiet(clock::time_point at);
    // The address's own record, a new one while there is room (always for
    // a known address), else null.
    record* recordOf(const std::string& address, bool isKnown, clock::time_point at);
    void refill(clock::time_point at);
    void remember(const std::string& address, clock::time_point at);
    // One admitted attempt of address taken back.
    void takeBack(const std::string& address, bool forgetAll);

    const policy m_policy;
    const std::function<clock::time_point()> m_now;
    std::mutex m_lock;
    std::map<std::string, record> m_records;
    // No record of the table goes quiet before this.
    clock::time_point m_nextForget{};
    // The shared budget: attempts left, in thousandths, as of m_refilled.
    long long m_budget;
    clock::time_point m_refilled{};
    bool m_refilledOnce = false;
    // Attempts of addresses without a record that used the budget, not yet
    // taken back (a right one among them gives its share back).
    unsigned m_sharedUnrecorded = 0;
    // Address -> when it last logged in right.
    std::map<std::string, clock::time_point> m_known;
};
