/*
 * Answers which live source is on air by reading process-wide state on each call; a DJ manager or
 * relay whose pointer is null counts as off air.
 */
#include "control/service/liveSourceFlags.h"

#include "sources/dj/djManager.h"
#include "sources/interfaces/sourceFlags.h"
#include "sources/relay/sourceRelay.h"

#include <string>

bool liveSourceFlags::captureActive()
{
    return captureActiveFlag.load();
}

bool liveSourceFlags::activeDJ(uniString::utf8& name)
{
    djManager* djs = theDJManager.get();
    if (djs == nullptr)
    {
        return false;
    }
    djInfo dj;
    std::string type;
    std::string address;
    int port = 0;
    if (!djs->getActiveDJ(dj, type, address, port))
    {
        return false;
    }
    // Written only on success; otherwise the caller's name is left untouched.
    name = dj.name;
    return true;
}

bool liveSourceFlags::relayActive()
{
    sourceRelay* relay = theSourceRelay.get();
    return relay != nullptr && relay->isActive();
}
