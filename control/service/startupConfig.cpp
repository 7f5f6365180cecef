/*
 * Settles which configuration a cycle runs with and, if asked, writes it back at the end. Messages
 * from loading are logged first, then a config file is chosen if the given path is empty or
 * unreadable, and the logger is started again if that choice changes the log file. A failure to
 * find a usable file throws and so ends the cycle, while a failed write at exit is only logged.
 */
#include "control/service/startupConfig.h"

#include "config/access/config.h"
#include "config/file/fileIsReadable.h"
#include "runtime/files/fileUtil.h"
#include "runtime/logging/processLogger.h"
#include "runtime/threads/scaledTime.h"
#include "runtime/text/stringUtil.h"

#include <stdexcept>
#include <string>
#include <unistd.h>

namespace
{

void info(const uniString::utf8& text)
{
    processLog(makeInfoMessage(text));
}

// Logs the load messages from index `from` on; answers how many there are.
std::size_t logLoadMessages(std::size_t from)
{
    const std::vector<uniString::utf8> messages = gConfig.loadMessages();
    for (std::size_t i = from; i < messages.size(); ++i)
    {
        processLog(makeWarningMessage(messages[i]));
    }
    return messages.size();
}

void logBanner()
{
    const std::string stars(63, '*');
    info(stars);
    info("** Zandrovia Omnivela Content Provider");
    info("** Use \"mirolane filename.conf\" to specify a config file.");
    const uniString::utf8 extra = getBannerExtra();
    if (!extra.empty())
    {
        info(extra);
    }
    info(stars);
    info("[Zandrovia] PLIX/posix(bsd) v" + getVersionString() + " (Jul 29 2011) starting up...");
    info("[MAIN] PID: " + tos(::getpid()));
}

bool folderExists(const uniString::utf8& file)
{
    // A bare name has no folder to check and passes. For /a.log the slash is at 0 and the root
    // itself is checked; for /var/x.log it is /var.
    const std::size_t slash = file.rfind('/');
    if (slash == uniString::utf8::npos)
    {
        return true;
    }
    return fileUtil::exists(file.substr(0, slash == 0 ? 1 : slash));
}

} // namespace

void loadStartupConfiguration(stdServiceBase& service)
{
    std::size_t logged = logLoadMessages(0);
    logBanner();

    const uniString::utf8 given = gConfig.configFilePath();
    if (given.empty() || !fileIsReadable(given))
    {
        const uniString::utf8 logFileBefore = gConfig.effectiveLogFile();
        if (!gConfig.chooseConfigFile())
        {
            throw std::runtime_error(
                given.empty() ? "[MAIN] No config file passed"
                              : "[MAIN] Passed config file does not exist (check the file path exists)");
        }
        // Logging goes on where the first pass ended: after 3 messages, a list of 5 adds indexes 3
        // and 4.
        logged = logLoadMessages(logged);
        const uniString::utf8 logFile = gConfig.effectiveLogFile();
        if (logFile != logFileBefore)
        {
            // An empty log file name skips the folder check but still counts as a change.
            if (!logFile.empty() && !folderExists(logFile))
            {
                throw std::runtime_error(
                    "[MAIN] Log file path does not exist (check the folder path exists)");
            }
            service.loggerStartup(getVersionString(), true);
        }
    }
    info("[MAIN] Loaded config from " + gConfig.configFilePath());
    timeMultiplier = gConfig.timemultiplier();
}

void rewriteConfigurationOnExit()
{
    if (!gConfig.configrewrite())
    {
        return;
    }
    try
    {
        gConfig.rewriteConfigurationFile();
    }
    catch (const std::exception& e)
    {
        // Not passed on, because mainBody's handler would replace the loop's result, a requested
        // restart included, with -2.
        processLog(makeErrorMessage(uniString::utf8("[MAIN] ") + e.what()));
    }
}
