#include "control/playlists/playlistManager.h"

#include "config/access/config.h"
#include "control/playlists/playlistFileReader.h"
#include "runtime/files/fileUtil.h"
#include "runtime/files/heldFolder.h"
#include "runtime/logging/processLogger.h"
#include "runtime/text/stringUtil.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace
{

void info(const uniString::utf8& text)
{
    processLog(makeInfoMessage("[PLAYLISTMGR] " + text));
}

bool holdsAny(const uniString::utf8& text, const char* bytes, std::size_t count)
{
    return text.find_first_of(reinterpret_cast<const unsigned char*>(bytes), 0, count) !=
           uniString::utf8::npos;
}

// The name becomes part of a file name in the archive folder, and each line
// one line of the file: neither may carry what would change that, and no
// line may become a comment or a "#!" command.
void checkListInput(const uniString::utf8& name, const std::vector<uniString::utf8>& lines)
{
    if (!validPlaylistName(name))
    {
        throw std::runtime_error("invalid playlist name [" + name.toStdString() + "]");
    }
    for (const uniString::utf8& line : lines)
    {
        if (line.empty() || line[0] == '#' || holdsAny(line, "\r\n\0", 3))
        {
            throw std::runtime_error("invalid playlist line in " + name.toStdString());
        }
    }
}

} // namespace

void playlistManager::loadFromFile(const uniString::utf8& path, std::deque<playlistEntry>& entries,
                                   commandLines commands, bool quiet)
{
    if (!quiet)
    {
        info("Playlist load from file " + path);
    }
    const uniString::utf8 root = playlistRoot(path);
    if (gConfig.playlistdebug())
    {
        processLog(makeDebugMessage("[PLAYLISTMGR] Root path is " + root));
    }
    stackLock load(m_loadLock);
    // The cache holds the main playlist's "#!" entries: a list from the API
    // naming the same file reads it for itself.
    const bool mainPlaylist = path == m_mainPath && commands == commandLines::keep;
    if (mainPlaylist && m_cached)
    {
        info("Loading playlist from cache");
        entries = m_cache;
        return;
    }
    const fileUtil::cFile file = fileUtil::fopen(path, "rb");
    if (!file)
    {
        throw std::runtime_error("no playlist file found " + path.toStdString());
    }
    if (quiet)
    {
        info("Playlist load from file " + path);
    }
    entries = playlistFileReader(path, root, commands).read(file.get());
    if (mainPlaylist && !m_cached)
    {
        info("Caching playlist " + path);
        m_cache = entries;
        m_cached = true;
    }
    info("Load complete");
}

void playlistManager::loadRegisteredPlaylist(const uniString::utf8& name, std::deque<playlistEntry>& entries)
{
    uniString::utf8 path;
    commandLines commands = commandLines::keep;
    {
        stackLock lock(m_registryLock);
        const auto found = m_registry.find(name);
        if (found == m_registry.end())
        {
            throw std::runtime_error(name.toStdString() + " not found");
        }
        path = found->second;
        commands = commandsOfLocked(name);
    }
    loadFromFile(path, entries, commands);
}

void playlistManager::writeList(const uniString::utf8& name, const std::vector<uniString::utf8>& lines,
                                bool calcGain)
{
    checkListInput(name, lines);
    {
        stackLock lock(m_registryLock);
        checkNameIsFreeLocked(name);
    }
    // The resolved path is written, not the line as given: it always starts
    // with "/", so no line of the file can turn it into a PLS list or itself
    // into a comment, a "#!" command or the end mark, whatever bytes follow.
    std::vector<uniString::utf8> resolvedLines;
    for (const uniString::utf8& line : lines)
    {
        uniString::utf8 entry = line;
        fileUtil::backslashToSlash(entry);
        const uniString::utf8 resolved = insidePlaylistFolders(entry);
        if (resolved.empty() || resolved[0] != '/')
        {
            throw std::runtime_error("the playlist entry " + line.toStdString() +
                                     " is not inside the playlist folders");
        }
        resolvedLines.push_back(resolved);
    }
    uniString::utf8 folder;
    {
        stackLock lock(m_registryLock);
        folder = m_archiveFolder;
    }
    std::string fileName;
    uniString::utf8 path;
    const auto draw = [&]
    {
        fileName = name.toStdString() + "_" + tos(std::rand()) + ".lst";
        path = folder + fileName;
    };
    draw();
    fileUtil::cFile file;
    try
    {
        // The archive folder reached as every write's folder is; the list
        // made new in it (never over a file, never through a link, a name
        // drawn twice never overwrites a list), not writable by others,
        // whatever the daemon's umask, since a list can name commands to
        // run.
        const heldFolder archive(folder.toStdString());
        fileDescriptor fd;
        for (;;)
        {
            try
            {
                fd = archive.createNew(fileName, 0644);
                break;
            }
            catch (const std::system_error& e)
            {
                if (e.code() != std::errc::file_exists)
                {
                    throw;
                }
            }
            draw();
        }
        file = fileUtil::cFile(::fdopen(fd.get(), "wb"));
        if (!file)
        {
            throw std::runtime_error(std::strerror(errno));
        }
        static_cast<void>(fd.release());
    }
    catch (const std::exception& e)
    {
        throw std::runtime_error("could not open file " + path.toStdString() + " for writing (" + e.what() + ")");
    }
    for (const uniString::utf8& line : resolvedLines)
    {
        const uniString::utf8 text = line + "\r\n";
        if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size())
        {
            throw std::runtime_error("error writing to file " + path.toStdString());
        }
    }
    if (std::fclose(file.release()) != 0)
    {
        throw std::runtime_error("error writing to file " + path.toStdString());
    }
    {
        stackLock lock(m_registryLock);
        m_writtenLists.insert(path);
    }
    registerPlaylist(name, path, calcGain);
}

bool validPlaylistName(const uniString::utf8& name)
{
    if (name.empty())
    {
        return false;
    }
    for (const unsigned char c : name)
    {
        const bool allowed = (c < 0x80 && std::isalnum(c) != 0) || c == '_' || c == '-';
        if (!allowed)
        {
            return false;
        }
    }
    return true;
}
