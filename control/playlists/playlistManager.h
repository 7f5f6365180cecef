#pragma once
// The process-wide owner of what decides which playlist plays: the registry
// of symbolic names to playlist files, the queue of active playlists by
// priority, the replay-gain work list, the priority-folder pick-up, the cache
// of the main playlist's entries and the replay-gain head-start event.
//
// Threading: every public operation takes the registry lock, except
// loadRegisteredPlaylist (releases it before reading), writeList (holds it
// only to pick the file name) and the head-start pair. Selections
// (nextEntry) run one at a time and drop the registry lock while a "#!"
// command runs. Lock order: selection lock, registry lock, load lock; the
// calendar's deactivateByID is called with the registry lock held.

#include "config/records/writerSources.h"
#include "control/playlists/calendarDeactivator.h"
#include "control/playlists/nextEntryResult.h"
#include "control/playlists/playlist.h"
#include "control/playlists/playlistEntry.h"
#include "control/playlists/playlistFileReader.h"
#include "control/playlists/playlistFolders.h"
#include "runtime/sync/event.h"
#include "runtime/sync/mutex.h"
#include "runtime/text/uniString.h"
#include "sources/interfaces/playlistInterface.h"

#include <cstdint>
#include <ctime>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

class playlistManager : public playlistRegistrySource, public playlistInterface
{
public:
    using registryMap = std::map<uniString::utf8, uniString::utf8>;
    using registryLock = std::unique_lock<Zelk_namespace::mutex>;

    // Attaches itself to the configuration as the writer's playlist source
    // and detaches in the destructor.
    playlistManager();
    playlistManager(const playlistManager&) = delete;
    playlistManager& operator=(const playlistManager&) = delete;
    ~playlistManager() override;

    // Start-up, before any thread uses the manager: stores the folders,
    // registers and activates the main playlist. Throws when calcGain
    // (calculatereplaygain) is on and the main playlist cannot be read.
    void setDirectories(const uniString::utf8& mainPath, const uniString::utf8& priorityFolder,
                        const uniString::utf8& archiveFolder);
    // Adds the config's numbered playlists; names already registered keep
    // their path. The files of the commandFree names (playlistcommands_N=0,
    // as the writer marks what the API registered) never run a "#!" line.
    void registerFromConfig(const registryMap& playlists, const std::set<uniString::utf8>& commandFree = {});
    // Where dropped calendar playlists are reported; null for none.
    void setCalendar(calendarDeactivator* calendar);

    // With calcGain the file is read and queued for the replay-gain
    // calculator first (a read failure escapes and registers nothing). A name
    // that stands for the main playlist, a config playlist or a priority list
    // is refused: only names registered here may get a new path.
    void registerPlaylist(const uniString::utf8& name, const uniString::utf8& path, bool calcGain);
    // Removes the name from the registry (a queued playlist of that name plays
    // on); with deleteFile the file goes too, which only a list that
    // writeList made may do (anything else is refused before any change).
    void deletePlaylist(const uniString::utf8& name, bool deleteFile);
    // Reads the file registered under name.
    void loadRegisteredPlaylist(const uniString::utf8& name, std::deque<playlistEntry>& entries);
    // Writes the resolved absolute path of each line as a new ".lst" file in
    // the archive folder, CR LF after each, and registers it under name.
    // Every written line starts with "/", so the file can never be read as a
    // PLS list, a comment or a "#!" command. Refused before anything is
    // written: a name that is not a valid playlist name or that registerPlaylist
    // would refuse, a line that starts with "#" or holds CR, LF or NUL, a line
    // naming a file outside the playlist folders.
    void writeList(const uniString::utf8& name, const std::vector<uniString::utf8>& lines, bool calcGain);
    // The resolved path of a file named over the network (relative to the
    // archive folder) or rewritten by the replay-gain calculator, when it lies
    // inside the playlist folders; empty otherwise.
    uniString::utf8 insidePlaylistFolders(const uniString::utf8& path);
    // The distinct folders, inside the playlist folders, of the main
    // playlist's files and of those queued for the replay-gain calculator:
    // where the calculator may have left a copy behind.
    std::vector<std::string> foldersOfRewritableFiles();
    // Reads a playlist file; the main playlist comes from the cache once read.
    // With commandLines::skip (a list registered through the API) its "#!"
    // lines are left out, and the cache is neither used nor filled. quiet (a
    // retry of a failed calendar activation) logs the load only once the
    // file is there.
    void loadFromFile(const uniString::utf8& path, std::deque<playlistEntry>& entries,
                      commandLines commands = commandLines::keep, bool quiet = false);

    void listPlaylists(std::vector<std::pair<uniString::utf8, uniString::utf8>>& pairs,
                       uniString::utf8& currentName, uniString::utf8& mainName);
    void getStatus(uniString::utf8& name, uniString::utf8& path, uniString::utf8& currentFile,
                   uniString::utf8& nextFile);
    // A copy of the registry, for the config writer.
    registryMap getRegistry() override;
    // The registered names whose "#!" lines never run, for the config writer.
    std::set<uniString::utf8> commandFreeNames() override;

