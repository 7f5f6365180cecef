#pragma once
// Start-up removal of the temporary files an earlier run of the daemon left
// behind when it was killed: "<config file>.XXXXXX" and
// "<calendar file>.XXXXXX" beside those files, and the replay-gain
// calculator's "vbk-XXXXXX" copies (with the tag writers' files named after
// them) in the folders of the files it may rewrite. Each removal is logged.
// Threading: main thread, before the worker threads start.

#include <string>
#include <vector>

// The config and calendar paths as configured (empty for none); the music
// folders as the playlist manager answers them.
void removeStartupLeftovers(const std::string& configFile, const std::string& calendarFile,
                            const std::vector<std::string>& musicFolders);
