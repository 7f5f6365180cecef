/*
 * Keeps the registry of playlist names and the priority-ordered queue whose front is the current
 * playlist, and fills both from start-up settings, the config and API calls. A name has to be
 * registered before it can be activated: activation looks up its path, reads the file and queues a
 * record holding the entries, so deleting or re-pointing the name leaves a queued record alone.
 * With replay gain on, registration also reads the file into a separate work list. Operations on
 * this state take the registry lock, and several hand over to Locked methods, which expect it to
 * be held already.
 */
#include "control/playlists/playlistManager.h"

#include "config/access/config.h"
#include "runtime/files/fileUtil.h"
#include "runtime/files/heldFolder.h"
#include "runtime/logging/processLogger.h"
#include "runtime/sync/quitFlag.h"
#include "runtime/text/stringUtil.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace
{

void debug(const std::string& text)
{
    if (gConfig.playlistdebug())
    {
        processLog(makeDebugMessage("[PLAYLISTMGR] " + text));
    }
}

void info(const uniString::utf8& text)
{
    processLog(makeInfoMessage("[PLAYLISTMGR] " + text));
}

const char* flag(bool value)
{
    return value ? "1" : "0";
}

bool mediaExtension(const uniString::utf8& path)
{
    const auto dot = path.rfind('.');
    const std::string ext = dot == uniString::utf8::npos ? "" : toLower(path.substr(dot + 1).toStdString());
    return ext == "mp3" || ext == "mpeg" || ext == "wav" || ext == "flac" || ext == "ogg" || ext == "aac" ||
           ext == "aacp";
}

// An empty folder stays empty: adding the slash would turn a folder that is not set into the root
// folder.
uniString::utf8 withTrailingSlash(const uniString::utf8& folder)
{
    return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

// The file name of the path without its extension.
uniString::utf8 baseName(const uniString::utf8& path)
{
    // The folder is cut off first, so a dot in a folder name is not taken for the start of an
    // extension: /pl.d/main and /pl/main.lst both give main.
    const auto slash = path.rfind('/');
    const uniString::utf8 file = slash == uniString::utf8::npos ? path : path.substr(slash + 1);
    const auto dot = file.rfind('.');
    return dot == uniString::utf8::npos ? file : file.substr(0, dot);
}

// Before the first item of lower or equal priority: the newest of equals
// comes first.
template <typename List, typename Priority>
typename List::iterator insertionPoint(List& items, int priority, Priority priorityOf)
{
    // Relies on the list being sorted, highest priority first. With priorities 5, 3, 3, 1 and a
    // new 3, the walk passes the 5 and stops at the first 3, so the new item becomes the second.
    // An empty list gives end(), where insert works as well.
    auto it = items.begin();
    while (it != items.end() && priorityOf(*it) > priority)
    {
        ++it;
    }
    return it;
}

} // namespace

playlistManager::playlistManager()
{
    gConfig.setPlaylistRegistrySource(this);
}

playlistManager::~playlistManager()
{
    gConfig.setPlaylistRegistrySource(nullptr);
}

void playlistManager::setDirectories(const uniString::utf8& mainPath, const uniString::utf8& priorityFolder,
                                     const uniString::utf8& archiveFolder)
{
    stackLock lock(m_registryLock);
    {
        stackLock load(m_loadLock);
        m_mainPath = mainPath;
    }
    m_priorityFolder = priorityFolder;
    m_archiveFolder = archiveFolder;
    // A media file is refused as the main playlist. The early return comes before m_mainName is
    // set, and nothing is registered or queued.
    if (mediaExtension(mainPath))
    {
        processLog(makeErrorMessage("[PLAYLISTMGR] Playlist file's extension matches supported source media "
                                    "files - aborting playlist loading"));
        return;
    }
    m_priorityFolder = withTrailingSlash(priorityFolder);
    m_archiveFolder = withTrailingSlash(archiveFolder);
    m_mainName = baseName(mainPath);
    // addFolderOf turns an empty path into ".", which would make the working directory a playlist
    // folder.
    if (!mainPath.empty())
    {
        m_folders.addFolderOf(mainPath.toStdString());
    }
    m_folders.addFolder(m_priorityFolder.toStdString());
    m_folders.addFolder(m_archiveFolder.toStdString());
    // Registered first, because activation finds the file through the registry. If replay gain is
    // on and the file cannot be read, the exception leaves before anything is queued.
    registerPlaylistLocked(m_mainName, mainPath, gConfig.calculatereplaygain());
    // Calendar id -1 marks the main record, which queueRecord uses to replace an earlier one.
    // Priority 0 puts it behind queued lists of higher priority, and duration 0 gives a stop time
    // of 0.
    activatePlaylistLocked(-1, m_mainName, true, 0, gConfig.shuffle() != 0, 0, std::time(nullptr));
}

std::vector<std::string> playlistManager::foldersOfRewritableFiles()
{
    // The folder texts are gathered in a set first, so that resolveInside, which goes to the file
    // system, runs once per distinct text and not once per file.
    std::set<std::string> folders;
    const auto addFolderOf = [&](const playlistEntry& entry)
    {
        const std::string path = entry.path().toStdString();
        const auto slash = path.rfind('/');
        folders.insert(slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash)));
    };
    stackLock lock(m_registryLock);
    {
        stackLock load(m_loadLock);
        std::for_each(m_cache.begin(), m_cache.end(), addFolderOf);
    }
    for (const playlistRef& work : m_workList)
    {
        std::for_each(work.entries.begin(), work.entries.end(), addFolderOf);
    }
    std::vector<std::string> inside;
    for (const std::string& folder : folders)
    {
        const std::string resolved = m_folders.resolveInside(folder);
        if (!resolved.empty())
        {
            inside.push_back(resolved);
        }
    }
    // Two different texts, such as a link and its target, can resolve to the same folder. unique
    // only drops equal neighbours, hence the sort.
    std::sort(inside.begin(), inside.end());
    inside.erase(std::unique(inside.begin(), inside.end()), inside.end());
    return inside;
}

