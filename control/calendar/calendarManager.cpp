// The events by id: adding, removing, stopping and listing them.
#include "control/calendar/calendarManager.h"

#include "control/calendar/calendarEntry_dj.h"
#include "control/calendar/calendarEntry_playlist.h"
#include "control/calendar/calendarEntry_relay.h"
#include "runtime/logging/processLogger.h"
#include "sources/relay/relayEntry.h"
#include "runtime/text/stringUtil.h"

#include <exception>
#include <stdexcept>
#include <vector>

processWide<calendarManager> theCalendarManager("the calendar manager");

namespace
{

void info(const uniString::utf8& text)
{
    processLog(makeInfoMessage("[CALENDARMGR] " + text));
}

void error(const uniString::utf8& text)
{
    processLog(makeErrorMessage("[CALENDARMGR] " + text));
}

std::string orDefault(const std::string& text, const char* fallback)
{
    return text.empty() ? std::string(fallback) : text;
}

// Works on its own copy, so the caller's schedule keeps its empty texts.
calendarSchedule withDefaults(calendarSchedule schedule)
{
    schedule.repeat = orDefault(schedule.repeat, "0");
    return schedule;
}

// Names and URLs are written into the calendar file as they are; a control
// byte there would make the file unreadable at the next start.
void checkText(const uniString::utf8& text)
{
    for (unsigned char c : text)
    {
        // The loop variable is unsigned so that UTF-8 bytes from 0x80 up pass; as negative chars
        // they would compare below 0x20 and be refused. A tab (0x09) or a line feed (0x0a) throws.
        if (c < 0x20 || c == 0x7f)
        {
            throw std::runtime_error("Event names and urls cannot hold control characters");
        }
    }
}

// A time-periodic event runs once per period; without a positive period it
// would have no next run.
void checkPeriod(const calendarEntry& entry)
{
    // With repeat 128 the start time is a length, so 00:00:00 is refused. With repeat 127, each
    // weekday, it simply means midnight and passes.
    if ((entry.repeat() & calendarEntry::timePeriodic) != 0 && entry.periodSeconds() <= 0)
    {
        throw std::runtime_error("A time periodic event needs a period (starttime) above 00:00:00");
    }
}

} // namespace

calendarManager::calendarManager(clock now)
    : m_clock(now ? std::move(now) : [] { return std::time(nullptr); })
{
}

// Calls no target, so the parts may already be gone; events that must be stopped need
// deactivateAll before this.
calendarManager::~calendarManager()
{
    clear();
}

// Events get the targets at each call and keep none, so a running event is stopped through the set
// given here last.
void calendarManager::setTargets(const calendarTargets& targets)
{
    stackLock lock(m_lock);
    m_targets = targets;
}

// Called only after store has succeeded. The add functions build the entry with m_nextId first, so
// one that throws uses up no number.
int calendarManager::takeId()
{
    return m_nextId++;
}

// Checks the period before anything is changed, so a refused event leaves neither map entry nor
// known id. The id and the dump are taken before the entry is moved away. The id becomes known
// last, when deactivateByID may accept it.
int calendarManager::store(std::unique_ptr<calendarEntry> entry, const char* kindText)
{
    checkPeriod(*entry);
    const int id = entry->id();
    info(uniString::utf8(kindText) + entry->dump());
    m_entries.emplace(id, std::move(entry));
    std::lock_guard<std::mutex> guard(m_deferredLock);
    m_knownIds.insert(id);
    return id;
}

// Only takes the lock. The Locked forms expect m_lock to be held already, which lets loadEvents
// use them while load holds it.
int calendarManager::addRelayEvent(const calendarSchedule& schedule, const std::string& url,
                                   const std::string& priority)
{
    stackLock lock(m_lock);
    return addRelayEventLocked(schedule, url, priority);
}

int calendarManager::addRelayEventLocked(const calendarSchedule& schedule, const std::string& url,
                                         const std::string& priority)
{
    if (url.empty())
    {
        throw std::runtime_error("Relay url cannot be empty");
    }
    checkText(url);
    // An empty priority becomes 1, but text that is no number becomes 0 and goes to the check
    // below as such.
    const int level = std::atoi(orDefault(priority, "1").c_str());
    // Refused here, where it is given, rather than failing at every start
    // of the event.
    static_cast<void>(checkedRelayEntry(url, level));
    auto entry =
        std::make_unique<calendarEntry_relay>(m_nextId, withDefaults(schedule), m_clock(), url, level);
    const int id = store(std::move(entry), "Adding relay event:");
    takeId();
    return id;
}

int calendarManager::addDJEvent(const calendarSchedule& schedule, const std::string& archive,
                                const uniString::utf8& djName)
{
    stackLock lock(m_lock);
    return addDJEventLocked(schedule, archive, djName);
}

int calendarManager::addDJEventLocked(const calendarSchedule& schedule, const std::string& archive,
                                      const uniString::utf8& djName)
{
    if (djName.empty())
    {
        throw std::runtime_error("DJ name cannot be empty");
    }
    checkText(djName);
    // "inherit" is neither "1" nor "0", so the event follows the djcapture option.
    auto entry = std::make_unique<calendarEntry_dj>(m_nextId, withDefaults(schedule), m_clock(),
                                                    orDefault(archive, "inherit"), djName);
    const int id = store(std::move(entry), "Adding DJ event:");
    takeId();
    return id;
}

