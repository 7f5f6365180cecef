#pragma once
// When a write may follow one symbolic link it meets on its way. The model
// is the kernel's fs.protected_symlinks, made stricter: the link must be
// owned by root or the daemon's user and lie in a folder that only they can
// write to (group-writable counts, sticky or not), since whoever may write
// that folder may put a link there or re-point one, and so choose which file
// a privileged daemon writes.
// Threading: reentrant.

#include <string>

#include <sys/stat.h>

// Why the link whose own status is link, lying in the folder open as
// folderFd, must not be followed; empty when it may be. shown names the link
// in the text.
std::string linkRefusal(int folderFd, const struct stat& link, const std::string& shown);
