#pragma once
// Which live source is on air, as far as the live sources exist: capture by
// its running flag, a DJ by the DJ manager, the relay by the source relay's
// active flag. Threading: any thread.

#include "broadcast/endpoints/liveSourceState.h"

class liveSourceFlags : public liveSourceState
{
public:
    bool captureActive() override;
    bool activeDJ(uniString::utf8& name) override;
    bool relayActive() override;
};
