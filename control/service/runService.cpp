/*
 * Builds the service around the main body and configuration types and returns what serve answers.
 */
#include "control/service/runService.h"

#include "config/access/config.h"
#include "control/service/mirolane_service.h"
#include "control/service/stdServiceUnix.h"

int runService(const stdServiceBase::argumentList& args)
{
    stdServiceUnix<mirolane_service, config> service;
    return service.serve(args);
}
