#pragma once
// Folders the defaults point at relative to the start folder, which nothing
// creates. A missing one would show only when its feature first needs it (a
// DJ show to record, an addplaylist list to write) or not at all (the VU
// meters just stay empty), so start-up names the option to fix instead.
// Threading: the main thread, during start-up.

#include <string>
#include <vector>

struct folderCheckSettings
{
    std::string vuimagedirectory;
    std::string vuimagesuffix;
    std::string archive;
    std::string djbroadcasts;
    // Recordings are made only while a DJ port is open.
    bool djPortOpen = false;
};

// One warning text per folder (or first VU image) that is missing.
std::vector<std::string> missingFolderWarnings(const folderCheckSettings& settings);

// The same for the options in force, written to the log as warnings.
void warnAboutMissingFolders();
