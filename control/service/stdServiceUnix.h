#pragma once

#include "runtime/logging/consoleLogger_element.h"
#include "runtime/service/controlEvents.h"
#include "runtime/logging/fileLogger_element.h"
#include "runtime/logging/processLogger.h"
#include "runtime/service/stdServiceUnixgeneric.h"

#include "config/access/config.h"
#include "control/loop/adminHooks.h"
#include "control/service/mirolane_service.h"

#include <exception>
#include <memory>
#include <stdexcept>

// The daemon's service: runs Service's main body in cycles, each with its own
// logger, for as long as a cycle asks for a restart. Config supplies the
// logger options and loads the config file (the one process-wide object). Threading: main thread only.
template <class Service, class Config> class stdServiceUnix : public stdServiceUnixgeneric
{
public:
    void addStartupLoggers() override
    {
        processLogger->addElement(std::make_unique<Zelk_logger::consoleLogger_element>(getProgramName()));
    }

    // With reopen the running logger is stopped and its file sinks are
    // replaced, so that lines stop going to the old file. The API's log
    // buffer comes first, so that it sees the start-up lines too; a reopen
    // keeps the one the logger has rather than adding a second.
    void setupLoggers(bool reopen) override
    {
        Config& settings = gConfig;
        if (reopen && processLogger->running())
        {
            processLogger->log(makeLoggerStopMessage());
            processLogger->join();
        }
        if (!reopen)
        {
            if (std::unique_ptr<Zelk_logger::element> buffer = makeApiLogSink())
            {
                processLogger->addElement(std::move(buffer));
            }
        }
        std::unique_ptr<Zelk_logger::element> file;
        const uniString::utf8 path = settings.effectiveLogFile();
        if (!path.empty())
        {
            file = std::make_unique<Zelk_logger::fileLogger_element>(getProgramName(), path, 86400000, 5);
        }
        if (reopen)
        {
            processLogger->removeElements<Zelk_logger::fileLogger_element>();
        }
        if (file)
        {
            processLogger->addElement(std::move(file));
        }
        if (!reopen && settings.screenAndFileLog())
        {
            processLogger->addElement(std::make_unique<Zelk_logger::consoleLogger_element>(getProgramName()));
        }
    }

    void initialise() override
    {
        onInitialise();
        setHomeDirectory();
    }

    int run(const argumentList& args) override
    {
        int result = -1;
        bool again = true;
        while (again)
        {
            resetEventNoThrow(stopEvent);
            parseCommandLine(args);
            loggerStartup(getVersionString(), false);
            // A cycle that ends in an exception is logged and not restarted;
            // the logger still shuts down so that the line reaches the sinks.
            bool failed = true;
            try
            {
                processLog(makeDebugMessage("<***>\t"));
                result = Service().mainBody(*this);
                failed = false;
            }
            catch (const std::exception& e)
            {
                processLog(makeErrorMessage(uniString::utf8("<***>\tException in main: ") + e.what()));
            }
            catch (...)
            {
                processLog(makeErrorMessage("<***>\tUnknown exception in main()"));
            }
            onExit();
            loggerShutdown();
            again = !failed && result == restartCode;
        }
        return result;
    }

private:
    static void parseCommandLine(const argumentList& args)
    {
        const argumentList rest = gConfig.loadFromArgs(args);
        if (rest.empty())
        {
            return;
        }
        std::string text = "Bad cmd line parameters ";
        for (const uniString::utf8& word : rest)
        {
            text += word.toStdString() + " ";
        }
        throw std::runtime_error(text);
    }
};
