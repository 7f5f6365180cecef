#pragma once

#include "net/fsm/fsm.h"
#include "runtime/buffers/refCountBaseMT.h"
#include "runtime/buffers/refPtr.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

// A state machine that a runner and other threads share through refPtr.
// Threading: only the runner slices it; references from any thread.
template <class T, class TR> class refCountedTimeSlicer : public fsm<T, TR>, public refCountBaseMT
{
public:
    template <class... Args>
    explicit refCountedTimeSlicer(Args&&... args) : fsm<T, TR>(std::forward<Args>(args)...)
    {
    }

    TR timeSlice() { return this->dispatch(fsmMessage::timeSlice()); }
};

// One runner pass over machines: slices each in order for as long as it asks
// to run again, gathers the sockets and the earliest wake-up of those that
// wait into `collected`, then drops the finished ones (highest index first,
// without a message), which deletes those nobody else holds.
template <class Machine> void sliceEach(std::vector<refPtr<Machine>>& machines, trigger& collected)
{
    std::vector<std::size_t> finished;
    for (std::size_t i = 0; i < machines.size(); ++i)
    {
        trigger t = machines[i]->timeSlice();
        while (!t.done && t.runAgain)
        {
            t = machines[i]->timeSlice();
        }
        if (t.done)
        {
            finished.push_back(i);
            continue;
        }
        collected.readFds.insert(collected.readFds.end(), t.readFds.begin(), t.readFds.end());
        collected.writeFds.insert(collected.writeFds.end(), t.writeFds.begin(), t.writeFds.end());
        collected.wakeBy = std::min(collected.wakeBy, t.wakeBy);
    }
    for (auto i = finished.rbegin(); i != finished.rend(); ++i)
    {
        machines.erase(machines.begin() + static_cast<std::ptrdiff_t>(*i));
    }
}
