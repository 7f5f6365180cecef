#include "runtime/logging/fileLogger_element.h"

#include "runtime/files/heldFolder.h"
#include "runtime/text/stringUtil.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <system_error>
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
    // A dot in a folder's name is no extension: the backups stay beside the
    // file, in the folder the sink holds.
    const std::size_t slash = path.rfind('/');
    std::size_t dot = path.rfind('.');
    if (slash != uniString::utf8::npos && dot != uniString::utf8::npos && dot < slash)
    {
        dot = uniString::utf8::npos;
    }
    const uniString::utf8 stem = dot == uniString::utf8::npos ? path : path.substr(0, dot);
    const uniString::utf8 extension = dot == uniString::utf8::npos ? uniString::utf8() : path.substr(dot + 1);
    return stem + "_" + tos(n) + "." + extension;
}

fileDescriptor fileLogger_element::openLogFile(std::string& why) const
{
    // The log often lives in a folder anyone may write to (/tmp): its folder
    // is reached as every write's is, a link planted under its name is never
    // followed, and a file someone else owns, or one with a second name (a
    // hard link planted to another file), is not appended to, so nobody can
    // choose what a privileged daemon writes into.
    // Only a file created here gets its mode set: the umask stays as inherited
    // and an existing file keeps the mode its owner gave it.
    try
    {
        const reachedFile place = heldFolder::reachFile(m_path.toStdString());
        try
        {
            fileDescriptor fd = place.folder.createNew(place.name, 0660, O_WRONLY | O_APPEND);
            ::fchmod(fd.get(), 0660);
            why.clear();
            return fd;
        }
        catch (const std::system_error& e)
        {
            if (e.code() != std::errc::file_exists)
            {
                throw;
            }
        }
        fileDescriptor fd = place.folder.openExisting(place.name, O_WRONLY | O_APPEND);
        struct stat status
        {
        };
        if (::fstat(fd.get(), &status) != 0)
        {
            why = std::strerror(errno);
            return {};
        }
        if (status.st_uid != ::geteuid())
        {
            why = "owned by another user";
            return {};
        }
        if (status.st_nlink > 1)
        {
            why = "it has a second name (a hard link)";
            return {};
        }
        why.clear();
        return fd;
    }
    catch (const std::system_error& e)
    {
        why = e.code().message();
    }
    catch (const std::exception& e)
    {
        why = e.what();
    }
    return {};
}

void fileLogger_element::rotateFiles() const
{
    // Renamed in the folder held, so that the backups are made where the
    // log is, whatever is swapped on the way meanwhile; each failure (a
    // missing backup) is ignored.
    try
    {
        const reachedFile place = heldFolder::reachFile(m_path.toStdString());
        const uniString::utf8 name(place.name);
        for (int n = m_backups; n >= 1; --n)
        {
            const std::string target = backupName(name, n).toStdString();
            const std::string source = n == 1 ? place.name : backupName(name, n - 1).toStdString();
            ::unlinkat(place.folder.fd(), target.c_str(), 0);
            ::renameat(place.folder.fd(), source.c_str(), place.folder.fd(), target.c_str());
        }
    }
    catch (const std::exception&)
    {
        // A folder that cannot be reached has nothing to move aside.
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
