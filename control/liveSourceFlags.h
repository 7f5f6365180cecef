#pragma once
// Which live source is on air, as far as the live sources exist: capture by
// its running flag. The DJ manager and the source relay are not built yet,
// so no DJ and no relay is ever on air, and the playlist plays whenever
// capture does not. Threading: any thread.

#include "broadcast/liveSourceState.h"

class liveSourceFlags : public liveSourceState
{
public:
    bool captureActive() override;
    bool activeDJ(uniString::utf8& name) override;
    bool relayActive() override;
};
