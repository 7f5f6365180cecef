#include "control/service/startupLeftovers.h"

#include "control/playlists/playlistFolders.h"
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

// The writer makes its temporary file beside the file a link leads to.
void removeBeside(const std::string& file)
{
    const std::string target = resolvedPath(file);
    if (target.empty())
    {
        return;
    }
    const auto slash = target.rfind('/');
    const std::string folder = slash == 0 ? "/" : target.substr(0, slash);
    logRemoved(removeLeftovers(folder, leftoverPattern{target.substr(slash + 1) + ".", false}));
}

} // namespace

void removeStartupLeftovers(const std::string& configFile, const std::string& calendarFile,
                            const std::vector<std::string>& musicFolders)
{
    removeBeside(configFile);
    removeBeside(calendarFile);
    for (const std::string& folder : musicFolders)
    {
        logRemoved(removeLeftovers(folder, leftoverPattern{"vbk-", true}));
    }
}
