/*
 * Wraps the system's file calls for wildcards, status, opening and whole-file reading, turning
 * their results into owning objects, plain values or exceptions. The openers for regular files
 * report a refusal as text instead of throwing, and fopenRegularFile builds its stream on the
 * descriptor that openRegularFile has checked. shownPath relies on currentDirectory ending in a
 * slash.
 */
#include "runtime/files/fileUtil.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fileUtil
{

namespace
{

// Owns one glob() result.
class globMatches
{
public:
    // m_glob is declared before m_status and so is zeroed before glob() fills it; the other order
    // would wipe the matches.
    explicit globMatches(const std::string& pattern)
        : m_status(::glob(pattern.c_str(), GLOB_NOSORT, nullptr, &m_glob))
    {
    }
    ~globMatches() { ::globfree(&m_glob); }
    // A copy would free the same match list twice.
    globMatches(const globMatches&) = delete;
    globMatches& operator=(const globMatches&) = delete;

    std::size_t count() const { return m_status == 0 ? m_glob.gl_pathc : 0; }
    const char* name(std::size_t i) const { return m_glob.gl_pathv[i]; }

private:
    glob_t m_glob{};
    int m_status;
};

bool startsWith(const std::string& text, const char* prefix)
{
    // Searching backwards from position 0 can match only at the start, so the rest of the text is
    // not scanned.
    return text.rfind(prefix, 0) == 0;
}

std::string pathOf(const uniString::utf8& path)
{
    return path.toStdString();
}

} // namespace

std::vector<std::string> expandWildcard(const std::string& pattern)
{
    std::vector<std::string> names;
    if (pattern.empty())
        return names;
    const bool anchored = startsWith(pattern, "\\\\") || startsWith(pattern, "/") ||
                          startsWith(pattern, "./") || startsWith(pattern, "../");
    const globMatches matches(anchored ? pattern : "./" + pattern);
    for (std::size_t i = 0; i < matches.count(); ++i)
        names.emplace_back(matches.name(i));
    return names;
}

bool wildcardMatches(const std::string& pattern)
{
    return globMatches(pattern).count() > 0;
}

bool exists(const std::string& path)
{
    struct stat status
    {
    };
    // stat follows links, so a link whose target is gone counts as not existing.
    return ::stat(path.c_str(), &status) == 0;
}

bool exists(const uniString::utf8& path)
{
    return exists(pathOf(path));
}

bool exists(const char* path)
{
    return exists(std::string(path));
}

std::uint32_t fileSize(const uniString::utf8& path)
{
    struct stat status
    {
    };
    if (::stat(pathOf(path).c_str(), &status) != 0)
        return 0;
    // A file of 5 GiB, 5368709120 bytes, is reported as 1073741824.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(status.st_size) & 0xFFFFFFFFu);
}

void unlink(const uniString::utf8& path)
{
    ::unlink(pathOf(path).c_str());
}

cFile fopen(const uniString::utf8& path, const char* mode)
{
    return cFile(std::fopen(pathOf(path).c_str(), mode));
}

fileDescriptor openRegularFile(const std::string& path, std::string& refusal, int extraFlags)
{
    // O_NONBLOCK keeps a FIFO from holding up the open, and O_NOCTTY keeps a terminal from
    // becoming the controlling one.
    fileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | extraFlags));
    if (!file.valid())
    {
        refusal = std::strerror(errno);
        return file;
    }
    struct stat status
    {
    };
    // Asks the open descriptor, not the path, so the file checked is the file returned even if the
    // name is replaced meanwhile.
    if (::fstat(file.get(), &status) != 0)
    {
        refusal = std::strerror(errno);
        return {};
    }
    if (!S_ISREG(status.st_mode))
    {
        refusal = notRegularFile;
        return {};
    }
    // Only the non-blocking flag is taken away; the other status flags are written back as they
    // were.
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags == -1 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) == -1)
    {
        refusal = std::strerror(errno);
        return {};
    }
    return file;
}

cFile fopenRegularFile(const uniString::utf8& path, std::string& refusal)
{
    fileDescriptor file = openRegularFile(pathOf(path), refusal);
    if (!file.valid())
    {
        return nullptr;
    }
    cFile stream(::fdopen(file.get(), "rb"));
    if (!stream)
    {
        refusal = std::strerror(errno);
        return nullptr;
    }
    // The stream closes the descriptor from now on. Until this point file still owned it, so a
    // failed fdopen leaks nothing.
    static_cast<void>(file.release());
    return stream;
}

std::string currentDirectory()
{
    char buffer[2047];
    // A path that does not fit the buffer with its terminating zero also ends in the exception.
    if (::getcwd(buffer, sizeof buffer) == nullptr)
        throw std::runtime_error("Could not get current working directory");
    std::string directory(buffer);
    // The root is already "/" and stays so, while "/srv" becomes "/srv/".
    if (directory.empty() || directory.back() != '/')
        directory += '/';
    return directory;
}

std::string shownPath(const std::string& path)
{
    if (path.empty() || path[0] == '/')
    {
        return path;
    }
    try
    {
        // Joined as text: ".." and links in the path stay as they are.
        return currentDirectory() + path;
    }
    catch (const std::exception&)
    {
        return path;
    }
}

std::string readFile(const std::string& name)
{
    if (name.empty())
        throw std::runtime_error("File name is empty");
    std::ifstream in(name, std::ios::binary);
    if (!in)
        throw std::runtime_error("Failed to open " + name);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw std::runtime_error("Failed to open " + name);
    return content;
}

bool backslashToSlash(uniString::utf8& path)
{
    bool replaced = false;
    for (auto& byte : path)
    {
        if (byte == '\\')
        {
            byte = '/';
            replaced = true;
        }
    }
    return replaced;
}

} // namespace fileUtil
