#pragma once

#include "sources/interfaces/processWidePointer.h"

// The broadcast stall manager's timed-content flag: true while a DJ, capture
// or relay plays, false while a playlist file plays. Implemented by the
// broadcasting side.
// Threading: any thread; the manager serialises under its own mutex.
class stallManagerInterface
{
public:
    virtual ~stallManagerInterface() = default;
    virtual void setTimedContent(bool timed) = 0;
};

extern processWide<stallManagerInterface> theStallManager;
