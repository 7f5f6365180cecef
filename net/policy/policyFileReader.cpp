#include "net/policy/policyFileReader.h"

#include "runtime/files/fileDescriptor.h"
#include "runtime/logging/processLogger.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

policyFileReader::policyFileReader(std::string tag) : m_tag(std::move(tag)) {}

policyFileReader::result policyFileReader::open(const std::string& path, std::string& refusal) const
{
    result r;
    // O_NONBLOCK keeps a FIFO put in the file's place from stalling the
    // server thread; it is refused below as not a regular file.
    fileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid())
    {
        if (errno == ELOOP)
        {
            r.what = outcome::refused;
            refusal = "is a symbolic link";
        }
        return r;
    }
    struct stat info{};
    if (::fstat(file.get(), &info) != 0)
    {
        return r;
    }
    if (!S_ISREG(info.st_mode))
    {
        r.what = outcome::refused;
        refusal = "is not a regular file";
        return r;
    }
    if (static_cast<unsigned long long>(info.st_size) > maxBytes)
    {
        r.what = outcome::refused;
        refusal = "is larger than " + std::to_string(maxBytes) + " bytes";
        return r;
    }
    // One byte more than allowed tells a file that grew since fstat.
    std::string bytes(maxBytes + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size())
    {
        const ssize_t n = ::read(file.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n < 0)
        {
            return r;
        }
        if (n == 0)
        {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    if (got > maxBytes)
    {
        r.what = outcome::refused;
        refusal = "is larger than " + std::to_string(maxBytes) + " bytes";
        return r;
    }
    if (got == 0)
    {
        return r;
    }
    bytes.resize(got);
    r.what = outcome::ok;
    r.bytes = std::move(bytes);
    return r;
}

policyFileReader::result policyFileReader::read(const std::string& path)
{
    std::string refusal;
    result r = open(path, refusal);
    // A different path or reason is news; the same one again is not.
    const std::string kind = std::to_string(static_cast<int>(r.what)) + " " + refusal + " " + path;
    std::lock_guard<std::mutex> guard(m_lock);
    r.firstOfItsKind = kind != m_lastKind;
    m_lastKind = kind;
    if (r.what == outcome::refused && r.firstOfItsKind)
    {
        processLog(makeWarningMessage(m_tag + " Policy file " + path + " " + refusal + " and is not served"));
    }
    return r;
}
