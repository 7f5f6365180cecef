#include "sources/dj/djRecording.h"

#include "runtime/files/fileDescriptor.h"
#include "runtime/files/heldFolder.h"
#include "runtime/logging/message.h"
#include "runtime/logging/processLogger.h"
#include "runtime/text/stringUtil.h"
#include "sources/dj/djManager.h"
#include "sources/dj/djProtocol.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <system_error>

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
    return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

// The recordings folder, held. It is reached as every write's folder is: a
// link on the way only when root or the daemon's user made it in a folder
// nobody else can write to, whenever it appeared. A folder that is itself a
// link must, beyond that, lead to a folder of the daemon's own user, as
// before: shows are not written into another user's folder through a link.
heldFolder recordingsFolder(const std::string& folder)
{
    heldFolder held(folder);
    struct stat status
    {
    };
    if (held.endsInLink() && (::fstat(held.fd(), &status) != 0 || status.st_uid != ::geteuid()))
    {
        throw std::runtime_error(folder + " is a symbolic link to a folder of another user");
    }
    return held;
}

// The descriptor of a file made new in folder under the name of path, or
// under it with "_N" before its extension; path names the file taken. The
// file itself is never a link: it is created, never opened.
fileDescriptor createNew(const heldFolder& folder, std::string& path)
{
    const std::string asked = path;
    const std::size_t slash = asked.rfind('/');
    const std::size_t dot = asked.rfind('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string stem = hasExtension ? asked.substr(0, dot) : asked;
    const std::string extension = hasExtension ? asked.substr(dot) : std::string();
    for (int n = 0;; ++n)
    {
        path = n == 0 ? asked : stem + "_" + tos(n) + extension;
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        try
        {
            return folder.createNew(name, 0640);
        }
        catch (const std::system_error& e)
        {
            if (e.code() != std::errc::file_exists || n + 1 == mostSuffixes)
            {
                throw;
            }
        }
    }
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
    fileDescriptor fd;
    try
    {
        fd = createNew(recordingsFolder(folderOf(m_path)), m_path);
    }
    catch (const std::exception& e)
    {
        // The show goes on air unrecorded; one line says which file and why.
        recordingLine(makeErrorMessage(logTag + " Could not open recording " + m_path + ": " + e.what()),
                      logTag + " Could not open recording", login);
        return;
    }
    m_file.reset(::fdopen(fd.get(), "wb"));
    if (!m_file)
    {
        recordingLine(makeErrorMessage(logTag + " Could not open recording " + m_path),
                      logTag + " Could not open recording", login);
        return;
    }
    static_cast<void>(fd.release());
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
