/*
 * Builds the Unix service around mirolane_service and config, and returns what serving the
 * arguments yields.
 */
#include "control/runService.h"

#include "config/config.h"
#include "control/mirolane_service.h"
#include "control/stdServiceUnix.h"

int runService(const stdServiceBase::argumentList& args)
{
    stdServiceUnix<mirolane_service, config> service;
    return service.serve(args);
}
