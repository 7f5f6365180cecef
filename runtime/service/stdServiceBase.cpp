/*
 * Runs a service from initialisation to stop and manages the shared processLogger around it. serve
 * turns exceptions from initialise and run into -1. A logger is sent a stop message and joined
 * before it is replaced; loggerStartup passes failures on to its caller, while startLogger
 * swallows them.
 */
#include "runtime/service/stdServiceBase.h"

#include "runtime/service/controlEvents.h"
#include "runtime/logging/processLogger.h"

#include <exception>

namespace
{
// Stops a logger thread that may be running, so that it can be destroyed.
void haltLogger() noexcept
{
    try
    {
        if (processLogger && processLogger->running())
        {
            // The join waits for the thread to act on this message, so the message must be queued
            // first.
            processLogger->log(makeLoggerStopMessage());
            processLogger->join();
        }
    }
    catch (...)
    {
        // The queue itself failed; nothing more can be done for this logger.
    }
}
} // namespace

void stdServiceBase::stop()
{
    onStop();
    setEventNoThrow(stopEvent);
}

void stdServiceBase::loggerShutdown()
{
    if (!processLogger)
    {
        return;
    }
    processLogger->log(makeInfoMessage("<***>\tLogger shutdown"));
    haltLogger();
    processLogger.reset();
}

void stdServiceBase::loggerStartup(const uniString::utf8& version, bool reopen)
{
    try
    {
        // A reopen without a logger becomes a fresh start: reopen turns false, so setupLoggers and
        // the lines logged below treat the logger as new.
        if (!reopen || !processLogger)
        {
            loggerShutdown();
            processLogger = std::make_unique<loggerThread>();
            reopen = false;
        }
        setupLoggers(reopen);
        processLogger->setThreadName("logger");
        processLogger->start();
        if (reopen)
        {
            processLogger->log(makeInfoMessage("[MAIN] Logger updating log file to use"));
        }
        else
        {
            processLogger->log(makeInfoMessage("<***>\tLogger startup"));
            processLogger->log(makeInfoMessage("<***>\tversion " + version));
        }
    }
    catch (...)
    {
        // The failure may come after the thread started, so it is halted before the object goes.
        // haltLogger cannot throw, which keeps the original exception for the rethrow.
        haltLogger();
        processLogger.reset();
        throw;
    }
}

void stdServiceBase::startLogger()
{
    try
    {
        loggerShutdown();
        processLogger = std::make_unique<loggerThread>();
        addStartupLoggers();
        processLogger->setThreadName("logger");
        processLogger->start();
    }
    catch (...)
    {
        // Without a running logger, lines go straight to the console.
        if (processLogger && !processLogger->running())
        {
            processLogger.reset();
        }
    }
}

int stdServiceBase::serve(const argumentList& args)
{
    int result = -1;
    try
    {
        initialise();
        result = run(args);
    }
    catch (const std::exception& e)
    {
        logError(e.what());
        result = -1;
    }
    catch (...)
    {
        logError("Unknown exception");
        result = -1;
    }
    stop();
    return result;
}