    // Calendar playlist events. activatePlaylist never throws; false when
    // nothing was queued.
    // quiet logs no reason for a failure (the caller logged one before).
    bool activatePlaylist(int calendarId, const uniString::utf8& name, bool loop, int priority, bool shuffle,
                          int durationSeconds, std::time_t now, bool quiet = false);
    void deactivateByCalendarId(int calendarId);

    // The decoder thread's selection: applies a pending reload, picks up a
    // priority playlist, then answers the entry to play and the ones after it.
    nextEntryResult selectNextEntry();
    // The same for the decoder thread, as a nextEntryResult.
    std::unique_ptr<entryChoice> nextEntry() override;
    // The look-ahead text of a choice that nextEntry made, on a copy.
    uniString::utf8 lookAheadXml(const entryChoice& choice) override;
    // The replay-gain thread's next file; an empty path when there is none.
    playlistEntry nextReplayGainFile();
    void deactivateForReplayGain(const uniString::utf8& name);

    void replayGainHeadStartDone();
    bool replayGainHeadStartIsDone();
    // Returns once the head start is done or the program is shutting down.
    void waitForReplayGainHeadStart() override;

    // The debug texts of the registry and of the queue.
    std::string registryText();
    std::string queueText();

private:
    struct playlistRef
    {
        uniString::utf8 name;
        int priority;
        std::deque<playlistEntry> entries;
    };
    using playlistPtr = std::shared_ptr<playlist>;

    // The caller holds the registry lock for all of these.
    void registerPlaylistLocked(const uniString::utf8& name, const uniString::utf8& path, bool calcGain);
    void deletePlaylistLocked(const uniString::utf8& name, bool deleteFile);
    // Throws when registerPlaylist may not give the name a new path.
    void checkNameIsFreeLocked(const uniString::utf8& name) const;
    // What the file registered under name may hold: no command when the API
    // gave it its path or the config marked it so. (The file itself may
    // still refuse commands: commandFreeFile.)
    commandLines commandsOfLocked(const uniString::utf8& name) const;
    bool activatePlaylistLocked(int calendarId, const uniString::utf8& name, bool loop, int priority,
                                bool shuffle, int durationSeconds, std::time_t now, bool quiet = false);
    void queueRecord(playlistPtr record);
    void deactivateForReplayGainLocked(const uniString::utf8& name);
    uniString::utf8 currentPlaylistName() const;
    std::string registryTextLocked() const;
    std::string queueTextLocked() const;
    void applyReloadRequest();
    void scanPriorityDirectory();
    // fromRecordings: the file was taken from inside the DJ recordings folder.
    uniString::utf8 takePriorityFile(bool& fromRecordings);
    void installPriorityPlaylist(const uniString::utf8& path, const uniString::utf8& fileName,
                                 bool fromRecordings);
    // May release and retake the lock while a "#!" command runs.
    nextEntryResult takeNextFromQueue(registryLock& lock, std::vector<uniString::utf8>& droppedPriorityNames);
    bool queued(const playlistPtr& record) const;
    void dropRecord(const playlistPtr& record);

    // Serialises selections, so that a playlist's play order stays the
    // selection's own while the registry lock is released.
    std::mutex m_selectionLock;

    Zelk_namespace::mutex m_registryLock;
    registryMap m_registry;
    uniString::utf8 m_mainName;
    std::list<playlistPtr> m_queue;
    std::list<playlistRef> m_workList;
    uniString::utf8 m_priorityFolder;
    uniString::utf8 m_archiveFolder;
    // Priority files whose move into the archive failed; skipped while they
    // stay in the folder.
    std::set<uniString::utf8> m_unmovable;
    // Why the priority folder was last refused, so that it is said once.
    std::string m_priorityRefusal;
    playlistFolders m_folders;
    // The lists writeList made, the only files deletePlaylist may remove.
    std::set<uniString::utf8> m_writtenLists;
    // The names registerPlaylist gave a path; the only ones it may replace,
    // and the ones whose files never run a "#!" line.
    std::set<uniString::utf8> m_ownNames;
    // Further names whose files never run a "#!" line: marked so in the
    // config, or priority lists taken from the DJ recordings folder.
    std::set<uniString::utf8> m_commandFree;
    nextEntryResult m_lastResult;
    std::uint64_t m_handedToCalculator = 0;
    calendarDeactivator* m_calendar = nullptr;

    Zelk_namespace::mutex m_loadLock;
    std::deque<playlistEntry> m_cache;
    bool m_cached = false;
    uniString::utf8 m_mainPath;

    event m_headStart{true};
};

// A playlist name as the API accepts it: letters, digits, "_" and "-" only
// (it becomes part of a file name).
bool validPlaylistName(const uniString::utf8& name);
