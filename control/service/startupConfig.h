#pragma once
// The configuration steps of the main body's start-up and shutdown.
// Threading: main thread, before any worker starts and after all have ended.

#include "runtime/service/stdServiceBase.h"

#include <cstddef>

// Start-up steps 2 and 3: the loader's messages as warnings, the banner, the
// pid; then the config file: the one given on the command line, or the
// operator's choice (re-pointing the logger when that names another log
// file). Throws std::runtime_error when no config is loaded.
void loadStartupConfiguration(stdServiceBase& service);

// Rewrites the config file when configrewrite is on; a failure is logged.
void rewriteConfigurationOnExit();
