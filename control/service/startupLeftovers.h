#pragma once
// Start-up removal of the temporary files an earlier run of the daemon left
// behind when it was killed: the config and calendar writers' copies
// (".<file name>.mirolane-tmp-XXXXXX", and the config backup's
// ".<file name>.bak.mirolane-tmp-XXXXXX") where the writers make them,
// beside the path as configured and, for a link the writers follow (a
// trusted one), beside the file it leads to; and the replay-gain
// calculator's copies (".vbk.mirolane-tmp-XXXXXX", with the tag writers'
// files named after them) in the folders of the files it may rewrite. Only
// names with the daemon's own marker go, only regular files of the daemon's
// user, and never beside the file an untrusted link leads to. Each removal
// is logged.
// Threading: main thread, before the worker threads start.

#include "runtime/files/linkTrust.h"

#include <string>
#include <vector>

// The config and calendar paths as configured (empty for none), the links
// their writers follow; the music folders as the playlist manager answers
// them.
void removeStartupLeftovers(const std::string& configFile, const std::string& calendarFile,
                            const linkTrust& links, const std::vector<std::string>& musicFolders);
