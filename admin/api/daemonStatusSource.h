#pragma once
// The status of this process: the capture flag, the source relay, the
// playlist manager and the broadcasters of the source-and-endpoint manager.
// Threading: main thread.

#include "admin/api/apiStatusSource.h"

class daemonStatusSource : public apiStatusSource
{
public:
    activeSourceStatus activeSource() override;
    std::vector<endpointStatus> runningEndpoints() override;
};
