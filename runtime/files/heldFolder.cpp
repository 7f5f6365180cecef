/*
 * Walks a path one name at a time from the root or the current folder, holding a descriptor of the
 * folder reached, so that the next name is looked up there and not through the whole path again.
 * Symbolic links are not left to the kernel: each is put to linkRefusal, then read, and its names
 * go in front of those still to walk. heldFolder keeps the last descriptor and works on names
 * relative to it, so its operations stay in that folder even when the path is later renamed.
 * reachFile stops one name short and returns the folder with the name.
 */
#include "runtime/files/heldFolder.h"

#include "runtime/files/fileUtil.h"
#include "runtime/files/linkRule.h"

#include <cerrno>
#include <deque>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <dirent.h>
#include <unistd.h>

namespace
{

// The kernel resolves no longer chains either (ELOOP).
constexpr int maxLinks = 40;
// Opens a name as it is: a link itself, not what it leads to.
constexpr int asItIs = O_PATH | O_NOFOLLOW | O_CLOEXEC;

[[noreturn]] void fail(int error, const std::string& text)
{
    throw std::system_error(error, std::generic_category(), text);
}

std::string join(const std::string& folder, const std::string& name)
{
    // An empty folder stands for the current one and adds no "./"; a root folder gives "/a", not
    // "//a".
    if (folder.empty())
    {
        return name;
    }
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Cutting the text is enough because real holds no links and no "..": "/srv/data" gives "/srv",
// and both "/srv" and "/" give "/".
std::string parentOf(const std::string& real)
{
    const std::size_t slash = real.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : real.substr(0, slash);
}

std::string absolute(const std::string& path)
{
    // shownPath would hand an empty path back unchanged, but here it means the current folder.
    return path.empty() ? fileUtil::currentDirectory() : fileUtil::shownPath(path);
}

bool namesNoFile(const std::string& name)
{
    return name.empty() || name == "." || name == "..";
}

// One name of a path still to walk; end marks the last name asked for, and
// the last name of every link that stands in for it.
struct component
{
    std::string name;
    bool end = false;
};

// The names of path, empty ones and "." left out, in front of pending.
void putInFront(const std::string& path, bool end, std::deque<component>& pending)
{
    std::deque<component> names;
    std::size_t start = 0;
    while (start <= path.size())
    {
        // Without a further slash find gives npos, which min turns into the end of the text; start
        // then passes the size and the loop ends.
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string name = path.substr(start, slash - start);
        if (!name.empty() && name != ".")
        {
            names.push_back({name, false});
        }
        start = slash + 1;
    }
    if (!names.empty())
    {
        // Set on the last name kept, so in "a/b/" the mark goes to b.
        names.back().end = end;
    }
    // If b in "a/b/c" is a link to "x/y", the names left to walk become x, y, c.
    pending.insert(pending.begin(), names.begin(), names.end());
}

std::string readLinkAt(int link, const std::string& shown)
{
    std::string buffer(256, '\0');
    for (;;)
    {
        // The empty name reads the link that the descriptor itself holds, so it is the same link
        // whose status was checked. An empty result is refused too, so callers may look at the
        // first character.
        const ssize_t n = ::readlinkat(link, "", buffer.data(), buffer.size());
        if (n <= 0)
        {
            throw std::runtime_error(shown + " is a symbolic link that cannot be read");
        }
        // A result that fills the buffer may have been cut short, so a target of exactly 256 bytes
        // is read again with 512.
        if (static_cast<std::size_t>(n) < buffer.size())
        {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// A walk from where a path starts to the folder it names.
class walk
{
public:
    explicit walk(const std::string& path)
    {
        if (!path.empty() && path[0] == '/')
        {
            toRoot();
        }
        else
        {
            // O_PATH gives a handle for lookups only, which needs no read permission on the
            // folder.
            m_fd.reset(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!m_fd.valid())
            {
                fail(errno, "the current folder cannot be reached");
            }
            m_real = fileUtil::currentDirectory();
            // currentDirectory ends in a slash, which m_real carries only when it is the root.
            if (m_real.size() > 1)
            {
                m_real.pop_back();
            }
            // Messages name what they mean from anywhere.
            m_shown = m_real;
        }
    }

    // Steps through every name of pending but the last keep ones.
    void through(std::deque<component>& pending, std::size_t keep = 0)
    {
        // The size is looked at anew each time, because entering a link adds names to pending.
        while (pending.size() > keep)
        {
            // A copy taken before the entry is removed; the removal must come before enter, which
            // may put a link's names at the front.
            const component next = pending.front();
            pending.pop_front();
            enter(next, pending);
        }
    }

    // When name here is a link, puts what it leads to in front of pending and
    // answers true; false when it is anything else or nothing.
    bool followed(const component& name, std::deque<component>& pending)
    {
        const std::string shown = join(m_shown, name.name);
        const fileDescriptor here(::openat(m_fd.get(), name.name.c_str(), asItIs));
        struct stat status
        {
        };
        // A name that does not exist is no error here, so reachFile can also name a file still to
        // be created.
        if (!here.valid() || ::fstat(here.get(), &status) != 0 || !S_ISLNK(status.st_mode))
        {
            return false;
        }
        follow(here, status, shown, name.end, pending);
        return true;
    }

    bool endsInLink() const { return m_endsInLink; }
    const std::string& shown() const { return m_shown; }
    const std::string& real() const { return m_real; }
    fileDescriptor take() { return std::move(m_fd); }

private:
    void toRoot()
    {
        m_fd.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!m_fd.valid())
        {
            fail(errno, "/ cannot be reached");
        }
        m_shown = "/";
        m_real = "/";
    }

    void enter(const component& name, std::deque<component>& pending)
    {
        if (name.name == "..")
        {
            // Asks the held folder for its parent, so after a link the step leads up from the
            // link's target, not from where the link stands.
            m_fd.reset(::openat(m_fd.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!m_fd.valid())
            {
                fail(errno, join(m_shown, "..") + " cannot be reached");
            }
            // The shown path keeps the step, as in "/srv/a/..", while the real one shrinks to
            // "/srv".
            m_shown = join(m_shown, "..");
            m_real = parentOf(m_real);
            return;
        }
        const std::string shown = join(m_shown, name.name);
        fileDescriptor next(::openat(m_fd.get(), name.name.c_str(), asItIs));
        struct stat status
        {
        };
        if (!next.valid() || ::fstat(next.get(), &status) != 0)
        {
            fail(errno, shown + " cannot be reached");
        }
        if (S_ISLNK(status.st_mode))
        {
            follow(next, status, shown, name.end, pending);
            // A link that is not at the end, such as a in "a/b", leaves this unset. m_fd has not
            // moved, so a relative target is looked up in the folder that holds the link.
            m_endsInLink = m_endsInLink || name.end;
            return;
        }
        if (!S_ISDIR(status.st_mode))
        {
            fail(ENOTDIR, shown + " cannot be reached");
        }
        m_fd = std::move(next);
        m_shown = shown;
        m_real = join(m_real, name.name);
    }

    void follow(const fileDescriptor& link, const struct stat& status, const std::string& shown, bool end,
                std::deque<component>& pending)
    {
        // Judged before the target is read or walked, and against the folder that holds the link.
        const std::string refusal = linkRefusal(m_fd.get(), status, shown);
        if (!refusal.empty())
        {
            throw std::runtime_error(refusal);
        }
        // Counts over the whole walk, so a link that leads back to itself ends here at the 41st
        // step.
        if (++m_links > maxLinks)
        {
            throw std::runtime_error(shown + " is a symbolic link in a chain of more than " +
                                     std::to_string(maxLinks) + " links");
        }
        const std::string target = readLinkAt(link.get(), shown);
        putInFront(target, end, pending);
        // An absolute target starts again at the root; the names already in pending, the target's
        // and those after the link, are walked from there.
        if (target[0] == '/')
        {
            toRoot();
        }
    }

    fileDescriptor m_fd;
    std::string m_shown;
    std::string m_real;
    int m_links = 0;
    bool m_endsInLink = false;
};

} // namespace

heldFolder::heldFolder(const std::string& path)
{
    walk way(path);
    std::deque<component> pending;
    // An empty path leaves pending empty, and the walk stays in the current folder.
    putInFront(path, true, pending);
    way.through(pending);
    m_endsInLink = way.endsInLink();
    m_realPath = way.real();
    m_fd = way.take();
    // The path as asked for, links and all, for messages; m_realPath is the one with the links
    // resolved.
    m_path = absolute(path);
}

heldFolder::heldFolder(fileDescriptor fd, std::string path, std::string realPath, bool endsInLink)
    : m_fd(std::move(fd)), m_path(std::move(path)), m_realPath(std::move(realPath)), m_endsInLink(endsInLink)
{
}

reachedFile heldFolder::reachFile(const std::string& path, bool followLink)
{
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (namesNoFile(name))
    {
        throw std::runtime_error(path + " names no file");
    }
    // "/f" gives "/", "d/f" gives "d", and "f" gives an empty folder, which is the current one.
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
    walk way(folder);
    std::deque<component> pending;
    putInFront(folder, false, pending);
    pending.push_back({name, true});
    // Keeps the last name back: it may be a file or may not exist, and entering it would throw.
    way.through(pending, 1);
    bool throughLink = false;
    while (followLink)
    {
        const component last = pending.back();
        pending.pop_back();
        // If f in "d/f" is a link to "../v2/g", pending becomes "..", "v2", "g"; the walk goes on
        // to v2 and g is tested next. The loop ends at a name that is not a link.
        if (!way.followed(last, pending))
        {
            pending.push_back(last);
            break;
        }
        throughLink = true;
        way.through(pending, 1);
        // A link to "/" leaves no name at all, and one ending in ".." leaves a folder step, so
        // neither leads to a file.
        if (pending.empty() || namesNoFile(pending.back().name))
        {
            throw std::runtime_error(path + " names no file");
        }
    }
    // The folder as asked for, or the one a link at the name led to.
    const std::string shown = throughLink ? way.shown() : absolute(folder);
    const std::string real = way.real();
    return reachedFile{heldFolder(way.take(), shown, real, false), pending.back().name, throughLink};
}

heldFolder heldFolder::duplicate() const
{
    // A plain dup would lose the close-on-exec flag.
    fileDescriptor copy(::fcntl(m_fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!copy.valid())
    {
        fail(errno, (m_path.empty() ? std::string(".") : m_path) + " cannot be held again");
    }
    return heldFolder(std::move(copy), m_path, m_realPath, m_endsInLink);
}

std::string heldFolder::pathOf(const std::string& name) const
{
    return join(m_path, name);
}

fileDescriptor heldFolder::createNew(const std::string& name, mode_t mode, int flags) const
{
    // O_EXCL makes the call fail when the name is taken, even by a link that leads nowhere, so the
    // file returned is a new one.
    fileDescriptor file(::openat(m_fd.get(), name.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file.valid())
    {
        fail(errno, pathOf(name) + " cannot be created");
    }
    return file;
}

fileDescriptor heldFolder::openExisting(const std::string& name, int flags) const
{
    fileDescriptor file(
        ::openat(m_fd.get(), name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status
    {
    };
    if (!file.valid() || ::fstat(file.get(), &status) != 0)
    {
        fail(errno, pathOf(name) + " cannot be opened");
    }
    if (!S_ISREG(status.st_mode))
    {
        throw std::runtime_error(pathOf(name) + " " + fileUtil::notRegularFile);
    }
    // O_NONBLOCK only kept the open from waiting on a FIFO.
    const int now = ::fcntl(file.get(), F_GETFL);
    // A caller who passed O_NONBLOCK keeps it; for the others the descriptor is made blocking
    // again.
    if ((flags & O_NONBLOCK) == 0 && (now == -1 || ::fcntl(file.get(), F_SETFL, now & ~O_NONBLOCK) == -1))
    {
        fail(errno, pathOf(name) + " cannot be opened");
    }
    return file;
}

bool heldFolder::status(const std::string& name, struct stat& result) const
{
    // Answers for a link itself, not its target; false leaves the reason in errno.
    return ::fstatat(m_fd.get(), name.c_str(), &result, AT_SYMLINK_NOFOLLOW) == 0;
}

void heldFolder::rename(const std::string& from, const std::string& to) const
{
    rename(from, *this, to);
}

void heldFolder::rename(const std::string& from, const heldFolder& into, const std::string& to) const
{
    // A file already at the new name is replaced in one step. Both folders must be on the same
    // file system, or the call fails.
    if (::renameat(m_fd.get(), from.c_str(), into.fd(), to.c_str()) != 0)
    {
        fail(errno, pathOf(from) + " cannot be renamed to " + into.pathOf(to));
    }
}

void heldFolder::remove(const std::string& name) const
{
    // Without AT_REMOVEDIR the call refuses folders.
    if (::unlinkat(m_fd.get(), name.c_str(), 0) != 0)
    {
        fail(errno, pathOf(name) + " cannot be removed");
    }
}

bool heldFolder::removeIfSame(const std::string& name, const struct stat& identity) const
{
    struct stat now
    {
    };
    // Device and inode number together identify a file, so a different file now under the name is
    // left alone. False also covers a missing name and a failed removal.
    return status(name, now) && now.st_dev == identity.st_dev && now.st_ino == identity.st_ino &&
           ::unlinkat(m_fd.get(), name.c_str(), 0) == 0;
}

bool heldFolder::removeOpenFile(const std::string& path, int openFd)
{
    struct stat identity
    {
    };
    // The identity comes from the open descriptor, so it belongs to the caller's file whatever the
    // path names by now.
    if (::fstat(openFd, &identity) != 0)
    {
        return false;
    }
    try
    {
        const reachedFile place = reachFile(path);
        return place.folder.removeIfSame(place.name, identity);
    }
    catch (const std::exception&)
    {
        // A folder that cannot be reached or a refused link counts as not removed.
        return false;
    }
}

bool heldFolder::sync() const
{
    // The held descriptor is only a lookup handle and cannot be synced, so the folder is opened
    // again for reading.
    const fileDescriptor readable(::openat(m_fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return readable.valid() && ::fsync(readable.get()) == 0;
}

std::vector<std::string> heldFolder::names() const
{
    // A fresh open also starts at the first entry with a read position of its own, so calls do not
    // disturb each other.
    fileDescriptor readable(::openat(m_fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::unique_ptr<DIR, int (*)(DIR*)> listing(readable.valid() ? ::fdopendir(readable.get()) : nullptr,
                                                &::closedir);
    if (!listing)
    {
        fail(errno, (m_path.empty() ? std::string(".") : m_path) + " cannot be read");
    }
    // closedir closes the descriptor from now on; had fdopendir failed, readable would still have
    // closed it.
    static_cast<void>(readable.release());
    std::vector<std::string> found;
    while (const dirent* entry = ::readdir(listing.get()))
    {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
        {
            found.push_back(name);
        }
    }
    return found;
}

std::string reachedFile::realPath() const
{
    // Joined to the folder's resolved path, so it is formed even when no such file exists yet.
    return join(folder.realPath(), name);
}
