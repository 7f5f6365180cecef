/*
 * Defines the shared control events and wraps set and reset so that a failing mutex or condition
 * variable gives false instead of an escaping exception.
 */
#include "runtime/service/controlEvents.h"

event stopEvent(true);
event sigHupEvent(false);
event sigWinchEvent(false);
event sigUsr1Event(false);
event sigUsr2Event(false);

bool setEventNoThrow(event& e) noexcept
{
    try
    {
        e.set();
        return true;
    }
    catch (...)
    {
        return false;
    }
}

bool resetEventNoThrow(event& e) noexcept
{
    try
    {
        e.reset();
        return true;
    }
    catch (...)
    {
        return false;
    }
}
