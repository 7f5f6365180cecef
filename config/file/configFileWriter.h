#pragma once
// Replaces a config file without ever leaving it half written: the text goes
// to a temporary file (".<name>.mirolane-tmp-XXXXXX") in the same folder,
// which is synced and then renamed over the old file, keeping its mode (0600
// for a new file) unless the text holds a secret. A symbolic link at the
// path stays: the file it leads to is replaced, beside which the temporary
// file is made. A file of another user, named directly or through a link, is
// refused and left as it is.
// Threading: reentrant.

#include <functional>
#include <string>

enum class configFileMode
{
    keep,      // the old file's mode, 0600 for a new file
    ownerOnly, // 0600 whatever the old file had: the text holds a secret
};

// Before an existing file is replaced, its text is kept as the backup
// configBackupName(file) (mode 0600, replacing an older backup), unless the
// new text equals the old one: then the older backup stays.
// Throws std::runtime_error "Cannot open config file " + path + " for writing"
// (followed by the reason for a dangling link or another user's file) when
// the path is refused, the old file cannot be read or the temporary file cannot be
// made, "I/O error writing to file " + path when writing, syncing or renaming
// fails; the old file is untouched then.
void writeConfigFile(const std::string& path, const std::string& text,
                     configFileMode wanted = configFileMode::keep);

// The backup beside a config file (a symbolic link's target): its name + ".bak".
std::string configBackupName(const std::string& path);

// The same replacement for any text file, with the caller's two error texts.
// beforeReplacing, when given, runs with the (resolved) target once the new
// text is complete and synced, just before it replaces the file; what it
// throws leaves the old file in place.
void replaceFileAtomically(const std::string& path, const std::string& text, const std::string& cannotOpen,
                           const std::string& ioError, configFileMode wanted = configFileMode::keep,
                           const std::function<void(const std::string& target)>& beforeReplacing = {});
