/*
 * Checks a state machine by having its states write down every message they get, then checks the
 * queue of reference-counted items. A slice goes to the current state's method; if that calls
 * setState with another state, exit and enter are delivered before the call returns, and the
 * trigger handed back says whether to run again, wait for descriptors or finish. Most expected
 * logs start after one slice, which moves the machine off its start state.
 */
#include "net/fsm/fsm.h"
#include "net/fsm/refCountedTimeSlicer.h"
#include "net/fsm/threadSafeQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// A machine that writes down every message each state receives.
class recorder : public fsmStates<recorder, trigger>
{
public:
    explicit recorder(std::vector<std::string>& log) : m_log(log) {}
    ~recorder() override { m_log.push_back("destroyed"); }

    // Belongs to the test and must outlive the machine, because the destructor still writes to it.
    std::vector<std::string>& m_log;
    // What firstState does on its next time slice.
    enum class plan
    {
        // Waits in place, asking for descriptor 7; the number is only compared, so nothing has to
        // be open.
        stay,
        reenter,
        moveOn,
        finish,
        fail,
    } next = plan::stay;

protected:
    trigger startState(const message_t& m)
    {
        note("start", m);
        trigger t;
        if (m.type == message_t::timeSliceType)
        {
            // The exit and enter messages are sent inside this call, which is why the log shows
            // "start exit" and "first enter" right after "start slice". runAgain then asks for a
            // slice at once, since the new state has not yet had one.
            setState(&recorder::firstState);
            t.runAgain = true;
        }
        return t;
    }

    trigger firstState(const message_t& m)
    {
        note("first", m);
        trigger t;
        // Exit and enter arrive here too. Without this return, the exit sent by setState in moveOn
        // would act on the plan again in the middle of the change.
        if (m.type != message_t::timeSliceType)
        {
            return t;
        }
        switch (next)
        {
        case plan::stay:
            t.readFds.push_back(7);
            break;
        case plan::reenter:
            setState(&recorder::firstState);
            break;
        case plan::moveOn:
            setState(&recorder::secondState);
            t.runAgain = true;
            break;
        case plan::finish:
            t.done = true;
            break;
        case plan::fail:
            throw std::runtime_error("state failed");
        }
        return t;
    }

    trigger secondState(const message_t& m)
    {
        note("second", m);
        trigger t;
        t.writeFds.push_back(9);
        return t;
    }

private:
    void note(const char* state, const message_t& m)
    {
        // Indexed by message type, so the order must follow the message enum; a further type
        // without a name here would read past the array.
        static const char* const names[] = {"exit", "enter", "slice", "stop"};
        m_log.push_back(std::string(state) + " " + names[m.type]);
    }
};

using slicer = refCountedTimeSlicer<recorder, trigger>;

TEST(Fsm, TheStartStateIsInstalledWithoutAMessageAndHandsOverOnTheFirstSlice)
{
    std::vector<std::string> log;
    slicer machine(log);
    EXPECT_TRUE(log.empty());

    const trigger t = machine.timeSlice();
    EXPECT_TRUE(t.runAgain);
    EXPECT_EQ(log, (std::vector<std::string>{"start slice", "start exit", "first enter"}));

    log.clear();
    // A fresh trigger has runAgain off, so a waiting state only needs to name its descriptors.
    const trigger waiting = machine.timeSlice();
    EXPECT_FALSE(waiting.runAgain);
    EXPECT_EQ(waiting.readFds, std::vector<int>{7});
    EXPECT_EQ(log, std::vector<std::string>{"first slice"});
}

TEST(Fsm, StateChangesSendExitThenEnterOnceAndNothingForTheCurrentState)
{
    const struct
    {
        recorder::plan plan;
        std::vector<std::string> messages;
    } cases[] = {
        {recorder::plan::reenter, {"first slice"}},
        {recorder::plan::moveOn, {"first slice", "first exit", "second enter"}},
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> log;
        slicer machine(log);
        // Brings the machine to firstState; the messages of that step are cleared so that each row
        // holds only its own.
        machine.timeSlice();
        log.clear();
        machine.next = c.plan;
        machine.timeSlice();
        EXPECT_EQ(log, c.messages);
    }
}

TEST(Fsm, AStateThatThrowsEndsItsMachine)
{
    std::vector<std::string> log;
    slicer machine(log);
    machine.timeSlice();
    machine.next = recorder::plan::fail;
    // The exception does not reach the caller: dispatch turns it into a trigger marked done.
    const trigger t = machine.dispatch(fsmMessage::timeSlice());
    EXPECT_TRUE(t.done);
}

TEST(Fsm, ARefCountedMachineGoesWithItsLastHolderWithoutAMessage)
{
    std::vector<std::string> log;
    {
        refPtr<slicer> first(new slicer(log));
        refPtr<slicer> second(first);
        first->timeSlice();
        log.clear();
        // The second handle still holds the machine, so nothing is logged until the block ends.
        // Then "destroyed" comes alone, with no exit or stop message before it.
        first = refPtr<slicer>();
        EXPECT_TRUE(log.empty());
    }
    EXPECT_EQ(log, std::vector<std::string>{"destroyed"});
}

class item : public refCountBaseMT
{
public:
    explicit item(int v) : value(v) {}
    int value;
};

TEST(ThreadSafeQueue, KeepsArrivalOrderAndToleratesAnEmptyQueue)
{
    threadSafeQueue<item> queue;
    EXPECT_TRUE(queue.empty());
    // Popping an empty queue must do nothing.
    queue.pop();
    refPtr<item> out(new item(-1));
    // Starts as true so that tryFront has to write false itself; the -1 item likewise shows
    // whether the handle was replaced.
    bool found = true;
    queue.tryFront(out, found);
    EXPECT_FALSE(found);
    EXPECT_EQ(out->value, -1) << "an empty queue leaves the handle alone";

    queue.push(refPtr<item>(new item(1)));
    queue.push(refPtr<item>(new item(2)));
    EXPECT_EQ(queue.front()->value, 1);
    queue.pop();
    queue.tryFront(out, found);
    EXPECT_TRUE(found);
    EXPECT_EQ(out->value, 2);
    queue.pop();
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(out->value, 2) << "the handle keeps the popped item alive";
}

} // namespace
