#pragma once
// The folders that playlists come from: the folders of the playlist files
// named in the configuration, the priority folder and the archive folder,
// each with its subfolders. Files named over the network, and files the
// replay-gain calculator rewrites, must lie inside one of them once every
// symbolic link is resolved.
// Threading: the owner guards it (the playlist manager's registry lock).

#include <string>
#include <vector>

class playlistFolders
{
public:
    // A folder (an empty text adds none). Resolved at every check, so a
    // folder made after start-up counts from then on.
    void addFolder(const std::string& folder);
    // The folder that holds the file.
    void addFolderOf(const std::string& filePath);

    // The resolved path of path (relative paths taken from relativeTo) when
    // it lies inside one of the folders, else an empty text. The file, and
    // folders of its path below one that exists, need not exist yet.
    std::string resolveInside(const std::string& path, const std::string& relativeTo = "") const;

    const std::vector<std::string>& folders() const { return m_folders; }

private:
    std::vector<std::string> m_folders;
};

// The path with every symbolic link resolved; the parts of a path that do
// not exist yet are taken as plain names below the longest part that does.
// Empty when that part cannot be resolved or a missing part is "." or "..".
std::string resolvedPath(const std::string& path);
// True when path equals folder or lies below it (both resolved).
bool pathIsInside(const std::string& path, const std::string& folder);
