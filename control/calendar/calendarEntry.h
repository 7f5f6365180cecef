#pragma once
// One scheduled event: when it runs (start and end date, start time,
// duration, time offset, repeat mask) and, in the kinds, what it does while
// it runs. The calendar manager owns the events and decides when each starts
// and stops; an event only carries out activate and deactivate.
// Threading: used only under the calendar manager's lock.

#include "control/calendar/calendarPlaylistTarget.h"
#include "control/calendar/djControl.h"
#include "control/calendar/relayControl.h"
#include "runtime/sync/retryBackoff.h"
#include "runtime/text/uniString.h"

#include <ctime>
#include <string>

// The parts an event acts on; a null pointer is a part this build lacks.
struct calendarTargets
{
    relayControl* relay = nullptr;
    djControl* dj = nullptr;
    calendarPlaylistTarget* playlists = nullptr;
    // A retry of an activation that already failed: its reason was logged
    // then, so the kinds and their parts log nothing for another failure.
    bool quiet = false;
};

// The texts of one event's schedule, as the file and the API carry them.
struct calendarSchedule
{
    std::string startdate;
    std::string enddate;
    std::string starttime;
    std::string duration;
    std::string timeoffset;
    std::string repeat;
};

class calendarEntry
{
public:
    // Repeat mask bits: 1 << weekday (0 Sunday) and the time-periodic bit.
    static constexpr int timePeriodic = 128;

    // `now` stands for the construction time a time-periodic event counts
    // its first period from. Throws std::runtime_error for a start time,
    // duration or time offset whose seconds do not fit an int.
    calendarEntry(int id, const calendarSchedule& schedule, std::time_t now);
    calendarEntry(const calendarEntry&) = delete;
    calendarEntry& operator=(const calendarEntry&) = delete;
    virtual ~calendarEntry() = default;

    // forFile false adds the active flag and the id (the API listing).
    virtual uniString::utf8 toXML(bool forFile) const = 0;
    virtual uniString::utf8 dump() const = 0;
    // Starts the event's action; false when it did not start (the event
    // stays inactive).
    virtual bool activate(const std::tm& nowTm, std::time_t now, std::time_t scheduledStart,
                          const calendarTargets& targets) = 0;
    virtual void deactivate(const calendarTargets& targets) = 0;

    bool isActive() const { return m_active; }
    int id() const { return m_id; }
    int repeat() const { return m_repeat; }
    int runCount() const { return m_runCount; }
    int duration() const { return m_duration; }
    bool hasStartDate() const { return m_hasStartDate; }
    bool hasEndDate() const { return m_hasEndDate; }
    bool hasDuration() const { return m_hasDuration; }
    const std::tm& startDate() const { return m_startDate; }
    const std::tm& endDate() const { return m_endDate; }
    const std::tm& timeOffset() const { return m_timeOffset; }
    const std::tm& lastRunDate() const { return m_lastRunDate; }
    std::time_t activationTime() const { return m_activationTime; }
    // The start time read as a length of time, in seconds.
    int periodSeconds() const { return m_periodSeconds; }
    // The pause between failed activations (about a second, as long as the
    // failures last); the manager keeps it.
    retryBackoff& activationRetries() { return m_activationRetries; }

protected:
    // The common steps once the kind's action started or stopped.
    void markActivated(const std::tm& nowTm, std::time_t now, std::time_t scheduledStart);
    void markDeactivated() { m_active = false; }
    // The "<calendar .../>" element and "</event>\n".
    std::string baseXML(bool forFile) const;
    std::string baseDump() const;
    // Logs, once per event, that the part it needs is not in this build.
    void reportMissingTarget(const char* part);

private:
    std::tm m_startDate{};
    std::tm m_endDate{};
    int m_duration = 0;
    int m_periodSeconds = 0;
    std::tm m_timeOffset{};
    bool m_hasStartDate = false;
    bool m_hasEndDate = false;
    bool m_hasDuration = false;
    bool m_hasTimeOffset = false;
    int m_repeat = 0;
    int m_id = 0;
    int m_runCount = 0;
    std::time_t m_lastRunTime = 0;
    std::tm m_lastRunDate{};
    std::time_t m_activationTime = 0;
    bool m_active = false;
    bool m_reportedMissing = false;
    // An event has its slot to keep: a pause that grew would start it up to
    // a minute late once its part is back.
    retryBackoff m_activationRetries{1};
};
