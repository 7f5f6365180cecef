/*
 * Reports capture from its running flag and the relay from its own state; no DJ is ever reported
 * active.
 */
#include "control/liveSourceFlags.h"

#include "sources/sourceFlags.h"
#include "sources/sourceRelay.h"

bool liveSourceFlags::captureActive()
{
    return captureActiveFlag.load();
}

bool liveSourceFlags::activeDJ(uniString::utf8&)
{
    return false;
}

bool liveSourceFlags::relayActive()
{
    sourceRelay* relay = theSourceRelay.get();
    return relay != nullptr && relay->isActive();
}
