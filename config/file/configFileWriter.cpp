#include "config/file/configFileWriter.h"

#include "runtime/files/fileDescriptor.h"
#include "runtime/files/fileUtil.h"
#include "runtime/files/leftoverFiles.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// The file a link leads to, every link on the way resolved; empty when it
// does not exist.
std::string linkTarget(const std::string& path)
{
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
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

} // namespace

void writeConfigFile(const std::string& path, const std::string& text, configFileMode wanted)
{
    const std::string cannotOpen = "Cannot open config file " + path + " for writing";
    const std::string ioError = "I/O error writing to file " + path;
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
        if (::stat(target.c_str(), &status) != 0)
        {
            return;
        }
        std::string previous;
        try
        {
            previous = fileUtil::readFile(target);
        }
        catch (const std::exception&)
        {
            throw std::runtime_error(cannotOpen);
        }
        if (previous != text)
        {
            replaceFileAtomically(configBackupName(target), previous, cannotOpen, ioError,
                                  configFileMode::ownerOnly);
        }
    };
    replaceFileAtomically(path, text, cannotOpen, ioError, wanted, keepBackup);
}

std::string configBackupName(const std::string& path)
{
    return path + ".bak";
}

void replaceFileAtomically(const std::string& path, const std::string& text, const std::string& cannotOpen,
                           const std::string& ioError, configFileMode wanted,
                           const std::function<void(const std::string& target)>& beforeReplacing)
{
    if (path.empty())
    {
        throw std::runtime_error(cannotOpen);
    }
    // A link (the way configuration management places files) is kept and
    // the file it leads to is replaced, through a temporary file beside that
    // file so that the rename stays on one file system. Another user's file
    // is never taken over, whether named directly or through a link: a link
    // planted in a shared folder must not have the daemon rewrite it.
    std::string target = path;
    mode_t mode = 0600;
    struct stat status
    {
    };
    if (::lstat(path.c_str(), &status) == 0)
    {
        if (S_ISLNK(status.st_mode))
        {
            target = linkTarget(path);
            if (target.empty() || ::lstat(target.c_str(), &status) != 0)
            {
                throw std::runtime_error(cannotOpen + " (" + path +
                                         " is a symbolic link to a file that does not exist)");
            }
        }
        if (!S_ISREG(status.st_mode))
        {
            throw std::runtime_error(cannotOpen);
        }
        if (status.st_uid != ::geteuid())
        {
            throw std::runtime_error(cannotOpen + " (" + target + " belongs to another user)");
        }
        mode = status.st_mode & 07777;
    }
    if (wanted == configFileMode::ownerOnly)
    {
        mode = 0600;
    }

    const auto slash = target.rfind('/');
    std::string pattern = temporaryFileTemplate(
        folderOf(target), slash == std::string::npos ? target : target.substr(slash + 1));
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
        beforeReplacing(target);
    }
    if (::rename(temporary.name().c_str(), target.c_str()) != 0)
    {
        throw std::runtime_error(ioError);
    }
    temporary.keep();
    // The rename is durable once the folder is synced; the new file is in
    // place either way, so a failure here changes nothing for the caller.
    fileDescriptor folder(::open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid())
    {
        ::fsync(folder.get());
    }
}
