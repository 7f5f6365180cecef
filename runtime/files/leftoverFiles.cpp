/*
 * Builds marked temporary names, and finds and removes the files that carry them. The template
 * builder and the matcher both take their stem from markedStem, so what one names the other
 * recognises. Removal lists the folder, filters the names by a predicate, then opens each match
 * and judges owner, lock and identity on that descriptor. A file that fails a step is skipped and
 * the rest go on.
 */
#include "runtime/files/leftoverFiles.h"

#include "runtime/files/heldFolder.h"

#include <cctype>

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Must equal the run of X in temporaryFileTemplate and the length of the random part temporaryFile
// appends, or leftovers go unrecognised.
constexpr std::size_t uniquePart = 6;
constexpr const char* marker = ".mirolane-tmp-";

std::string markedStem(const std::string& stem)
{
    return "." + stem + marker;
}
} // namespace

std::string markedTemporaryPrefix(const std::string& stem)
{
    return markedStem(stem);
}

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
    // For stem "a" the marked stem has 16 characters, so end is 22: a name of 22 passes the length
    // checks, one of 23 only with anyTail.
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
    try
    {
        const heldFolder held(folder);
        for (const std::string& name : held.names())
        {
            if (!matches(name))
            {
                continue;
            }
            // Another user's file is theirs whatever its name: in a shared
            // folder anybody can give a file the marker. A file whose lock
            // another process holds is that process's live file.
            fileDescriptor file;
            struct stat status
            {
            };
            try
            {
                file = held.openExisting(name);
            }
            catch (const std::exception&)
            {
                continue;
            }
            // The status is the open file's, so a name given to another file since the opening
            // stays. The lock is won before the removal.
            if (::fstat(file.get(), &status) == 0 && status.st_uid == ::geteuid() &&
                ::flock(file.get(), LOCK_EX | LOCK_NB) == 0 && held.removeIfSame(name, status))
            {
                removed.push_back(held.pathOf(name));
            }
        }
    }
    catch (const std::exception&)
    {
        // A folder that cannot be reached or read holds nothing to remove.
    }
    return removed;
}
