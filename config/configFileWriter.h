#pragma once
// Replaces a config file without ever leaving it half written: the text goes
// to a temporary file in the same folder, which is synced and then renamed
// over the old file, keeping its mode (0600 for a new file) unless the text
// holds a secret. A symbolic link at the path and a file of another user are
// refused and left as they are: nothing is ever written through a link.
// Threading: reentrant.

#include <string>

enum class configFileMode
{
    keep,      // the old file's mode, 0600 for a new file
    ownerOnly, // 0600 whatever the old file had: the text holds a secret
};

// Throws std::runtime_error "Cannot open config file " + path + " for writing"
// (followed by the reason for a link or another user's file) when the path
// is refused or the temporary file cannot be made, "I/O error writing to file " + path
// when writing, syncing or renaming fails; the old file is untouched then.
void writeConfigFile(const std::string& path, const std::string& text,
                     configFileMode wanted = configFileMode::keep);

// The same replacement for any text file, with the caller's two error texts.
void replaceFileAtomically(const std::string& path, const std::string& text, const std::string& cannotOpen,
                           const std::string& ioError, configFileMode wanted = configFileMode::keep);
