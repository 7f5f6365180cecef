/*
 * Chooses what plays next and hands files to the replay gain calculation. A selection applies a
 * pending reload, scans the priority folder, then walks the queue from the front until a record
 * yields an entry, dropping the records that have ended. The registry lock guards the queue and
 * the work list but is let go while a "#!" command runs, so the queue can change in the middle of
 * a selection. m_selectionLock is held throughout and keeps selections from overlapping.
 */
#include "control/playlists/playlistManager.h"

#include "config/access/config.h"
#include "control/playlists/reloadPlaylistFlag.h"
#include "control/playlists/remoteApp.h"
#include "runtime/logging/processLogger.h"
#include "runtime/text/stringUtil.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace
{

// Releases the lock for the scope and takes it again after.
class lockRelease
{
public:
    // The lock must be held on entry. The destructor takes it again even when the command throws,
    // so the code above always finds it locked.
    explicit lockRelease(playlistManager::registryLock& lock) : m_lock(lock) { m_lock.unlock(); }
    lockRelease(const lockRelease&) = delete;
    lockRelease& operator=(const lockRelease&) = delete;
    ~lockRelease() { m_lock.lock(); }

private:
    playlistManager::registryLock& m_lock;
};

} // namespace

std::unique_ptr<playlistInterface::entryChoice> playlistManager::nextEntry()
{
    return std::make_unique<nextEntryResult>(selectNextEntry());
}

uniString::utf8 playlistManager::lookAheadXml(const entryChoice& choice)
{
    // Only results made by nextEntry are accepted, since the look-ahead needs the full
    // nextEntryResult behind the interface.
    const auto* result = dynamic_cast<const nextEntryResult*>(&choice);
    if (result == nullptr)
    {
        throw std::logic_error("lookAheadXml was handed a choice the playlist manager did not make");
    }
    nextEntryResult copy = *result;
    return copy.lookAheadXml();
}

nextEntryResult playlistManager::selectNextEntry()
{
    // Taken before the registry lock and kept while that one is released for a command; otherwise
    // a second selection could work on the same front record.
    std::lock_guard<std::mutex> selection(m_selectionLock);
    registryLock lock(m_registryLock);
    applyReloadRequest();
    scanPriorityDirectory();
    std::vector<uniString::utf8> droppedPriorityNames;
    nextEntryResult result = takeNextFromQueue(lock, droppedPriorityNames);
    for (const uniString::utf8& name : droppedPriorityNames)
    {
        try
        {
            // Unregistering waits until the queue walk is over. A failure is logged for that name
            // alone, so the other names are still handled and the chosen entry is still returned.
            deletePlaylistLocked(name, false);
        }
        catch (const std::exception& e)
        {
            processLog(makeErrorMessage("[PLAYLISTMGR] Error unregistering priority playlist " + name +
                                        " because " + e.what()));
        }
    }
    m_lastResult = result;
    return result;
}

void playlistManager::applyReloadRequest()
{
    if (!takePlaylistReloadRequest())
    {
        return;
    }
    {
        stackLock load(m_loadLock);
        // Cleared before the activation below, so that the next load of the main playlist reads
        // the file instead of m_cache.
        m_cached = false;
    }
    activatePlaylistLocked(-1, m_mainName, true, 0, gConfig.shuffle() != 0, 0, std::time(nullptr));
}

nextEntryResult playlistManager::takeNextFromQueue(registryLock& lock,
                                                   std::vector<uniString::utf8>& droppedPriorityNames)
{
    const std::time_t now = std::time(nullptr);
    // A "#!" command may take its time: the registry stays open to the
    // other threads meanwhile.
    const playlist::commandRunner run = [&lock](const uniString::utf8& command)
    {
        const lockRelease released(lock);
        return runRemoteApp(command);
    };
    nextEntryResult result;
    std::vector<int> endedIds;
    while (!m_queue.empty() && result.current.path().empty())
    {
        // A copy, not a reference into the queue: another thread may remove the element while the
        // command runs.
        const playlistPtr record = m_queue.front();
        if (!record->expired(now))
        {
            result = record->nextEntry(run);
            if (!queued(record))
            {
                // Deactivated while its command ran: whoever removed it has
                // dealt with its event.
                result.clear();
                continue;
            }
            if (!result.current.path().empty())
            {
                break;
            }
        }
        // Reached by expired records and by those with nothing left to give. With A expired, B
        // exhausted and C yielding a file, A and B are dropped and C stays at the front.
        if (record->calendarId() == -2)
        {
            droppedPriorityNames.push_back(record->name());
        }
        endedIds.push_back(record->calendarId());
        dropRecord(record);
    }
    if (m_calendar != nullptr)
    {
        for (int id : endedIds)
        {
            m_calendar->deactivateByID(id);
        }
    }
    return result;
}

bool playlistManager::queued(const playlistPtr& record) const
{
    return std::find(m_queue.begin(), m_queue.end(), record) != m_queue.end();
}

void playlistManager::dropRecord(const playlistPtr& record)
{
    processLog(makeInfoMessage("[PLAYLISTMGR] Deactivating playlist=" + record->name() +
                               " id=" + tos(record->calendarId())));
    m_queue.remove(record);
}

// Takes the next file from the front work list, discarding lists that have run empty and skipping
// entries without a path. An empty entry as the result means that no work is left.
playlistEntry playlistManager::nextReplayGainFile()
{
    stackLock lock(m_registryLock);
    playlistEntry entry;
    while (!m_workList.empty() && entry.path().empty())
    {
        playlistRef& work = m_workList.front();
        if (work.entries.empty())
        {
            processLog(makeInfoMessage("[PLAYLISTMGR] Deactivating playlist for replay gain " + work.name));
            m_workList.pop_front();
            continue;
        }
        entry = work.entries.front();
        work.entries.pop_front();
    }
    if (entry.path().empty())
    {
        // Nothing more will be handed out, so the head start counts as reached however few files
        // there were.
        m_headStart.set();
        return entry;
    }
    const std::uint64_t previous = m_handedToCalculator++;
    // With a run-ahead of 2 the third file handed out sets m_headStart, as previous is then 2;
    // with 0 the first one does. A negative setting wraps to a huge number, so only an empty work
    // list sets it.
    const auto runAhead = static_cast<std::uint64_t>(static_cast<std::int64_t>(gConfig.replaygainrunahead()));
    if (previous >= runAhead)
    {
        m_headStart.set();
    }
    return entry;
}
