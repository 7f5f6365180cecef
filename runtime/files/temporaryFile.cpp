/*
 * Makes a locked, uniquely named file in a held folder, then either moves it over a target or
 * removes it on destruction. The constructor fills the members only once the lock is held and the
 * name still leads to the same inode, and the destructor removes by that name and identity.
 */
#include "runtime/files/temporaryFile.h"

#include <cerrno>
#include <random>
#include <system_error>

#include <sys/file.h>
#include <unistd.h>

namespace
{

constexpr int attempts = 100;

std::string uniquePart()
{
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device source;
    // sizeof letters is 63 with the terminating null, so the bounds 0 to 61 cover the 62
    // characters and leave the null out.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    std::string part(6, ' ');
    for (char& c : part)
    {
        c = letters[pick(source)];
    }
    return part;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

temporaryFile::temporaryFile(const heldFolder& folder, const std::string& prefix) : m_folder(folder.duplicate())
{
    for (int attempt = 0; attempt < attempts; ++attempt)
    {
        const std::string name = prefix + uniquePart();
        fileDescriptor file(::openat(m_folder.fd(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                     0600));
        if (!file.valid())
        {
            if (errno == EEXIST)
            {
                continue;
            }
            throw std::system_error(errno, std::generic_category(),
                                    m_folder.pathOf(prefix + "XXXXXX") + " cannot be created");
        }
        // Between the creation and the lock a clean-up may have won the
        // lock and removed the name: then the file is no longer reachable
        // by it and another is made. A lock held by anybody else leaves the
        // file to them.
        struct stat made
        {
        };
        if (::fstat(file.get(), &made) != 0)
        {
            throw std::system_error(errno, std::generic_category(), m_folder.pathOf(name) + " cannot be read");
        }
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
        {
            if (errno == EWOULDBLOCK)
            {
                continue;
            }
            // Saved first, since the removal makes system calls that may overwrite errno.
            const int error = errno;
            static_cast<void>(m_folder.removeIfSame(name, made));
            throw std::system_error(error, std::generic_category(), m_folder.pathOf(name) + " cannot be locked");
        }
        struct stat named
        {
        };
        if (!m_folder.status(name, named) || !sameFile(made, named))
        {
            continue;
        }
        m_fd = std::move(file);
        m_name = name;
        m_identity = made;
        return;
    }
    // Reached after 100 lost rounds; a taken name, a lock held elsewhere and a removed name all
    // end as EEXIST.
    throw std::system_error(EEXIST, std::generic_category(),
                            m_folder.pathOf(prefix + "XXXXXX") + " cannot be created");
}

temporaryFile::~temporaryFile()
{
    if (!m_kept)
    {
        static_cast<void>(m_folder.removeIfSame(m_name, m_identity));
    }
}

fileUtil::cFile temporaryFile::stream(const char* mode) const
{
    // The duplicate shares the open file description, so the file offset is common too: reading or
    // writing through one descriptor moves the other.
    fileDescriptor second(::fcntl(m_fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!second.valid())
    {
        return nullptr;
    }
    // Once fdopen succeeds the stream closes the descriptor, so second must give it up; on failure
    // second still owns it.
    fileUtil::cFile opened(::fdopen(second.get(), mode));
    if (opened)
    {
        static_cast<void>(second.release());
    }
    return opened;
}

void temporaryFile::replace(const std::string& target)
{
    // If the rename throws, the name and m_kept are unchanged and the destructor still removes the
    // temporary file.
    m_folder.rename(m_name, target);
    m_name = target;
    m_kept = true;
}
