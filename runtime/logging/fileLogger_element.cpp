#include "runtime/logging/fileLogger_element.h"

#include "runtime/text/stringUtil.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace Zelk_logger
{

fileLogger_element::fileLogger_element(const uniString::utf8& name, const uniString::utf8& path,
                                       int rotationIntervalMs, int backups, msClock clock)
    : m_rotationInterval(rotationIntervalMs), m_backups(backups), m_path(path), m_name(name), m_clock(clock)
{
    m_fd = openLogFile(m_openFailure);
    if (!m_fd.valid())
    {
        throw std::runtime_error("logger could not open file " + m_path.toStdString());
    }
    rotate();
}

std::int64_t fileLogger_element::wallClockMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

uniString::utf8 fileLogger_element::backupName(const uniString::utf8& path, int n)
{
    const std::size_t dot = path.rfind('.');
    const uniString::utf8 stem = dot == uniString::utf8::npos ? path : path.substr(0, dot);
    const uniString::utf8 extension = dot == uniString::utf8::npos ? uniString::utf8() : path.substr(dot + 1);
    return stem + "_" + tos(n) + "." + extension;
}

fileDescriptor fileLogger_element::openLogFile(std::string& why) const
{
    const std::string path = m_path.toStdString();
    // The log often lives in a folder anyone may write to (/tmp): a link
    // planted under its name is never followed, and a file someone else
    // owns is not appended to, so nobody can choose what a privileged
    // daemon writes into.
    // Only a file created here gets its mode set: the umask stays as inherited
    // and an existing file keeps the mode its owner gave it.
    fileDescriptor fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660));
    if (fd.valid())
    {
        ::fchmod(fd.get(), 0660);
        return fd;
    }
    if (errno != EEXIST)
    {
        why = std::strerror(errno);
        return {};
    }
    fd.reset(::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status
    {
    };
    if (!fd.valid() || ::fstat(fd.get(), &status) != 0)
    {
        why = std::strerror(errno);
        return {};
    }
    if (!S_ISREG(status.st_mode))
    {
        why = "not a regular file";
        return {};
    }
    if (status.st_uid != ::geteuid())
    {
        why = "owned by another user";
        return {};
    }
    // O_NONBLOCK only kept the open from hanging on a FIFO.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags == -1 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) == -1)
    {
        why = std::strerror(errno);
        return {};
    }
    why.clear();
    return fd;
}

void fileLogger_element::rotateFiles() const
{
    for (int n = m_backups; n >= 1; --n)
    {
        const std::string target = backupName(m_path, n).toStdString();
        const std::string source = n == 1 ? m_path.toStdString() : backupName(m_path, n - 1).toStdString();
        std::remove(target.c_str());
        std::rename(source.c_str(), target.c_str());
    }
}

void fileLogger_element::rotate()
{
    m_lastRotation = m_clock();
    // A sink whose reopen failed only tries to open again: the file it would
    // move was not written by it.
    if (m_fd.valid())
    {
        m_fd.reset();
        rotateFiles();
    }
    m_fd = openLogFile(m_openFailure);
}

void fileLogger_element::log(const message& m)
{
    const std::int64_t now = m_clock();
    if (now < m_lastRotation || now - m_lastRotation > m_rotationInterval)
    {
        rotate();
    }
    if (!m_fd.valid())
    {
        m_fd = openLogFile(m_openFailure);
    }
    // The operation's own text leads, as log watchers know it; the file and
    // what went wrong (a full disk, a folder gone) follow.
    const std::string failure =
        "virtual void Zelk_logger::fileLogger_element::log(const Zelk_logger::message&) Error writing to log file " +
        m_path.toStdString();
    if (!m_fd.valid())
    {
        throw std::runtime_error(failure + ": could not open it: " + m_openFailure);
    }
    const std::string line = formatLine(m);
    if (::write(m_fd.get(), line.data(), line.size()) < 0)
    {
        throw std::runtime_error(failure + ": " + std::strerror(errno));
    }
}

} // namespace Zelk_logger
