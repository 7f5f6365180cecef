#include "runtime/service/stdServiceUnixgeneric.h"

#include "runtime/files/fileUtil.h"
#include "runtime/logging/processLogger.h"

uniString::utf8 homeDirectory;

void stdServiceUnixgeneric::logError(const uniString::utf8& text)
{
    try
    {
        setHomeDirectory();
    }
    catch (...)
    {
        // The error line matters more than the home folder.
    }
    startLogger();
    try
    {
        processLog(makeErrorMessage("<***>\t" + text));
    }
    catch (...)
    {
        // Nowhere left to report it.
    }
    try
    {
        loggerShutdown();
    }
    catch (...)
    {
        // Same: the process is on its way out with -1 anyway.
    }
}

void stdServiceUnixgeneric::setHomeDirectory()
{
    homeDirectory = fileUtil::currentDirectory();
}
