#pragma once
// The one way to a file the daemon writes. A folder is reached from "/" (or
// from the current folder for a relative path) one component at a time,
// each opened relative to the one before and never through a link by
// accident, so that no name on the way can be swapped between a check and
// its use. A symbolic link on the way is followed only where linkRefusal
// allows it, every link of a chain checked, whether or not it was there when
// the daemon started. The folder is then held by its descriptor, and every
// file in it is created, opened, renamed and removed relative to that
// descriptor, never through a link at the file's own name.
// Threading: one owner; its operations may run on any thread.

#include "runtime/files/fileDescriptor.h"

#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

struct reachedFile;

class heldFolder
{
public:
    // Reaches the folder. Throws std::runtime_error "LINK is a symbolic link
    // ..." for a link the rule refuses (or a chain of more than 40 links),
    // and std::system_error with the system's code, "PATH cannot be
    // reached", for a folder on the way that is missing or is no folder.
    explicit heldFolder(const std::string& path);

    // The folder of a file path (the text before its last "/", the current
    // folder without one) held, and the file's name in it. With followLink, a
    // symbolic link at that name is followed under the same rule, chains
    // too, and the folder and name answered are those the link leads to;
    // without, the name is answered whatever is there. Throws as the
    // constructor does, and std::runtime_error "PATH names no file" for a
    // path that ends in "/", "." or "..".
    static reachedFile reachFile(const std::string& path, bool followLink = false);

    heldFolder(heldFolder&&) noexcept = default;
    heldFolder& operator=(heldFolder&&) noexcept = default;
    heldFolder(const heldFolder&) = delete;
    heldFolder& operator=(const heldFolder&) = delete;

    // A second hold on the same folder, for an owner that outlives this one.
    heldFolder duplicate() const;

    // An O_PATH descriptor: good for the *at calls, not for reading.
    int fd() const { return m_fd.get(); }
    // The folder as it was asked for (a relative path joined to the current
    // folder), or as a link followed at a file's name gave it.
    const std::string& path() const { return m_path; }
    // Where it really is, every link resolved.
    const std::string& realPath() const { return m_realPath; }
    // Whether the last component asked for was itself a link (followed).
    bool endsInLink() const { return m_endsInLink; }
    // The path of a name in the folder, for messages.
    std::string pathOf(const std::string& name) const;

    // Creates name, never over an existing file or through a link there
    // (O_CREAT | O_EXCL | O_NOFOLLOW). flags: the access mode and any
    // others (O_APPEND); mode as open takes it (the umask applies). Throws
    // std::system_error "PATH cannot be created" (EEXIST when the name is
    // taken).
    fileDescriptor createNew(const std::string& name, mode_t mode, int flags = O_WRONLY) const;
    // Opens an existing regular file, never through a link at its name and
    // without waiting in open() on a FIFO or device put there. Throws
    // std::system_error "PATH cannot be opened" (ELOOP for a link) and
    // std::runtime_error "PATH is not a regular file".
    fileDescriptor openExisting(const std::string& name, int flags = O_RDONLY) const;
    // The status of name itself (a link's own); false when nothing is there.
    bool status(const std::string& name, struct stat& result) const;
    // Renames from to to in this folder, or into another held folder: what is
    // at to (a link too) is replaced, never followed. Throws std::system_error
    // "FROM cannot be renamed to TO".
    void rename(const std::string& from, const std::string& to) const;
    void rename(const std::string& from, const heldFolder& into, const std::string& to) const;
    // Throws std::system_error "PATH cannot be removed".
    void remove(const std::string& name) const;
    // Removes name only while it is the file identity was taken of (device
    // and inode); false when it is not, or is gone.
    bool removeIfSame(const std::string& name, const struct stat& identity) const;
    // Removes the file at path, its folder reached as reachFile reaches it,
    // only while the name still leads to the file open as openFd: whatever
    // took the name since (in a shared folder anybody may) stays. False when
    // nothing was removed.
    static bool removeOpenFile(const std::string& path, int openFd);
    // Makes renames and removals in the folder durable; false when that failed.
    bool sync() const;
    // The names in the folder, "." and ".." left out, in directory order.
    // Throws std::system_error "PATH cannot be read".
    std::vector<std::string> names() const;

private:
    heldFolder(fileDescriptor fd, std::string path, std::string realPath, bool endsInLink);

    fileDescriptor m_fd;
    std::string m_path;
    std::string m_realPath;
    bool m_endsInLink = false;
};

// A file's place as heldFolder::reachFile answers it.
struct reachedFile
{
    heldFolder folder;
    std::string name;
    // Whether the name asked for was a link, followed to this place.
    bool throughLink = false;

    // folder.realPath() and name.
    std::string realPath() const;
};
