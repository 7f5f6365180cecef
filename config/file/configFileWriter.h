#pragma once
// Replaces a config file without ever leaving it half written: the text goes
// to a temporary file (".<name>.mirolane-tmp-XXXXXX") made new in the same
// folder, which is synced and then renamed over the old name, keeping the
// old file's mode and group (0600 for a file the daemon creates). The
// folder is reached and held as heldFolder holds every write, and no name
// is ever written through a link: the temporary file is created, and the
// rename replaces whatever is at the name. The one link followed is a trusted one
// (linkTrust: one the operator set up before start-up): the file it leads
// to is replaced, beside which the temporary file and the backup are made,
// and the link stays. A file of another user, named directly or through a
// link, is refused and left as it is.
// Threading: reentrant.

#include "runtime/files/linkTrust.h"

#include <functional>
#include <string>

// What a write replaced.
struct writtenFile
{
    // The file replaced: the path, or the file a trusted link leads to.
    std::string target;
    // The backup, empty when none was (re)written.
    std::string backup;
};

// Before an existing file is replaced, its text is kept as the backup
// configBackupName(target) (a new file, mode 0600 or the mode the old backup
// had, replacing an older backup or whatever else had that name), unless the
// new text equals the old one: then the older backup stays.
// Throws std::runtime_error "Cannot open config file " + path + " for writing"
// (followed by the reason in brackets for a link that is not followed, a
// dangling link or another user's file) when the path is refused, the old
// file cannot be read or the temporary file cannot be made, "I/O error
// writing to file " + path when writing, syncing or renaming fails; the old
// file is untouched then.
writtenFile writeConfigFile(const std::string& path, const std::string& text, const linkTrust& links);

// The backup beside a config file (a symbolic link's target): its name + ".bak".
std::string configBackupName(const std::string& path);

// The same replacement for any text file, with the caller's two error texts;
// answers the file replaced. beforeReplacing, when given, runs with the
// place of that file once the new text is complete and synced, just before
// it replaces the file; what it throws leaves the old file in place.
std::string replaceFileAtomically(const std::string& path, const std::string& text, const std::string& cannotOpen,
                                  const std::string& ioError, const linkTrust& links,
                                  const std::function<void(const reachedFile& target)>& beforeReplacing = {});
