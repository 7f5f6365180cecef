#include "control/gain/gainFileReplacement.h"

#include "runtime/files/fileDescriptor.h"
#include "runtime/files/fileUtil.h"
#include "runtime/files/leftoverFiles.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr const char* copyStem = "vbk";

std::runtime_error failure(const std::string& text)
{
    return std::runtime_error("calcFileGain " + text + ": " + std::strerror(errno));
}

// What the operator can change when the copy cannot be made or put in place.
std::string folderHint(int error)
{
    return error == EACCES || error == EPERM || error == EROFS
               ? " (the daemon needs write access to the file's folder)"
               : "";
}

std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

void copyAll(int from, int to, const std::string& source)
{
    std::vector<char> block(65536);
    for (;;)
    {
        const ssize_t got = ::read(from, block.data(), block.size());
        if (got < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            throw failure("I/O error reading file " + source);
        }
        if (got == 0)
        {
            return;
        }
        for (ssize_t done = 0; done < got;)
        {
            const ssize_t put = ::write(to, block.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR)
            {
                continue;
            }
            if (put <= 0)
            {
                throw failure("I/O error writing the copy of " + source + " beside it");
            }
            done += put;
        }
    }
}

} // namespace

leftoverPattern gainFileReplacement::leftoverNames()
{
    return temporaryFilesOf(copyStem, true);
}

gainFileReplacement::temporaryNames::~temporaryNames()
{
    if (copy.empty())
    {
        return;
    }
    if (!kept)
    {
        ::unlink(copy.c_str());
    }
    // The tag writers make their own temporary files from the copy's name
    // (which no other file shares) and leave one behind when a write fails.
    const std::string stem = copy.substr(copy.rfind('/') + 1);
    static_cast<void>(removeMatchingFiles(
        folderOf(copy), [&](const std::string& name)
        { return name.size() > stem.size() && name.compare(0, stem.size(), stem) == 0; }));
}

gainFileReplacement::gainFileReplacement(const std::string& target) : m_target(target)
{
    std::string refusal;
    const fileDescriptor source = fileUtil::openRegularFile(target, refusal, O_NOFOLLOW);
    if (!source.valid())
    {
        if (refusal == fileUtil::notRegularFile)
        {
            throw std::runtime_error("calcFileGain " + target + " " + refusal);
        }
        throw failure("could not open file " + target);
    }
    if (::fstat(source.get(), &m_original) != 0)
    {
        throw failure("could not read the status of " + target);
    }
    std::string name = temporaryFileTemplate(folderOf(target), copyStem);
    const fileDescriptor copy(::mkostemp(name.data(), O_CLOEXEC));
    if (!copy.valid())
    {
        const int error = errno;
        throw std::runtime_error("calcFileGain could not make a copy of " + target +
                                 " beside it: " + std::strerror(error) + folderHint(error));
    }
    // From here on a failure unwinds the member, which removes the copy.
    m_names.copy = name;
    copyAll(source.get(), copy.get(), target);
    // Owner first: changing it may clear the set-id bits that the mode then
    // restores.
    if ((m_original.st_uid != ::geteuid() || m_original.st_gid != ::getegid()) &&
        ::fchown(copy.get(), m_original.st_uid, m_original.st_gid) != 0)
    {
        throw failure("could not give the copy the owner of " + target);
    }
    if (::fchmod(copy.get(), m_original.st_mode & 07777) != 0)
    {
        throw failure("could not give the copy the mode of " + target);
    }
}

void gainFileReplacement::replaceTarget()
{
    {
        const fileDescriptor copy(::open(m_names.copy.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!copy.valid())
        {
            throw failure("could not open the copy of " + m_target + " again");
        }
        const struct timespec times[2] = {m_original.st_atim, m_original.st_mtim};
        if (::futimens(copy.get(), times) != 0)
        {
            throw failure("could not give the copy the times of " + m_target);
        }
        if (::fsync(copy.get()) != 0)
        {
            throw failure("could not flush the copy of " + m_target + " to the disk");
        }
    }
    struct stat now
    {
    };
    if (::stat(m_target.c_str(), &now) != 0 || !sameFile(m_original, now))
    {
        throw std::runtime_error("calcFileGain " + m_target + " changed while it was analysed; not written");
    }
    if (::rename(m_names.copy.c_str(), m_target.c_str()) != 0)
    {
        const int error = errno;
        throw std::runtime_error("calcFileGain could not put the tagged copy in the place of " + m_target +
                                 ": " + std::strerror(error) + folderHint(error));
    }
    m_names.kept = true;
    const fileDescriptor folder(::open(folderOf(m_target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid())
    {
        static_cast<void>(::fsync(folder.get()));
    }
}
