#include "control/liveSourceFlags.h"

#include "sources/sourceFlags.h"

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
    return false;
}
