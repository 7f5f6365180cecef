#include "control/runService.h"

#include "control/configStandIn.h"
#include "control/mirolane_service.h"
#include "control/stdServiceUnix.h"

int runService(const stdServiceBase::argumentList& args)
{
    stdServiceUnix<mirolane_service, configStandIn> service;
    return service.serve(args);
}
