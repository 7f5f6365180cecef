#pragma once

#include "config/version.h"
#include "runtime/uniString.h"

#include <vector>

// Stand-in for the configuration object until it exists: the logger options
// with their defaults, the version text and the program name. The config file
// named on the command line is accepted but not read.
// Threading: main thread only.
class configStandIn
{
public:
    uniString::utf8 logfile = "/tmp/mirolane.log";
    bool log = true;
    bool screenlog = true;

    // Takes the config file name off the arguments and answers the rest.
    std::vector<uniString::utf8> loadFromArgs(const std::vector<uniString::utf8>& args);

    // logfile while log is on, else empty.
    uniString::utf8 effectiveLogFile() const;
    // screenlog and log both on.
    bool screenAndFileLog() const;
};

// The process-wide configuration.
configStandIn& processConfig();
