#include "sources/dj/djRecording.h"

#include "runtime/logging/message.h"
#include "runtime/logging/processLogger.h"
#include "runtime/text/stringUtil.h"
#include "sources/dj/djProtocol.h"

#include <cerrno>
#include <cstring>
#include <exception>

#include <fcntl.h>
#include <unistd.h>

namespace
{
constexpr int mostSuffixes = 1000;

// The descriptor of a file made new under path, or under path with "_N"
// before its extension; path names the file taken. -1 with errno set.
int createNew(std::string& path)
{
    const std::string asked = path;
    const std::size_t dot = asked.rfind('.');
    const std::string stem = dot == std::string::npos ? asked : asked.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : asked.substr(dot);
    for (int n = 0; n < mostSuffixes; ++n)
    {
        path = n == 0 ? asked : stem + "_" + tos(n) + extension;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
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
        processLog(makeErrorMessage(logTag + " Not recording: " + e.what()));
        return;
    }
    const int fd = createNew(m_path);
    if (fd < 0)
    {
        processLog(makeErrorMessage(logTag + " Could not open recording " + m_path + ": " + std::strerror(errno)));
        return;
    }
    m_file.reset(::fdopen(fd, "wb"));
    if (!m_file)
    {
        ::close(fd);
        processLog(makeErrorMessage(logTag + " Could not open recording " + m_path));
        return;
    }
    processLog(makeInfoMessage(logTag + " Recording to " + m_path));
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
