#include "config/file/configFileWriter.h"

#include "runtime/files/fileDescriptor.h"
#include "runtime/files/fileUtil.h"
#include "runtime/files/leftoverFiles.h"
#include "runtime/files/temporaryFile.h"

#include <cerrno>
#include <functional>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

bool writeAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size())
    {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n <= 0)
        {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The whole text of a regular file, never read through a link; false when
// it cannot be read.
bool readRegularFile(const heldFolder& folder, const std::string& name, std::string& text)
{
    fileDescriptor fd;
    try
    {
        fd = folder.openExisting(name);
    }
    catch (const std::exception&)
    {
        return false;
    }
    text.clear();
    char buffer[65536];
    for (;;)
    {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n < 0)
        {
            return false;
        }
        if (n == 0)
        {
            return true;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// Who may have an existing file at a name replaced.
enum class otherUsersFile
{
    refused,  // the operator's file: another user's file there is left alone
    replaced, // a name of the daemon's own: whatever is there gives way
};

// Replaces what is at name in folder with text through a new temporary file
// beside it, renamed over the name: a link there is replaced, never written
// through. A regular file of the daemon's user keeps its mode and group;
// anything replaced otherwise, or made new, gets 0600.
void replaceName(const heldFolder& folder, const std::string& name, const std::string& text,
                 const std::string& cannotOpen, const std::string& ioError, otherUsersFile others,
                 const std::function<void(const reachedFile& target)>& beforeReplacing, const reachedFile* place)
{
    mode_t mode = 0600;
    gid_t group = ::getegid();
    struct stat status
    {
    };
    if (folder.status(name, status) && !S_ISLNK(status.st_mode))
    {
        if (!S_ISREG(status.st_mode))
        {
            throw std::runtime_error(cannotOpen);
        }
        if (status.st_uid != ::geteuid())
        {
            if (others == otherUsersFile::refused)
            {
                throw std::runtime_error(cannotOpen + " (" + folder.pathOf(name) + " belongs to another user)");
            }
        }
        else
        {
            mode = status.st_mode & 07777;
            group = status.st_gid;
        }
    }

    std::unique_ptr<temporaryFile> temporary;
    try
    {
        temporary = std::make_unique<temporaryFile>(folder, markedTemporaryPrefix(name));
    }
    catch (const std::exception&)
    {
        throw std::runtime_error(cannotOpen);
    }
    // A group that reads the file (a backup or monitoring group) keeps
    // reading it; where the daemon may not give the group, the file stays
    // the daemon's group's, which opens it to nobody new.
    if (group != ::getegid())
    {
        static_cast<void>(::fchown(temporary->fd(), static_cast<uid_t>(-1), group));
    }
    if (::fchmod(temporary->fd(), mode) != 0 || !writeAll(temporary->fd(), text) || ::fsync(temporary->fd()) != 0)
    {
        throw std::runtime_error(ioError);
    }
    if (beforeReplacing)
    {
        beforeReplacing(*place);
    }
    try
    {
        temporary->replace(name);
    }
    catch (const std::exception&)
    {
        throw std::runtime_error(ioError);
    }
    // The rename is durable once the folder is synced; the new file is in
    // place either way, so a failure here changes nothing for the caller.
    static_cast<void>(folder.sync());
}

} // namespace

writtenFile writeConfigFile(const std::string& path, const std::string& text, const linkTrust& links)
{
    // Named so that the operator finds it, whatever folder the daemon runs in.
    const std::string shown = fileUtil::shownPath(path);
    const std::string cannotOpen = "Cannot open config file " + shown + " for writing";
    const std::string ioError = "I/O error writing to file " + shown;
    writtenFile written;
    // The operator's file, comments and all, stays beside the written one.
    // It is copied only once the new text is complete, so that a failed
    // write changes nothing; a write that changes no byte leaves the backup
    // as it was, so repeated rewrites do not replace it with a copy of the
    // bare list.
    bool backedUp = false;
    const auto keepBackup = [&](const reachedFile& target)
    {
        struct stat status
        {
        };
        if (!target.folder.status(target.name, status))
        {
            return;
        }
        std::string previous;
        if (!readRegularFile(target.folder, target.name, previous))
        {
            throw std::runtime_error(cannotOpen);
        }
        if (previous != text)
        {
            replaceName(target.folder, configBackupName(target.name), previous, cannotOpen, ioError,
                        otherUsersFile::replaced, {}, nullptr);
            backedUp = true;
        }
    };
    written.target = replaceFileAtomically(path, text, cannotOpen, ioError, links, keepBackup);
    if (backedUp)
    {
        written.backup = configBackupName(written.target);
    }
    return written;
}

std::string configBackupName(const std::string& path)
{
    return path + ".bak";
}

std::string replaceFileAtomically(const std::string& path, const std::string& text, const std::string& cannotOpen,
                                  const std::string& ioError, const linkTrust& links,
                                  const std::function<void(const reachedFile& target)>& beforeReplacing)
{
    if (path.empty())
    {
        throw std::runtime_error(cannotOpen);
    }
    // A link the operator set up (the way configuration management places
    // files) is kept and the file it leads to is replaced, through a
    // temporary file beside that file so that the rename stays on one file
    // system; any other link is refused, since following it would let
    // whoever placed it choose which file root overwrites.
    std::unique_ptr<reachedFile> place;
    try
    {
        place = std::make_unique<reachedFile>(links.placeToWrite(path));
    }
    catch (const std::exception& e)
    {
        throw std::runtime_error(cannotOpen + " (" + e.what() + ")");
    }
    replaceName(place->folder, place->name, text, cannotOpen, ioError, otherUsersFile::refused, beforeReplacing,
                place.get());
    return place->throughLink ? place->realPath() : path;
}
