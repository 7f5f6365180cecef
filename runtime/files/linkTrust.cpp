#include "runtime/files/linkTrust.h"

#include "runtime/files/fileUtil.h"

#include <stdexcept>

#include <sys/stat.h>

namespace
{

bool isLink(const reachedFile& place)
{
    struct stat status
    {
    };
    return place.folder.status(place.name, status) && S_ISLNK(status.st_mode);
}

bool exists(const reachedFile& place)
{
    struct stat status
    {
    };
    return place.folder.status(place.name, status);
}

// The file a link at path leads to, every link on the way checked.
std::string linkTarget(const std::string& path)
{
    const reachedFile place = heldFolder::reachFile(path, true);
    if (!exists(place))
    {
        throw std::runtime_error(fileUtil::shownPath(path) + " is a symbolic link to a file that does not exist");
    }
    return place.realPath();
}

} // namespace

void linkTrust::recordAtStartUp(const std::string& path)
{
    if (path.empty())
    {
        return;
    }
    found now;
    try
    {
        const reachedFile place = heldFolder::reachFile(path);
        now.folder = place.folder.realPath();
        if (isLink(place))
        {
            try
            {
                now.target = linkTarget(path);
            }
            catch (const std::exception& e)
            {
                now.refusal = e.what();
            }
        }
    }
    catch (const std::exception&)
    {
        // A folder that is missing or refused now is judged at the write.
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_found.emplace(path, now);
}

reachedFile linkTrust::placeToWrite(const std::string& path) const
{
    reachedFile place = heldFolder::reachFile(path, true);
    // Named so that the operator finds it, whatever folder the daemon runs in.
    const std::string shown = fileUtil::shownPath(path);
    std::lock_guard<std::mutex> lock(m_lock);
    const auto seen = m_found.find(path);
    if (!place.throughLink)
    {
        // A folder on the way that is a link counts as much as a link at
        // the name itself.
        if (seen != m_found.end() && !seen->second.folder.empty() &&
            place.folder.realPath() != seen->second.folder)
        {
            throw std::runtime_error(shown + " lies in a folder reached through a symbolic link re-pointed since "
                                            "the daemon started (to " +
                                     place.folder.realPath() + ", not " + seen->second.folder + ")");
        }
        return place;
    }
    if (!exists(place))
    {
        throw std::runtime_error(shown + " is a symbolic link to a file that does not exist");
    }
    if (seen != m_found.end() && !seen->second.refusal.empty())
    {
        throw std::runtime_error(seen->second.refusal + " (so found when the daemon started)");
    }
    if (seen == m_found.end() || seen->second.target.empty())
    {
        throw std::runtime_error(shown + " is a symbolic link that was not there when the daemon started");
    }
    if (seen->second.target != place.realPath())
    {
        throw std::runtime_error(shown + " is a symbolic link re-pointed since the daemon started (to " +
                                 place.realPath() + ", not " + seen->second.target + ")");
    }
    return place;
}

std::string linkTrust::writeTarget(const std::string& path) const
{
    const reachedFile place = placeToWrite(path);
    return place.throughLink ? place.realPath() : path;
}
