#pragma once

#include "runtime/service/stdServiceBase.h"

// Runs the daemon's service on the arguments and answers the exit status.
int runService(const stdServiceBase::argumentList& args);