void playlistManager::registerFromConfig(const registryMap& playlists,
                                         const std::set<uniString::utf8>& commandFree)
{
    stackLock lock(m_registryLock);
    for (const auto& [name, path] : playlists)
    {
        // A name already registered (the main playlist) keeps its path, and
        // with it its own rule.
        if (m_registry.emplace(name, path).second && commandFree.count(name) != 0)
        {
            m_commandFree.insert(name);
        }
        // The folder is added even when the name was already taken, so files beside this path
        // still count as inside the playlist folders.
        if (!path.empty())
        {
            m_folders.addFolderOf(path.toStdString());
        }
    }
}

void playlistManager::setCalendar(calendarDeactivator* calendar)
{
    stackLock lock(m_registryLock);
    m_calendar = calendar;
}

void playlistManager::registerPlaylist(const uniString::utf8& name, const uniString::utf8& path,
                                       bool calcGain)
{
    stackLock lock(m_registryLock);
    checkNameIsFreeLocked(name);
    // Owned before the file is first read, so that even the replay-gain
    // calculator's copy of its entries holds no command.
    const bool owned = m_ownNames.count(name) != 0;
    m_ownNames.insert(name);
    try
    {
        registerPlaylistLocked(name, path, calcGain);
    }
    catch (...)
    {
        // Only an ownership added by this call is taken back. A name owned before still has its
        // old path in the registry; without its mark the "#!" lines of that file could run, and
        // the name could not be registered again.
        if (!owned)
        {
            m_ownNames.erase(name);
        }
        throw;
    }
}

commandLines playlistManager::commandsOfLocked(const uniString::utf8& name) const
{
    return m_ownNames.count(name) != 0 || m_commandFree.count(name) != 0 ? commandLines::skip
                                                                         : commandLines::keep;
}

// Passes for an unknown name and for one in m_ownNames, which may be pointed at a new file. While
// m_mainName is empty the first test does not apply.
void playlistManager::checkNameIsFreeLocked(const uniString::utf8& name) const
{
    if (!m_mainName.empty() && name == m_mainName)
    {
        throw std::runtime_error("You cannot replace the main playlist");
    }
    if (m_registry.count(name) != 0 && m_ownNames.count(name) == 0)
    {
        throw std::runtime_error(name.toStdString() + " is already registered and cannot be replaced");
    }
}

void playlistManager::registerPlaylistLocked(const uniString::utf8& name, const uniString::utf8& path,
                                             bool calcGain)
{
    debug("Registering playlist " + name.toStdString() + ":" + path.toStdString() + " : " + flag(calcGain));
    if (calcGain)
    {
        // The file is read before anything is stored, so a failed read throws with the work list
        // and the registry as they were. Items made here have priority 1, so the newest goes ahead
        // of the earlier ones.
        playlistRef work{name, 1, {}};
        loadFromFile(path, work.entries, commandsOfLocked(name));
        m_workList.insert(
            insertionPoint(m_workList, work.priority, [](const playlistRef& r) { return r.priority; }),
            std::move(work));
    }
    m_registry[name] = path;
    debug(registryTextLocked());
}

void playlistManager::deletePlaylist(const uniString::utf8& name, bool deleteFile)
{
    stackLock lock(m_registryLock);
    deletePlaylistLocked(name, deleteFile);
}

