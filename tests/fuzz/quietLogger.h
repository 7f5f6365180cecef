#pragma once
// A logger thread without sinks for fuzz targets whose code logs every
// broken input: the run stays quiet, and the thread is stopped and joined
// before the logger is destroyed at exit.

#include "runtime/logging/logger.h"
#include "runtime/logging/processLogger.h"

#include <cstdlib>
#include <memory>

namespace fuzzSupport
{

inline void stopQuietLogger()
{
    if (!processLogger)
        return;
    processLogger->log(makeLoggerStopMessage());
    processLogger->join();
    processLogger.reset();
}

inline void startQuietLogger()
{
    static const bool started = [] {
        processLogger = std::make_unique<loggerThread>();
        processLogger->start();
        std::atexit(stopQuietLogger);
        return true;
    }();
    static_cast<void>(started);
}

} // namespace fuzzSupport
