#include "control/service/startupLeftovers.h"

#include "config/file/configFileWriter.h"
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

// The temporary files of the file at path, in its own folder: a link there
// is not followed to the folder of its target.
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

// Where the writer writes: beside the path, and beside the file a link it
// follows leads to; there the backup's temporary files too.
void removeWhereWritten(const std::string& file, const linkTrust& links, bool withBackup)
{
    if (file.empty())
    {
        return;
    }
    std::vector<std::string> places{file};
    try
    {
        const std::string target = links.writeTarget(file);
        if (target != file)
        {
            places.push_back(target);
        }
    }
    catch (const std::exception&)
    {
        // A link the writer refuses: nothing beside its target is the
        // daemon's.
    }
    for (const std::string& place : places)
    {
        removeBeside(place);
        if (withBackup)
        {
            removeBeside(configBackupName(place));
        }
    }
}

} // namespace

void removeStartupLeftovers(const std::string& configFile, const std::string& calendarFile,
                            const linkTrust& links, const std::vector<std::string>& musicFolders)
{
    removeWhereWritten(configFile, links, true);
    removeWhereWritten(calendarFile, links, false);
    for (const std::string& folder : musicFolders)
    {
        logRemoved(removeLeftovers(folder, gainFileReplacement::leftoverNames()));
    }
}
