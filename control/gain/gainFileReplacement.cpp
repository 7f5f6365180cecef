/*
 * Rewrites an audio file by way of a copy in the same folder. The constructor records the target's
 * status and copies its bytes, the caller analyses and tags the copy through readCopy and copy,
 * and replaceTarget carries over the attributes and renames the copy over the target. The status
 * recorded at the start is what the last step compares with, so a change seen there stops the
 * replacement.
 */
#include "control/gain/gainFileReplacement.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Shared by the copy, the scratch files and leftoverNames; they must agree, or leftovers would not
// be recognised.
constexpr const char* copyStem = "vbk";

// Reads errno itself, so nothing that can change errno may run between the failing call and this
// one.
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

// A file renamed over the target shows as another inode, an edit in place as another size or
// modification time; the nanoseconds can tell apart edits within one second.
bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Size and time are left out because tagging the copy changes them.
bool sameInode(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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
            // A write may take less than asked: if 40000 of 65536 bytes go out, the next round
            // writes the remaining 25536 from offset 40000.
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

reachedFile folderOf(const std::string& target)
{
    try
    {
        return heldFolder::reachFile(target);
    }
    catch (const std::exception& e)
    {
        throw std::runtime_error("calcFileGain could not reach the folder of " + target + ": " + e.what());
    }
}

fileDescriptor openOnce(const reachedFile& place, const std::string& target)
{
    try
    {
        return place.folder.openExisting(place.name, O_RDONLY);
    }
    catch (const std::system_error& e)
    {
        // ELOOP gets its own wording because the system's text for it speaks of too many levels of
        // links, not of a link at this name.
        const std::string why = e.code().value() == ELOOP ? "it is a symbolic link" : e.code().message();
        throw std::runtime_error("calcFileGain could not open file " + target + ": " + why);
    }
    catch (const std::exception& e)
    {
        throw std::runtime_error(std::string("calcFileGain ") + e.what());
    }
}

// A scratch file of the tag writers': a locked temporary file like the copy.
class scratchBesideTheCopy : public tagScratchFile
{
public:
    explicit scratchBesideTheCopy(const heldFolder& folder)
        : m_file(folder, markedTemporaryPrefix(copyStem)), m_name(m_file.path())
    {
    }
    int descriptor() const override { return m_file.fd(); }
    const std::string& name() const override { return m_name; }

private:
    // Must stay declared before m_name, whose initialiser reads the path from it.
    temporaryFile m_file;
    std::string m_name;
};

} // namespace

leftoverPattern gainFileReplacement::leftoverNames()
{
    // Anything may follow the marked name: earlier versions named the tag
    // writers' files after the copy.
    return temporaryFilesOf(copyStem, true);
}

gainFileReplacement::gainFileReplacement(const std::string& target)
    : m_target(target), m_place(folderOf(target))
{
    const fileDescriptor source = openOnce(*m_place, target);
    // Taken before the first byte is read, so that a write to the target during copying shows up
    // in replaceTarget.
    if (::fstat(source.get(), &m_original) != 0)
    {
        throw failure("could not read the status of " + target);
    }
    try
    {
        m_copy.emplace(m_place->folder, markedTemporaryPrefix(copyStem));
    }
    catch (const std::system_error& e)
    {
        throw std::runtime_error("calcFileGain could not make a copy of " + target +
                                 " beside it: " + e.code().message() + folderHint(e.code().value()));
    }
    // From here on a failure unwinds the member, which removes the copy.
    copyAll(source.get(), m_copy->fd(), target);
    m_copyForWriters.emplace(m_copy->fd(), target, *this);
}

fileUtil::cFile gainFileReplacement::readCopy() const
{
    fileUtil::cFile stream = m_copy->stream("rb");
    // copyAll left the descriptor's offset at the end, and a stream sharing it would begin there.
    if (stream && ::fseeko(stream.get(), 0, SEEK_SET) != 0)
    {
        stream.reset();
    }
    return stream;
}

std::unique_ptr<tagScratchFile> gainFileReplacement::makeScratchFile(const std::string& context) const
{
    try
    {
        return std::make_unique<scratchBesideTheCopy>(m_place->folder);
    }
    catch (const std::system_error& e)
    {
        throw std::runtime_error(context + " could not create temporary file beside " + m_target + ": " +
                                 e.code().message() + folderHint(e.code().value()));
    }
}

// Call it once and last: it drops the writers' view, after which copy() has nothing to return.
void gainFileReplacement::replaceTarget()
{
    // Pending writes go out before the times are set, because a later write would move the
    // modification time again.
    if (!m_copyForWriters->flush())
    {
        throw failure("I/O error writing the copy of " + m_target + " beside it");
    }
    m_copyForWriters.reset();
    const int copy = m_copy->fd();
    // Owner first: changing it may clear the set-id bits that the mode then
    // restores.
    if ((m_original.st_uid != ::geteuid() || m_original.st_gid != ::getegid()) &&
        ::fchown(copy, m_original.st_uid, m_original.st_gid) != 0)
    {
        throw failure("could not give the copy the owner of " + m_target);
    }
    // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100644
    // becomes 0644.
    if (::fchmod(copy, m_original.st_mode & 07777) != 0)
    {
        throw failure("could not give the copy the mode of " + m_target);
    }
    const struct timespec times[2] = {m_original.st_atim, m_original.st_mtim};
    if (::futimens(copy, times) != 0)
    {
        throw failure("could not give the copy the times of " + m_target);
    }
    // Done before the rename, so that a crash does not leave the target's name on data that had
    // not reached the disk.
    if (::fsync(copy) != 0)
    {
        throw failure("could not flush the copy of " + m_target + " to the disk");
    }
    const heldFolder& folder = m_place->folder;
    struct stat named
    {
    };
    // The rename goes by name, so the name must still lead to the inode that was tagged.
    if (!folder.status(m_copy->name(), named) || !sameInode(named, m_copy->identity()))
    {
        throw std::runtime_error("calcFileGain the copy of " + m_target +
                                 " beside it was replaced while it was analysed; not written");
    }
    struct stat now
    {
    };
    if (!folder.status(m_place->name, now) || !sameFile(m_original, now))
    {
        throw std::runtime_error("calcFileGain " + m_target + " changed while it was analysed; not written");
    }
    try
    {
        m_copy->replace(m_place->name);
    }
    catch (const std::system_error& e)
    {
        throw std::runtime_error("calcFileGain could not put the tagged copy in the place of " + m_target +
                                 ": " + e.code().message() + folderHint(e.code().value()));
    }
    // The rename has already happened, so a failed folder flush is ignored: throwing would tell
    // the caller that the file stayed as it was.
    static_cast<void>(folder.sync());
}
