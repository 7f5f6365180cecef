#pragma once
// Start-up removal of the temporary files an earlier run of the daemon left
// behind when it was killed: the config and calendar writers' copies
// (".<file name>.mirolane-tmp-XXXXXX" beside the path as configured) and
// the replay-gain calculator's copies (".vbk.mirolane-tmp-XXXXXX", with the
// tag writers' files named after them) in the folders of the files it may
// rewrite. Only names with the daemon's own marker go, and never beside the
// file a symbolic link leads to: the folder a link points into may hold
// anybody's files. Each removal is logged.
// Threading: main thread, before the worker threads start.

#include <string>
#include <vector>

// The config and calendar paths as configured (empty for none); the music
// folders as the playlist manager answers them.
void removeStartupLeftovers(const std::string& configFile, const std::string& calendarFile,
                            const std::vector<std::string>& musicFolders);
