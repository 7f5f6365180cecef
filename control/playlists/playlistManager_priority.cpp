/*
 * Takes playlist files dropped into the priority folder and puts them into play. selectNextEntry
 * calls the scan with the registry lock already held, before it picks an entry. The scan moves at
 * most one new ".lst" file into the archive folder, then registers it under a fresh name and
 * activates it with calendar id -2, the mark by which the scan and the selection know a priority
 * playlist. Failures are logged rather than thrown, so the selection goes on without the file.
 */
#include "control/playlists/playlistManager.h"

#include "config/access/config.h"
#include "control/playlists/commandFreeFile.h"
#include "runtime/files/heldFolder.h"
#include "runtime/logging/processLogger.h"
#include "runtime/text/stringUtil.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <memory>
#include <system_error>
#include <vector>

namespace
{

void debug(const uniString::utf8& text)
{
    if (gConfig.playlistdebug())
    {
        processLog(makeDebugMessage("[PLAYLISTMGR] " + text));
    }
}

bool endsWithLst(const std::string& name)
{
    // The length test demands something before the extension: "a.lst" passes, ".lst" alone does
    // not. The comparison is case-sensitive.
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".lst") == 0;
}

} // namespace

void playlistManager::scanPriorityDirectory()
{
    // While a priority playlist is still playing, the next one waits.
    for (const playlistPtr& record : m_queue)
    {
        // Only the first record that can still play decides. Spent ones ahead of it are passed
        // over, and a priority record further back does not hold up the scan.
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
    // Both folders are reached as every write's folder is: a link planted on
    // the way would have files of another folder moved into the archive, or
    // the archive put elsewhere. A refusal is said once, until it changes.
    std::unique_ptr<heldFolder> priority;
    std::vector<std::string> names;
    try
    {
        priority = std::make_unique<heldFolder>(m_priorityFolder.toStdString());
        names = priority->names();
    }
    catch (const std::system_error&)
    {
        // This handler has to stand before the std::exception one, which would catch
        // std::system_error as well. It reports at debug level only, as the scan runs at every
        // selection.
        debug("Playlist Directory (" + m_priorityFolder + ") does not exist");
        return {};
    }
    catch (const std::exception& e)
    {
        if (m_priorityRefusal != e.what())
        {
            m_priorityRefusal = e.what();
            processLog(makeErrorMessage("[PLAYLISTMGR] Priority playlists are not taken from " + m_priorityFolder +
                                        " (" + m_priorityRefusal + ")"));
        }
        return {};
    }
    // The folder could be read, so a later refusal is logged again even if its text is the same.
    m_priorityRefusal.clear();
    std::unique_ptr<heldFolder> archive;
    std::set<uniString::utf8> present;
    uniString::utf8 taken;
    for (const std::string& name : names)
    {
        if (!endsWithLst(name))
        {
            continue;
        }
        const uniString::utf8 fileName(name);
        present.insert(fileName);
        // The loop goes on after a file is taken, because present must hold every ".lst" name
        // before m_unmovable is pruned against it below.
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
        std::string why;
        try
        {
            if (!archive)
            {
                // Opened only for the first file to be moved, so a scan that finds nothing new
                // leaves the archive folder alone.
                archive = std::make_unique<heldFolder>(m_archiveFolder.toStdString());
            }
            priority->rename(name, *archive, name);
        }
        catch (const std::system_error& e)
        {
            // Without an archive the error came from opening that folder, otherwise from the
            // rename.
            why = archive ? e.code().message() : e.what();
        }
        catch (const std::exception& e)
        {
            why = e.what();
        }
        if (!why.empty())
        {
            processLog(makeErrorMessage("[PLAYLISTMGR] Could not move priority playlist " + from + " to " + to +
                                        " (" + why + "); it is skipped"));
            // Remembered so that later scans neither retry the file nor log it again. The next
            // name in this scan still gets its turn.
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
        // "news.lst" might become "news_12345". The caller passes only names ending in ".lst", so
        // a dot is always found.
        const uniString::utf8 name = fileName.substr(0, dot) + "_" + tos(std::rand());
        // The operator's folder, whatever the API once registered under the name.
        m_ownNames.erase(name);
        // A mark left by an earlier playlist of the same name must not carry over; it is set again
        // only for a file from the recordings.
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
        // The file already lies in the archive by now, so a failed installation is not tried again
        // by the next scan.
        processLog(makeErrorMessage(uniString::utf8("[PLAYLISTMGR] ") + e.what()));
    }
}
