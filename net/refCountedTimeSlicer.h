#pragma once

#include "net/fsm.h"
#include "runtime/refCountBaseMT.h"

#include <utility>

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
