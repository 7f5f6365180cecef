#pragma once
// Which live source is on air, for the choice of the current source: the
// sound card, a DJ, or a relayed stream. The daemon answers it from the
// capture flag, the DJ manager and the source relay.
// Threading: called from any thread; implementations lock what they read.

#include "runtime/text/uniString.h"

class liveSourceState
{
public:
    virtual bool captureActive() = 0;
    // True with the DJ's login name when a DJ is on air.
    virtual bool activeDJ(uniString::utf8& name) = 0;
    virtual bool relayActive() = 0;
    virtual ~liveSourceState() = default;
};
