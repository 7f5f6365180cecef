#include "sources/dj/djRecording.h"

#include "runtime/files/fileDescriptor.h"
#include "runtime/logging/message.h"
#include "runtime/logging/processLogger.h"
#include "runtime/text/stringUtil.h"
#include "sources/dj/djManager.h"
#include "sources/dj/djProtocol.h"

#include <cerrno>
#include <cstring>
#include <exception>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr int mostSuffixes = 1000;

// A recording opens at every login and every stream type message of a DJ,
// as often as the DJ's software sends them: the DJ ports' flood guard
// keeps these lines to a few a second.
void recordingLine(const Zelk_logger::message& line, const std::string& kind, const uniString::utf8& login)
{
    if (djManager* manager = theDJManager.get())
    {
        manager->logPeerLine(line, kind, login.toStdString());
        return;
    }
    processLog(line);
}

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// The recordings folder, open. A link there is followed as the config file's
// is, but only into a folder of the daemon's own user: a link planted in its
// place must not have shows written into another user's folder. -1 with
// refusal (or errno) saying why.
int openFolder(const std::string& folder, std::string& refusal)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A link there fails with ELOOP or, for O_DIRECTORY, ENOTDIR; opened
    // through it, the folder is then known to be a link's.
    if (fd >= 0 || (errno != ELOOP && errno != ENOTDIR))
    {
        return fd;
    }
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat status
    {
    };
    if (fd >= 0 && (::fstat(fd, &status) != 0 || status.st_uid != ::geteuid()))
    {
        ::close(fd);
        refusal = folder + " is a symbolic link to a folder of another user";
        return -1;
    }
    return fd;
}

// The descriptor of a file made new in folder under the name of path, or
// under it with "_N" before its extension; path names the file taken. -1
// with errno set. The file itself is never a link: O_EXCL refuses one.
int createNew(int folder, std::string& path)
{
    const std::string asked = path;
    const std::size_t slash = asked.rfind('/');
    const std::size_t dot = asked.rfind('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string stem = hasExtension ? asked.substr(0, dot) : asked;
    const std::string extension = hasExtension ? asked.substr(dot) : std::string();
    for (int n = 0; n < mostSuffixes; ++n)
    {
        path = n == 0 ? asked : stem + "_" + tos(n) + extension;
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
        if (fd >= 0 || errno != EEXIST)
        {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}
} // namespace

void djRecording::open(const uniString::utf8& login, const std::string& liveType, const std::string& logTag)
{
    close();
    m_logTag = logTag;
    try
    {
        m_path = djProtocol::archiveFileName(login, recordingExtension(liveType)).toStdString();
    }
    catch (const std::exception& e)
    {
        recordingLine(makeErrorMessage(logTag + " Not recording: " + e.what()), logTag + " Not recording", login);
        return;
    }
    std::string refusal;
    const fileDescriptor folder(openFolder(folderOf(m_path), refusal));
    const int fd = folder.valid() ? createNew(folder.get(), m_path) : -1;
    if (fd < 0)
    {
        recordingLine(makeErrorMessage(logTag + " Could not open recording " + m_path + ": " +
                                       (refusal.empty() ? std::string(std::strerror(errno)) : refusal)),
                      logTag + " Could not open recording", login);
        return;
    }
    m_file.reset(::fdopen(fd, "wb"));
    if (!m_file)
    {
        ::close(fd);
        recordingLine(makeErrorMessage(logTag + " Could not open recording " + m_path),
                      logTag + " Could not open recording", login);
        return;
    }
    recordingLine(makeInfoMessage(logTag + " Recording to " + m_path), logTag + " Recording to", login);
}

void djRecording::write(const void* bytes, std::size_t length)
{
    if (!m_file || length == 0)
    {
        return;
    }
    if (std::fwrite(bytes, 1, length, m_file.get()) != length)
    {
        // Carrying on would leave holes in the show: the file keeps what it
        // got in order, and the log says where it stops.
        const int error = errno;
        std::FILE* file = m_file.release();
        std::fclose(file);
        processLog(makeErrorMessage(m_logTag + " Recording " + m_path + " ended: could not write: " +
                                    std::strerror(error)));
    }
}

void djRecording::close() noexcept
{
    if (!m_file)
    {
        return;
    }
    std::FILE* file = m_file.release();
    if (std::fclose(file) != 0)
    {
        const int error = errno;
        try
        {
            processLog(makeErrorMessage(m_logTag + " Recording " + m_path +
                                        " is incomplete: could not close: " + std::strerror(error)));
        }
        catch (...)
        {
            // Logging may fail for want of memory; closing has happened.
        }
    }
}