void playlistManager::deletePlaylistLocked(const uniString::utf8& name, bool deleteFile)
{
    // The refusals come before the first change, so each of these throws leaves the registry and
    // the name sets as they were.
    if (name == m_mainName)
    {
        throw std::runtime_error("You cannot delete the main playlist");
    }
    const auto found = m_registry.find(name);
    if (found == m_registry.end())
    {
        throw std::runtime_error(name.toStdString() + " not found");
    }
    // Copied, because a reference into the registry entry would dangle once found is erased below.
    const uniString::utf8 path = found->second;
    if (deleteFile && m_writtenLists.count(path) == 0)
    {
        throw std::runtime_error(name.toStdString() +
                                 " was not written through addplaylist; only such lists can be deleted "
                                 "with their file");
    }
    debug("Deleting playlist " + name.toStdString() + " : " + flag(deleteFile));
    m_registry.erase(found);
    m_ownNames.erase(name);
    m_commandFree.erase(name);
    if (deleteFile)
    {
        // Removed in its folder as reached now, never through a link planted
        // on the way to it.
        try
        {
            const reachedFile place = heldFolder::reachFile(path.toStdString());
            place.folder.remove(place.name);
        }
        catch (const std::exception& e)
        {
            // A failed removal is only logged: the name is already out of the registry, and the
            // rest of the cleanup still has to run.
            processLog(makeErrorMessage("[PLAYLISTMGR] Could not remove playlist file " + path + " (" + e.what() +
                                        ")"));
        }
        m_writtenLists.erase(path);
    }
    deactivateForReplayGainLocked(name);
    debug(registryTextLocked());
}

uniString::utf8 playlistManager::insidePlaylistFolders(const uniString::utf8& path)
{
    stackLock lock(m_registryLock);
    return uniString::utf8(m_folders.resolveInside(path.toStdString(), m_archiveFolder.toStdString()));
}

void playlistManager::listPlaylists(std::vector<std::pair<uniString::utf8, uniString::utf8>>& pairs,
                                    uniString::utf8& currentName, uniString::utf8& mainName)
{
    stackLock lock(m_registryLock);
    currentName = currentPlaylistName();
    pairs.assign(m_registry.begin(), m_registry.end());
    mainName = m_mainName;
}

void playlistManager::getStatus(uniString::utf8& name, uniString::utf8& path, uniString::utf8& currentFile,
                                uniString::utf8& nextFile)
{
    stackLock lock(m_registryLock);
    name = currentPlaylistName();
    const auto found = m_registry.find(name);
    // A deleted playlist can still stand at the front of the queue, so a current name with an
    // empty path is possible.
    path = found == m_registry.end() ? uniString::utf8() : found->second;
    currentFile = m_lastResult.current.path();
    nextFile = m_lastResult.upcoming.empty() ? uniString::utf8() : m_lastResult.upcoming.front().path();
}

playlistManager::registryMap playlistManager::getRegistry()
{
    stackLock lock(m_registryLock);
    return m_registry;
}

std::set<uniString::utf8> playlistManager::commandFreeNames()
{
    stackLock lock(m_registryLock);
    std::set<uniString::utf8> names;
    // Walks the registry and not the two name sets, so a mark whose name has no registry entry is
    // not handed out.
    for (const auto& entry : m_registry)
    {
        if (commandsOfLocked(entry.first) == commandLines::skip)
        {
            names.insert(entry.first);
        }
    }
    return names;
}

uniString::utf8 playlistManager::currentPlaylistName() const
{
    return m_queue.empty() ? uniString::utf8() : m_queue.front()->name();
}

std::string playlistManager::registryText()
{
    stackLock lock(m_registryLock);
    return registryTextLocked();
}

std::string playlistManager::registryTextLocked() const
{
    std::string text = "Playlist registry: ";
    for (const auto& [name, path] : m_registry)
    {
        text += "name:" + name.toStdString() + " path:" + path.toStdString() + "\n";
    }
    return stripWhitespace(text);
}

std::string playlistManager::queueText()
{
    stackLock lock(m_registryLock);
    return queueTextLocked();
}

std::string playlistManager::queueTextLocked() const
{
    std::string text;
    for (const playlistPtr& record : m_queue)
    {
        // Caught per record, so one that fails still leaves the others in the text.
        // activatePlaylistLocked also calls this after its own handlers, where an exception would
        // break its promise not to throw.
        try
        {
            text += record->debugInfo() + "\n";
        }
        catch (const std::exception& e)
        {
            text += std::string("debugInfo error ") + e.what() + "\n";
        }
    }
    return stripWhitespace(text);
}

bool playlistManager::activatePlaylist(int calendarId, const uniString::utf8& name, bool loop, int priority,
                                       bool shuffle, int durationSeconds, std::time_t now, bool quiet)
{
    stackLock lock(m_registryLock);
    return activatePlaylistLocked(calendarId, name, loop, priority, shuffle, durationSeconds, now, quiet);
}