int calendarManager::addPlaylistEvent(const calendarSchedule& schedule, const std::string& loopatend,
                                      const std::string& shuffle, const std::string& priority,
                                      const uniString::utf8& playlistName)
{
    stackLock lock(m_lock);
    return addPlaylistEventLocked(schedule, loopatend, shuffle, priority, playlistName);
}

int calendarManager::addPlaylistEventLocked(const calendarSchedule& schedule, const std::string& loopatend,
                                            const std::string& shuffle, const std::string& priority,
                                            const uniString::utf8& playlistName)
{
    if (playlistName.empty())
    {
        throw std::runtime_error("Playlist name cannot be empty");
    }
    checkText(playlistName);
    calendarSchedule filled = withDefaults(schedule);
    // Only playlist events get an empty time offset filled in; for the other kinds it stays empty.
    filled.timeoffset = orDefault(filled.timeoffset, "00:00:00");
    auto entry = std::make_unique<calendarEntry_playlist>(
        m_nextId, filled, m_clock(), orDefault(loopatend, "0"), orDefault(shuffle, "inherit"),
        orDefault(priority, "1"), playlistName);
    const int id = store(std::move(entry), "Adding playlist event:");
    takeId();
    return id;
}

void calendarManager::stopIfActive(calendarEntry& entry)
{
    // An event that is not running has nothing to undo: stopping it again
    // would disable a DJ account or drop a relay the event never started.
    if (entry.isActive())
    {
        entry.deactivate(m_targets);
    }
}

// The id is copied first because erasing invalidates the iterator. m_entries and m_knownIds must
// change together, or deactivateByID would accept ids that are gone.
void calendarManager::eraseEntry(entryMap::iterator entry)
{
    const int id = entry->first;
    m_entries.erase(entry);
    std::lock_guard<std::mutex> guard(m_deferredLock);
    m_knownIds.erase(id);
}

void calendarManager::removeEvent(int id)
{
    stackLock lock(m_lock);
    removeEventLocked(id);
}

void calendarManager::removeEventLocked(int id)
{
    if (id <= 0)
    {
        throw std::runtime_error("id value is out of range");
    }
    const auto found = m_entries.find(id);
    if (found == m_entries.end())
    {
        throw std::runtime_error("id not found");
    }
    // Stopped while the entry still exists: it holds the name, URL or id needed to undo its start.
    stopIfActive(*found->second);
    info("Removing event " + found->second->dump());
    eraseEntry(found);
}

void calendarManager::removeDJEvents(const uniString::utf8& djName)
{
    stackLock lock(m_lock);
    // The ids are collected first, since removing an event inside the loop would invalidate the
    // iterator it stands on.
    std::vector<int> ids;
    for (const auto& [id, entry] : m_entries)
    {
        // Gives null for relay and playlist events, which are passed over.
        const auto* dj = dynamic_cast<const calendarEntry_dj*>(entry.get());
        if (dj != nullptr && dj->djName() == djName)
        {
            ids.push_back(id);
        }
    }
    for (int id : ids)
    {
        // A failure is logged for its own event, and the remaining ones are still removed.
        try
        {
            removeEventLocked(id);
        }
        catch (const std::exception& e)
        {
            error(e.what());
        }
    }
}

void calendarManager::abortByID(int id)
{
    stackLock lock(m_lock);
    if (id < 1)
    {
        throw std::runtime_error("id value is out of range");
    }
    const auto found = m_entries.find(id);
    if (found == m_entries.end())
    {
        throw std::runtime_error("id not found");
    }
    // The event stays in the calendar, unlike with removeEvent; aborting one that is not running
    // changes nothing and is no error.
    stopIfActive(*found->second);
}

void calendarManager::deactivateAll()
{
    stackLock lock(m_lock);
    for (auto& [id, entry] : m_entries)
    {
        stopIfActive(*entry);
    }
}

// Checks m_knownIds rather than m_entries, which only m_lock guards; taking that here could
// deadlock with an event that is calling the playlist manager. Ids of 0 or below are ignored
// without a log line.
void calendarManager::deactivateByID(int id)
{
    if (id <= 0)
    {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(m_deferredLock);
        if (m_knownIds.count(id) != 0)
        {
            m_deferredDeactivations.push_back(id);
            return;
        }
    }
    // Logged after the inner block has released m_deferredLock, so that lock is not held during
    // logging.
    error("deactivateByID id " + tos(id) + " not found");
}

// Joins the event elements without a root element or XML header; an empty calendar gives an empty
// text.
uniString::utf8 calendarManager::eventListXML()
{
    stackLock lock(m_lock);
    uniString::utf8 text;
    for (const auto& [id, entry] : m_entries)
    {
        text += entry->toXML(false);
    }
    return text;
}

// Returns a copy, so the caller can read it without the lock, though events may have changed
// since.
std::map<int, bool> calendarManager::eventStates()
{
    stackLock lock(m_lock);
    std::map<int, bool> states;
    for (const auto& [id, entry] : m_entries)
    {
        states[id] = entry->isActive();
    }
    return states;
}

// Takes no m_lock itself; load calls it with the lock held. m_nextId is not reset: after events 1
// to 3 are cleared, the next ones get 4 to 6, so a deactivation still recorded for 2 cannot hit a
// new event.
void calendarManager::clear()
{
    m_entries.clear();
    std::lock_guard<std::mutex> guard(m_deferredLock);
    m_knownIds.clear();
}
