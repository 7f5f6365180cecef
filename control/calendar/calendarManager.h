#pragma once
// The cycle's calendar: owns the events by id, adds, removes, aborts and
// lists them, loads and saves the calendar file, and once per control-loop
// pass starts, stops and removes events by their schedule.
//
// Threading: the main thread runs every operation but deactivateByID, which
// the decoder thread calls with the playlist manager's registry lock held.
// m_lock guards the events and is held while events call the playlist
// manager, the DJ manager and the relay. deactivateByID never takes m_lock:
// it records the id under m_deferredLock, a leaf lock held only for a few
// instructions, so the calendar and the playlist manager never wait on each
// other.

#include "control/playlists/calendarDeactivator.h"
#include "control/calendar/calendarEntry.h"
#include "runtime/files/linkTrust.h"
#include "runtime/sync/mutex.h"
#include "runtime/text/uniString.h"
#include "sources/interfaces/processWidePointer.h"

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class calendarManager : public calendarDeactivator
{
public:
    using clock = std::function<std::time_t()>;

    // The clock defaults to the wall clock; tests give their own.
    explicit calendarManager(clock now = nullptr);
    calendarManager(const calendarManager&) = delete;
    calendarManager& operator=(const calendarManager&) = delete;
    // Deletes the events without deactivating them.
    ~calendarManager() override;

    // The parts the events act on; a null part is missing from this build.
    void setTargets(const calendarTargets& targets);

    // Empty texts take their defaults. Each returns the new id and throws
    // std::runtime_error (taking no id) for an empty URL or name, or for a
    // time-periodic event whose period (start time) is not above 0.
    int addRelayEvent(const calendarSchedule& schedule, const std::string& url, const std::string& priority);
    int addDJEvent(const calendarSchedule& schedule, const std::string& archive,
                   const uniString::utf8& djName);
    int addPlaylistEvent(const calendarSchedule& schedule, const std::string& loopatend,
                         const std::string& shuffle, const std::string& priority,
                         const uniString::utf8& playlistName);

    // Throw "id value is out of range" or "id not found"; a running event is
    // stopped first.
    void removeEvent(int id);
    void abortByID(int id);
    // Every DJ event of that name; never throws.
    void removeDJEvents(const uniString::utf8& djName);
    // Stops every running event.
    void deactivateAll();
    // Records the id; the next time slice stops the event.
    void deactivateByID(int id) override;

    // Every event's listing form, in id order.
    uniString::utf8 eventListXML();
    // One pass of the schedule; never throws.
    void timeSlice();

    // False when the file could not be read in full; the events read before
    // the failure stay, and save then leaves that file alone.
    bool load(const uniString::utf8& path);
    // Replaces the file atomically, through no link but those links trusts;
    // answers the file written, empty on a failure (which is logged, never
    // thrown).
    std::string save(const uniString::utf8& path, const linkTrust& links);

    // The ids in the calendar and whether each runs, for status checks.
    std::map<int, bool> eventStates();

private:
    using entryMap = std::map<int, std::unique_ptr<calendarEntry>>;

    int store(std::unique_ptr<calendarEntry> entry, const char* kindText);
    int takeId();
    int addRelayEventLocked(const calendarSchedule& schedule, const std::string& url,
                            const std::string& priority);
    int addDJEventLocked(const calendarSchedule& schedule, const std::string& archive,
                         const uniString::utf8& djName);
    int addPlaylistEventLocked(const calendarSchedule& schedule, const std::string& loopatend,
                               const std::string& shuffle, const std::string& priority,
                               const uniString::utf8& playlistName);
    void removeEventLocked(int id);
    void stopIfActive(calendarEntry& entry);
    void eraseEntry(entryMap::iterator entry);
    bool checkEntry(calendarEntry& entry, const std::tm& nowTm, std::time_t now);
    bool activationCheck(calendarEntry& entry, const std::tm& nowTm, std::time_t now);
    // Activates the entry unless the last failed try was under a second
    // ago; a run of failures is logged at its first try and at its end.
    void tryActivation(calendarEntry& entry, const std::tm& nowTm, std::time_t now, std::time_t start);
    void runDeferredDeactivations();
    void clear();
    void loadEvents(const std::string& document);

    Zelk_namespace::mutex m_lock;
    entryMap m_entries;
    int m_nextId = 1;
    calendarTargets m_targets;
    clock m_clock;
    // A file that exists but could not be read in full: never written over.
    std::string m_unsavablePath;

    std::mutex m_deferredLock;
    std::vector<int> m_deferredDeactivations;
    // The ids in m_entries, for deactivateByID's check without m_lock.
    std::set<int> m_knownIds;
};

extern processWide<calendarManager> theCalendarManager;
