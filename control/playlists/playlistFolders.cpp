/*
 * Answers whether a path lies below one of the stored folders, comparing resolved paths rather
 * than the texts given. The folders are kept as given and resolved anew at each check, while the
 * path goes through a walk that also accepts trailing parts not on disk yet. An empty text stands
 * for failure throughout, and an empty path or folder matches nothing.
 */
#include "control/playlists/playlistFolders.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

namespace
{

// Empty on failure, with errno still as realpath left it, since unique_ptr calls no deleter for a
// null pointer. resolvedPath reads errno right after.
std::string realPath(const std::string& path)
{
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

} // namespace

std::string resolvedPath(const std::string& path)
{
    // Longer paths name no file, and the walk below stays short.
    if (path.empty() || path.size() >= PATH_MAX)
    {
        return {};
    }
    // The parts that do not exist yet, each a plain name, so they can only
    // lead further down from the part that exists.
    std::string missing;
    std::string head = path;
    for (;;)
    {
        const std::string whole = realPath(head);
        if (!whole.empty())
        {
            return whole == "/" && !missing.empty() ? missing : whole + missing;
        }
        if (errno != ENOENT)
        {
            return {};
        }
        const auto slash = head.rfind('/');
        const std::string last = slash == std::string::npos ? head : head.substr(slash + 1);
        // This also ends the loop when "." itself is not found, and refuses a missing path that
        // ends in "/".
        if (last.empty() || last == "." || last == "..")
        {
            return {};
        }
        // With only /music on disk, /music/new/a.lst first gives missing "/a.lst" and head
        // "/music/new", then "/new/a.lst" and "/music", which resolves and is joined with missing.
        missing = "/" + last + missing;
        head = slash == std::string::npos ? "." : head.substr(0, slash);
        while (head.size() > 1 && head.back() == '/')
        {
            head.pop_back();
        }
        if (head.empty())
        {
            head = "/";
        }
    }
}

bool pathIsInside(const std::string& path, const std::string& folder)
{
    if (path.empty() || folder.empty())
    {
        return false;
    }
    if (folder == "/")
    {
        return path[0] == '/';
    }
    // The character after the prefix must be "/": /music2/a begins with /music but is not below
    // it.
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

void playlistFolders::addFolder(const std::string& folder)
{
    if (!folder.empty())
    {
        m_folders.push_back(folder);
    }
}

void playlistFolders::addFolderOf(const std::string& filePath)
{
    const auto slash = filePath.rfind('/');
    addFolder(slash == std::string::npos ? "." : (slash == 0 ? "/" : filePath.substr(0, slash)));
}

std::string playlistFolders::resolveInside(const std::string& path, const std::string& relativeTo) const
{
    if (path.empty())
    {
        return {};
    }
    std::string full = path;
    if (path[0] != '/' && !relativeTo.empty())
    {
        full = relativeTo.back() == '/' ? relativeTo + path : relativeTo + "/" + path;
    }
    const std::string resolved = resolvedPath(full);
    for (const std::string& folder : m_folders)
    {
        if (pathIsInside(resolved, realPath(folder)))
        {
            return resolved;
        }
    }
    return {};
}
