#pragma once

#include "runtime/text/uniString.h"

#include <vector>

// The order of a service's life: initialise, run, stop, with the logger
// started and shut down around each run. Threading: main thread only.
class stdServiceBase
{
public:
    using argumentList = std::vector<uniString::utf8>;

    virtual ~stdServiceBase() = default;

    // The sinks of a logger started only to report a failed run.
    virtual void addStartupLoggers() = 0;
    // The configured sinks; with reopen the running logger is being re-pointed.
    virtual void setupLoggers(bool reopen) = 0;
    virtual void initialise() = 0;
    // The service's work; its result is the exit status.
    virtual int run(const argumentList& args) = 0;
    // onStop, then stopEvent.
    virtual void stop();
    virtual void onExit() {}
    virtual void onInitialise() = 0;
    virtual void onStop() = 0;
    // Logs "<***>\tLogger shutdown", stops and joins the logger, then drops it.
    virtual void loggerShutdown();
    // A new logger with the configured sinks (or, with reopen, the running one
    // with its sinks replaced), started. On failure no logger is left.
    virtual void loggerStartup(const uniString::utf8& version, bool reopen);
    // A new logger with the startup sinks; failures are ignored.
    virtual void startLogger();
    virtual void logError(const uniString::utf8& text) = 0;
    virtual void setHomeDirectory() = 0;

    // initialise, then run; a failure of either is logged through logError and
    // gives -1. stop follows in every case.
    int serve(const argumentList& args);
};
