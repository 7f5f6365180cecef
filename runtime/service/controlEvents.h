#pragma once

#include "runtime/sync/event.h"

// The five process-wide control events, built before main and living until
// exit. The signal thread and the service's stop set them; the control loop
// waits on them. stopEvent is manual-reset, the four signal events auto-reset.
// Threading: any thread.
extern event stopEvent;
extern event sigHupEvent;
extern event sigWinchEvent;
extern event sigUsr1Event;
extern event sigUsr2Event;

// event::set / event::reset, answering false instead of throwing.
bool setEventNoThrow(event& e) noexcept;
bool resetEventNoThrow(event& e) noexcept;
