/*
 * Turns folder options that point nowhere into warnings naming the option to change. The check
 * works on a plain settings struct and returns its texts in a fixed order, so it depends on the
 * file system but not on gConfig or the log. A thin caller fills the struct from the options in
 * force and logs each text. A missing folder is only reported: it is neither created nor treated
 * as an error.
 */
#include "control/service/startupFolderCheck.h"

#include "config/access/config.h"
#include "runtime/logging/message.h"
#include "runtime/logging/processLogger.h"

#include <sys/stat.h>

namespace
{

// stat follows links, so a link to a folder counts as a folder. An empty path or any stat failure
// counts as missing.
bool isFolder(const std::string& path)
{
    struct stat status
    {
    };
    return !path.empty() && ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool isFile(const std::string& path)
{
    struct stat status
    {
    };
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::string missingFolder(const std::string& path, const char* option, const std::string& consequence)
{
    return "[MAIN] Folder " + path + " of the option " + option + " does not exist: " + consequence +
           " (create it, or set " + option + " in the config file)";
}

} // namespace

std::vector<std::string> missingFolderWarnings(const folderCheckSettings& s)
{
    std::vector<std::string> warnings;
    // The image names are the folder text and the file name run together.
    const std::string firstImage = s.vuimagedirectory + "vuimage_0." + s.vuimagesuffix;
    // The image is looked for only inside an existing folder, so one cause gives one warning. With
    // "img/" and "png" the file is "img/vuimage_0.png"; with "img" it is "imgvuimage_0.png",
    // although the folder test passes.
    if (!isFolder(s.vuimagedirectory))
    {
        warnings.push_back(
            missingFolder(s.vuimagedirectory, "vuimagedirectory", "the VU meters show no images"));
    }
    else if (!isFile(firstImage))
    {
        warnings.push_back("[MAIN] No VU image " + firstImage +
                           " (options vuimagedirectory and vuimagesuffix): the VU meters show no images");
    }
    if (!isFolder(s.archive))
    {
        warnings.push_back(missingFolder(s.archive, "archive", "addplaylist cannot write new lists into it"));
    }
    if (s.djPortOpen && !isFolder(s.djbroadcasts))
    {
        warnings.push_back(missingFolder(s.djbroadcasts, "djbroadcasts",
                                         "DJ shows that are to be recorded go on air unrecorded"));
    }
    return warnings;
}

void warnAboutMissingFolders()
{
    folderCheckSettings s;
    s.vuimagedirectory = gConfig.vuimagedirectory().toStdString();
    s.vuimagesuffix = gConfig.vuimagesuffix().toStdString();
    s.archive = gConfig.archive().toStdString();
    s.djbroadcasts = gConfig.djbroadcasts().toStdString();
    s.djPortOpen = gConfig.djport() != 0 || gConfig.djport2() != 0;
    for (const std::string& text : missingFolderWarnings(s))
    {
        processLog(makeWarningMessage(text));
    }
}
