#pragma once
// A temporary file the daemon writes before it takes the place of another
// (or is handed on): made new in a held folder under a prefix and six
// letters or digits, open for reading and writing with mode 0600, and
// locked (flock, exclusive) for as long as any descriptor of it is open.
// The lock is taken before the file is known to be the caller's: a file
// whose name was removed before the lock was won is given up and another
// made. The start-up clean-up (removeLeftovers) takes only files whose
// lock it wins, so another process's live file is never taken for a
// leftover. The file is kept by its descriptor and never opened again by
// name.
// Threading: one owner.

#include "runtime/files/fileUtil.h"
#include "runtime/files/heldFolder.h"

#include <string>

#include <sys/stat.h>

class temporaryFile
{
public:
    // Throws std::system_error "FOLDER/PREFIXXXXXXX cannot be created" with
    // the system's code.
    temporaryFile(const heldFolder& folder, const std::string& prefix);
    temporaryFile(const temporaryFile&) = delete;
    temporaryFile& operator=(const temporaryFile&) = delete;
    // Removes the name, while it is still this file, unless it replaced
    // another or was kept.
    ~temporaryFile();

    int fd() const { return m_fd.get(); }
    const std::string& name() const { return m_name; }
    std::string path() const { return m_folder.pathOf(m_name); }
    const heldFolder& folder() const { return m_folder; }
    // The file's own status as it was made (device and inode say which).
    const struct stat& identity() const { return m_identity; }

    // A C stream on a second descriptor of the file: the lock lasts as long
    // as the stream is open. Null on failure.
    fileUtil::cFile stream(const char* mode) const;
    // Puts the file in the place of target in its folder (renameat): what is
    // at target, a link too, is replaced and never followed. Throws
    // std::system_error.
    void replace(const std::string& target);
    // Leaves the name in place: the file is someone else's to remove.
    void keep() { m_kept = true; }

private:
    heldFolder m_folder;
    fileDescriptor m_fd;
    std::string m_name;
    struct stat m_identity
    {
    };
    bool m_kept = false;
};
