#pragma once
// State machines whose states are member functions of the machine class T.
// T derives from fsmStates<T, trigger> and names its first state startState;
// fsm<T, trigger> wraps T with the current state.
// Threading: one thread (the machine's runner) dispatches and changes state.

#include <chrono>
#include <utility>
#include <vector>

// The message a state is called with.
struct fsmMessage
{
    static constexpr int exitType = 0;
    static constexpr int enterType = 1;
    static constexpr int timeSliceType = 2;
    // Sent once to the HTTP server's listeners when the server stops.
    static constexpr int stopType = 3;

    int type = timeSliceType;

    static fsmMessage exit() { return fsmMessage{exitType}; }
    static fsmMessage enter() { return fsmMessage{enterType}; }
    static fsmMessage timeSlice() { return fsmMessage{timeSliceType}; }
    static fsmMessage stop() { return fsmMessage{stopType}; }
};

// What a state asks of its runner. The descriptor lists and wakeBy count
// only when neither flag is set.
struct trigger
{
    using clock = std::chrono::steady_clock;

    bool done = false;
    bool runAgain = false;
    std::vector<int> readFds;
    std::vector<int> writeFds;
    // The machine wants a slice by then even if none of its sockets becomes
    // ready (a time-out of its own); max() means never.
    clock::time_point wakeBy = clock::time_point::max();
};

template <class T, class TR> class fsmStates
{
public:
    using message_t = fsmMessage;
    using state_t = TR (T::*)(const message_t&);

    fsmStates() = default;
    fsmStates(const fsmStates&) = delete;
    fsmStates& operator=(const fsmStates&) = delete;
    virtual ~fsmStates() = default;

protected:
    // Sends exit to the current state and enter to the next one; nothing at
    // all when next is already current.
    virtual void setState(state_t next) = 0;

    // The usual end of a state that changes state: the new one is sliced at
    // once.
    TR moveTo(state_t next)
    {
        setState(next);
        TR t;
        t.runAgain = true;
        return t;
    }
};

template <class T, class TR> class fsm : public T
{
public:
    using message_t = typename T::message_t;
    using state_t = TR (T::*)(const message_t&);

    // The start state is installed without an enter message.
    template <class... Args>
    explicit fsm(Args&&... args) : T(std::forward<Args>(args)...), m_state(&fsm::startState)
    {
    }

    // A state that lets an exception out ends its machine.
    TR dispatch(const message_t& m) noexcept
    {
        try
        {
            return (this->*m_state)(m);
        }
        catch (...)
        {
            TR ended;
            ended.done = true;
            return ended;
        }
    }

    void setState(state_t next) override
    {
        if (next == m_state)
        {
            return;
        }
        call(message_t::exit());
        m_state = next;
        call(message_t::enter());
    }

    state_t state() const { return m_state; }

private:
    // The results of exit and enter are not used; an exception from either
    // leaves the new state current.
    void call(const message_t& m) noexcept
    {
        try
        {
            (this->*m_state)(m);
        }
        catch (...)
        {
        }
    }

    state_t m_state;
};
