#include "runtime/files/linkTrust.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

// The kernel resolves no longer chains either (ELOOP).
constexpr int maxHops = 40;

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

bool trustedOwner(uid_t owner)
{
    return owner == 0 || owner == ::geteuid();
}

// Why the link at path (its status given) must not be followed; empty when
// it may be.
std::string linkProblem(const std::string& path, const struct stat& status)
{
    if (!trustedOwner(status.st_uid))
    {
        return path + " is a symbolic link owned by another user";
    }
    struct stat folder
    {
    };
    if (::stat(folderOf(path).c_str(), &folder) != 0)
    {
        return path + " is a symbolic link in a folder that cannot be read";
    }
    // Sticky or not: whoever may write the folder may put a link there or
    // re-point one.
    if (!trustedOwner(folder.st_uid) || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    {
        return path + " is a symbolic link in a folder other users can write to";
    }
    return {};
}

std::string readLink(const std::string& path)
{
    std::vector<char> buffer(256);
    for (;;)
    {
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0)
        {
            throw std::runtime_error(path + " is a symbolic link that cannot be read");
        }
        if (static_cast<std::size_t>(n) < buffer.size())
        {
            return std::string(buffer.data(), static_cast<std::size_t>(n));
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Every link from path on checked, the file at the end resolved (its folders'
// links too); throws with the first link that must not be followed.
std::string checkedTarget(const std::string& path)
{
    std::string current = path;
    for (int hop = 0; hop <= maxHops; ++hop)
    {
        struct stat status
        {
        };
        if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
        {
            std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(current.c_str(), nullptr), &std::free);
            if (!resolved)
            {
                throw std::runtime_error(path + " is a symbolic link to a file that does not exist");
            }
            return resolved.get();
        }
        const std::string problem = linkProblem(current, status);
        if (!problem.empty())
        {
            throw std::runtime_error(problem);
        }
        const std::string next = readLink(current);
        current = !next.empty() && next[0] == '/' ? next : folderOf(current) + "/" + next;
    }
    throw std::runtime_error(path + " is a symbolic link in a chain of more than " + std::to_string(maxHops) +
                             " links");
}

// The folder, every link resolved; empty when it does not exist.
std::string realFolder(const std::string& path)
{
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(folderOf(path).c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

bool isLink(const std::string& path)
{
    struct stat status
    {
    };
    return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

} // namespace

void linkTrust::recordAtStartUp(const std::string& path)
{
    if (path.empty())
    {
        return;
    }
    found now;
    now.folder = realFolder(path);
    if (isLink(path))
    {
        try
        {
            now.target = checkedTarget(path);
        }
        catch (const std::exception& e)
        {
            now.refusal = e.what();
        }
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_found.emplace(path, now);
}

std::string linkTrust::writeTarget(const std::string& path) const
{
    if (!isLink(path))
    {
        // A folder on the way that is a link counts as much as a link at
        // the name itself.
        std::lock_guard<std::mutex> lock(m_lock);
        const auto seen = m_found.find(path);
        if (seen != m_found.end() && !seen->second.folder.empty())
        {
            const std::string folder = realFolder(path);
            if (!folder.empty() && folder != seen->second.folder)
            {
                throw std::runtime_error(path + " lies in a folder reached through a symbolic link re-pointed since "
                                                "the daemon started (to " +
                                         folder + ", not " + seen->second.folder + ")");
            }
        }
        return path;
    }
    const std::string target = checkedTarget(path);
    std::lock_guard<std::mutex> lock(m_lock);
    const auto seen = m_found.find(path);
    if (seen != m_found.end() && !seen->second.refusal.empty())
    {
        throw std::runtime_error(seen->second.refusal + " (so found when the daemon started)");
    }
    if (seen == m_found.end() || seen->second.target.empty())
    {
        throw std::runtime_error(path + " is a symbolic link that was not there when the daemon started");
    }
    if (seen->second.target != target)
    {
        throw std::runtime_error(path + " is a symbolic link re-pointed since the daemon started (to " + target +
                                 ", not " + seen->second.target + ")");
    }
    return target;
}
