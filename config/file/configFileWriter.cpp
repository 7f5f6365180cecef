#include "config/file/configFileWriter.h"

#include "runtime/files/fileDescriptor.h"
#include "runtime/files/fileUtil.h"
#include "runtime/files/leftoverFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <stdexcept>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

std::string nameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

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

// Removes the temporary file unless it has been renamed into place.
class temporaryFile
{
public:
    explicit temporaryFile(std::string name) : m_name(std::move(name)) {}
    temporaryFile(const temporaryFile&) = delete;
    temporaryFile& operator=(const temporaryFile&) = delete;
    ~temporaryFile()
    {
        if (!m_kept)
        {
            ::unlink(m_name.c_str());
        }
    }
    const std::string& name() const { return m_name; }
    void keep() { m_kept = true; }

private:
    std::string m_name;
    bool m_kept = false;
};

// The whole text of a regular file, never read through a link; false when
// it cannot be read.
bool readRegularFile(const std::string& path, std::string& text)
{
    std::string refusal;
    fileDescriptor fd = fileUtil::openRegularFile(path, refusal, O_NOFOLLOW);
    if (!fd.valid())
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

// Replaces what is at name with text through a new temporary file beside
// it, renamed over the name: a link there is replaced, never written
// through. A regular file of the daemon's user keeps its mode; anything
// replaced otherwise, or made new, gets 0600.
void replaceName(const std::string& name, const std::string& text, const std::string& cannotOpen,
                 const std::string& ioError, otherUsersFile others,
                 const std::function<void(const std::string& target)>& beforeReplacing)
{
    mode_t mode = 0600;
    struct stat status
    {
    };
    if (::lstat(name.c_str(), &status) == 0 && !S_ISLNK(status.st_mode))
    {
        if (!S_ISREG(status.st_mode))
        {
            throw std::runtime_error(cannotOpen);
        }
        if (status.st_uid != ::geteuid())
        {
            if (others == otherUsersFile::refused)
            {
                throw std::runtime_error(cannotOpen + " (" + name + " belongs to another user)");
            }
        }
        else
        {
            mode = status.st_mode & 07777;
        }
    }

    std::string pattern = temporaryFileTemplate(folderOf(name), nameOf(name));
    fileDescriptor fd(::mkstemp(pattern.data()));
    if (!fd.valid())
    {
        throw std::runtime_error(cannotOpen);
    }
    temporaryFile temporary(pattern);
    if (::fchmod(fd.get(), mode) != 0 || !writeAll(fd.get(), text) || ::fsync(fd.get()) != 0)
    {
        throw std::runtime_error(ioError);
    }
    fd.reset();
    if (beforeReplacing)
    {
        beforeReplacing(name);
    }
    if (::rename(temporary.name().c_str(), name.c_str()) != 0)
    {
        throw std::runtime_error(ioError);
    }
    temporary.keep();
    // The rename is durable once the folder is synced; the new file is in
    // place either way, so a failure here changes nothing for the caller.
    fileDescriptor folder(::open(folderOf(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid())
    {
        ::fsync(folder.get());
    }
}

} // namespace

writtenFile writeConfigFile(const std::string& path, const std::string& text, const linkTrust& links)
{
    const std::string cannotOpen = "Cannot open config file " + path + " for writing";
    const std::string ioError = "I/O error writing to file " + path;
    writtenFile written;
    // The operator's file, comments and all, stays beside the written one.
    // It is copied only once the new text is complete, so that a failed
    // write changes nothing; a write that changes no byte leaves the backup
    // as it was, so repeated rewrites do not replace it with a copy of the
    // bare list.
    const auto keepBackup = [&](const std::string& target)
    {
        struct stat status
        {
        };
        if (::lstat(target.c_str(), &status) != 0)
        {
            return;
        }
        std::string previous;
        if (!readRegularFile(target, previous))
        {
            throw std::runtime_error(cannotOpen);
        }
        if (previous != text)
        {
            written.backup = configBackupName(target);
            replaceName(written.backup, previous, cannotOpen, ioError, otherUsersFile::replaced, {});
        }
    };
    written.target = replaceFileAtomically(path, text, cannotOpen, ioError, links, keepBackup);
    return written;
}

std::string configBackupName(const std::string& path)
{
    return path + ".bak";
}

std::string replaceFileAtomically(const std::string& path, const std::string& text, const std::string& cannotOpen,
                                  const std::string& ioError, const linkTrust& links,
                                  const std::function<void(const std::string& target)>& beforeReplacing)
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
    std::string target;
    try
    {
        target = links.writeTarget(path);
    }
    catch (const std::exception& e)
    {
        throw std::runtime_error(cannotOpen + " (" + e.what() + ")");
    }
    replaceName(target, text, cannotOpen, ioError, otherUsersFile::refused, beforeReplacing);
    return target;
}
