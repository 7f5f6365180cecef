#pragma once

#include "runtime/service/stdServiceBase.h"

// The folder the service was started in, with a trailing "/"; empty until the
// service is initialised. Written by the main thread before other threads run.
extern uniString::utf8 homeDirectory;

// The POSIX service: no install hooks, failures reported through a logger
// started for the one line. Threading: main thread only.
class stdServiceUnixgeneric : public stdServiceBase
{
public:
    void onInitialise() override {}
    void onStop() override {}
    // Writes "<***>\t" + text as an error line through a short-lived logger.
    void logError(const uniString::utf8& text) override;
    // homeDirectory = the current directory, with a trailing "/".
    void setHomeDirectory() override;
};
