#include "control/service/startupLeftovers.h"

#include "control/gain/gainFileReplacement.h"
#include "runtime/files/leftoverFiles.h"
#include "runtime/logging/processLogger.h"

namespace
{

void logRemoved(const std::vector<std::string>& paths)
{
    for (const std::string& path : paths)
    {
        processLog(makeInfoMessage("[MAIN] Removed leftover temporary file " + path));
    }
}

// The path's own folder, as configured: a link there is not followed to the
// folder of its target.
void removeBeside(const std::string& file)
{
    const auto slash = file.rfind('/');
    const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
    {
        return;
    }
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
    logRemoved(removeLeftovers(folder, temporaryFilesOf(name, false)));
}

} // namespace

void removeStartupLeftovers(const std::string& configFile, const std::string& calendarFile,
                            const std::vector<std::string>& musicFolders)
{
    removeBeside(configFile);
    removeBeside(calendarFile);
    for (const std::string& folder : musicFolders)
    {
        logRemoved(removeLeftovers(folder, gainFileReplacement::leftoverNames()));
    }
}