// Builds the record in full before the queue changes: an unknown name or a failed load ends in a
// handler with the old queue, a previous main record included, still in place. The result is true
// only once queueRecord has finished.
bool playlistManager::activatePlaylistLocked(int calendarId, const uniString::utf8& name, bool loop,
                                             int priority, bool shuffle, int durationSeconds, std::time_t now,
                                             bool quiet)
{
    debug("Activating playlist=" + name.toStdString() + " id=" + tos(calendarId) + " loop=" + flag(loop) +
          " prior=" + tos(priority) + " shuffle=" + flag(shuffle) + " dur=" + tos(durationSeconds) +
          " curt=" + tos(now));
    bool queuedOne = false;
    try
    {
        const auto found = m_registry.find(name);
        if (found == m_registry.end())
        {
            throw std::runtime_error("not registered (make sure to use the symbolic name for the playlist "
                                     "(playlistfilename_XX for the playlist)");
        }
        std::deque<playlistEntry> entries;
        loadFromFile(found->second, entries, commandsOfLocked(name), quiet);
        // With now = 1000 and a duration of 3600 the stop time is 4600; a duration of 0 gives 0
        // instead of now.
        const std::time_t stopTime = durationSeconds != 0 ? now + durationSeconds : 0;
        queueRecord(std::make_shared<playlist>(name, priority, loop, shuffle, calendarId, stopTime,
                                               std::move(entries)));
        queuedOne = true;
    }
    catch (const std::exception& e)
    {
        if (!quiet)
        {
            processLog(makeErrorMessage("[PLAYLISTMGR] Could not activate playlist `" + name + "' because " +
                                        e.what()));
        }
    }
    catch (...)
    {
        if (!quiet)
        {
            processLog(makeErrorMessage("[PLAYLISTMGR] Could not activate playlist `" + name +
                                        "' because of an unknown exception"));
        }
    }
    debug("Playlist queue: " + queueTextLocked());
    return queuedOne;
}

void playlistManager::queueRecord(playlistPtr record)
{
    if (record->calendarId() == -1)
    {
        // A re-activated main playlist replaces the previous main record,
        // wherever it stands.
        for (auto it = m_queue.begin(); it != m_queue.end(); ++it)
        {
            if ((*it)->calendarId() == -1)
            {
                // Erasing invalidates the iterator, so the loop has to end here. One erase is
                // enough, since each -1 record queued here first removes the one before it.
                m_queue.erase(it);
                break;
            }
        }
    }
    // std::move is only a cast and insert takes the pointer by reference, so priority() is read
    // before the pointer is emptied, whichever argument is evaluated first. A main record of
    // priority 0 lands behind a calendar list of priority 2.
    m_queue.insert(
        insertionPoint(m_queue, record->priority(), [](const playlistPtr& p) { return p->priority(); }),
        std::move(record));
}

void playlistManager::deactivateByCalendarId(int calendarId)
{
    stackLock lock(m_registryLock);
    bool found = false;
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it)
    {
        if ((*it)->calendarId() == calendarId)
        {
            // Logged before the erase, because the name is read through the iterator. Only the
            // first record with this id is removed.
            info("Deactivating playlist=" + (*it)->name() + " id=" + tos(calendarId));
            m_queue.erase(it);
            found = true;
            break;
        }
    }
    if (!found)
    {
        info("Could not deactivate playlist with calendar id " + tos(calendarId) + ". It was not found.");
    }
    debug("\n" + queueTextLocked());
}

void playlistManager::deactivateForReplayGain(const uniString::utf8& name)
{
    stackLock lock(m_registryLock);
    deactivateForReplayGainLocked(name);
}

// Drops the first work item of that name and returns at once, since the erase invalidates the
// iterator. Finding none is normal for a list registered without replay gain, so it is logged and
// not thrown.
void playlistManager::deactivateForReplayGainLocked(const uniString::utf8& name)
{
    for (auto it = m_workList.begin(); it != m_workList.end(); ++it)
    {
        if (it->name == name)
        {
            info("Deactivating playlist for replay gain " + name);
            m_workList.erase(it);
            return;
        }
    }
    info("Could not deactivate playlist for replay gain with name " + name + ". It was not found.");
}

void playlistManager::replayGainHeadStartDone()
{
    m_headStart.set();
}

bool playlistManager::replayGainHeadStartIsDone()
{
    // A wait of 0 turns the event into a query that does not block.
    return m_headStart.timedWait(0);
}

void playlistManager::waitForReplayGainHeadStart()
{
    // Waiting in slices of 100 lets the loop look at the quit flag in between, so a shutdown is
    // not held up by a head start that never finishes.
    while (!quitRequested() && !m_headStart.timedWait(100))
    {
    }
}
