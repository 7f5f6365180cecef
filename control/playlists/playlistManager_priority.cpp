#include "control/playlists/playlistManager.h"

#include "config/access/config.h"
#include "control/playlists/commandFreeFile.h"
#include "runtime/logging/processLogger.h"
#include "runtime/text/stringUtil.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <memory>
#include <system_error>

#include <dirent.h>

namespace
{

void debug(const uniString::utf8& text)
{
    if (gConfig.playlistdebug())
    {
        processLog(makeDebugMessage("[PLAYLISTMGR] " + text));
    }
}

struct dirCloser
{
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using dirHandle = std::unique_ptr<DIR, dirCloser>;

bool endsWithLst(const std::string& name)
{
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".lst") == 0;
}

} // namespace

void playlistManager::scanPriorityDirectory()
{
    // While a priority playlist is still playing, the next one waits.
    for (const playlistPtr& record : m_queue)
    {
        if (record->hasPending() || record->loop())
        {
            if (record->calendarId() == -2)
            {
                return;
            }
            break;
        }
    }
    bool fromRecordings = false;
    const uniString::utf8 name = takePriorityFile(fromRecordings);
    if (!name.empty())
    {
        installPriorityPlaylist(m_archiveFolder + name, name, fromRecordings);
    }
}

uniString::utf8 playlistManager::takePriorityFile(bool& fromRecordings)
{
    const dirHandle dir(::opendir(m_priorityFolder.toStdString().c_str()));
    if (!dir)
    {
        debug("Playlist Directory (" + m_priorityFolder + ") does not exist");
        return {};
    }
    std::set<uniString::utf8> present;
    uniString::utf8 taken;
    while (const dirent* found = ::readdir(dir.get()))
    {
        const std::string name = found->d_name;
        if (!endsWithLst(name))
        {
            continue;
        }
        const uniString::utf8 fileName(name);
        present.insert(fileName);
        if (!taken.empty() || m_unmovable.count(fileName) != 0)
        {
            continue;
        }
        debug("Priority playlist found - " + m_priorityFolder + fileName);
        const uniString::utf8 from = m_priorityFolder + fileName;
        const uniString::utf8 to = m_archiveFolder + fileName;
        // Looked at before the move: in the archive it no longer lies among
        // the recordings.
        fromRecordings = insideRecordingsFolder(from.toStdString());
        if (std::rename(from.toStdString().c_str(), to.toStdString().c_str()) != 0)
        {
            const int error = errno;
            processLog(makeErrorMessage("[PLAYLISTMGR] Could not move priority playlist " + from + " to " +
                                        to + " (" + std::generic_category().message(error) +
                                        "); it is skipped"));
            m_unmovable.insert(fileName);
            continue;
        }
        taken = fileName;
    }
    // A file taken away and dropped in again is tried afresh.
    for (auto it = m_unmovable.begin(); it != m_unmovable.end();)
    {
        it = present.count(*it) != 0 ? std::next(it) : m_unmovable.erase(it);
    }
    return taken;
}

void playlistManager::installPriorityPlaylist(const uniString::utf8& path, const uniString::utf8& fileName,
                                              bool fromRecordings)
{
    debug("Installing priority playlist " + path);
    try
    {
        const auto dot = fileName.rfind('.');
        const uniString::utf8 name = fileName.substr(0, dot) + "_" + tos(std::rand());
        // The operator's folder, whatever the API once registered under the name.
        m_ownNames.erase(name);
        m_commandFree.erase(name);
        if (fromRecordings)
        {
            m_commandFree.insert(name);
        }
        registerPlaylistLocked(name, path, gConfig.calculatereplaygain());
        activatePlaylistLocked(-2, name, false, 101, false, 0, std::time(nullptr));
    }
    catch (const std::exception& e)
    {
        processLog(makeErrorMessage(uniString::utf8("[PLAYLISTMGR] ") + e.what()));
    }
}
