#include "runtime/files/leftoverFiles.h"

#include <cctype>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr std::size_t uniquePart = 6;
constexpr const char* marker = ".mirolane-tmp-";

std::string markedStem(const std::string& stem)
{
    return "." + stem + marker;
}
} // namespace

std::string temporaryFileTemplate(const std::string& folder, const std::string& stem)
{
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    return prefix + markedStem(stem) + "XXXXXX";
}

leftoverPattern temporaryFilesOf(const std::string& stem, bool anyTail)
{
    return leftoverPattern{markedStem(stem), anyTail};
}

bool matchesLeftover(const std::string& name, const leftoverPattern& pattern)
{
    const std::size_t end = pattern.stem.size() + uniquePart;
    if (name.size() < end || name.compare(0, pattern.stem.size(), pattern.stem) != 0)
    {
        return false;
    }
    if (!pattern.anyTail && name.size() != end)
    {
        return false;
    }
    for (std::size_t i = pattern.stem.size(); i < end; ++i)
    {
        if (!std::isalnum(static_cast<unsigned char>(name[i])))
        {
            return false;
        }
    }
    return true;
}

std::vector<std::string> removeLeftovers(const std::string& folder, const leftoverPattern& pattern)
{
    return removeMatchingFiles(folder,
                               [&](const std::string& name) { return matchesLeftover(name, pattern); });
}

std::vector<std::string> removeMatchingFiles(const std::string& folder,
                                             const std::function<bool(const std::string&)>& matches)
{
    std::vector<std::string> removed;
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), &::closedir);
    if (!listing)
    {
        return removed;
    }
    const int folderFd = ::dirfd(listing.get());
    std::vector<std::string> matching;
    while (const dirent* entry = ::readdir(listing.get()))
    {
        const std::string name = entry->d_name;
        struct stat status
        {
        };
        // Another user's file is theirs whatever its name: in a shared
        // folder anybody can give a file the marker.
        if (matches(name) && ::fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(status.st_mode) && status.st_uid == ::geteuid())
        {
            matching.push_back(name);
        }
    }
    const std::string prefix = !folder.empty() && folder.back() == '/' ? folder : folder + "/";
    for (const std::string& name : matching)
    {
        if (::unlinkat(folderFd, name.c_str(), 0) == 0)
        {
            removed.push_back(prefix + name);
        }
    }
    return removed;
}
