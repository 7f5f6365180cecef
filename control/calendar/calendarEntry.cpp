/*
 * Turns an event's schedule texts into times, lengths and flags once, at construction, and writes
 * them back as the closing half of the event's XML. The event kinds carry out their own action
 * first and call markActivated afterwards, so the run count and last run change only for starts
 * that succeeded. A length too large for an int makes the constructor throw, so no such event ever
 * exists.
 */
#include "control/calendar/calendarEntry.h"

#include "control/calendar/calendarText.h"
#include "runtime/logging/processLogger.h"
#include "runtime/text/stringUtil.h"

#include <climits>
#include <cstdlib>
#include <stdexcept>

namespace
{

// The time's seconds; a time whose hours, minutes and seconds add up past
// what an int holds is refused rather than wrapped into another length.
int checkedSeconds(const std::tm& time, const char* what, const std::string& text)
{
    // Widened before multiplying, so the sum itself cannot overflow: 596523 h 14 min 7 s is
    // exactly 2147483647 and passes, one second more throws.
    const long long seconds = static_cast<long long>(time.tm_hour) * 3600 +
                              static_cast<long long>(time.tm_min) * 60 + time.tm_sec;
    if (seconds > INT_MAX || seconds < INT_MIN)
    {
        throw std::runtime_error(std::string("The ") + what + " " + text + " is out of range");
    }
    return static_cast<int>(seconds);
}

} // namespace

calendarEntry::calendarEntry(int id, const calendarSchedule& schedule, std::time_t now) : m_id(id)
{
    m_hasTimeOffset = parseHHMMSS(m_timeOffset, schedule.timeoffset);
    // Called only for its range check; the offset stays a tm and the seconds are dropped.
    checkedSeconds(m_timeOffset, "timeoffset", schedule.timeoffset);
    m_hasStartDate = parseYYYYMMDD(m_startDate, schedule.startdate);
    m_hasEndDate = parseYYYYMMDD(m_endDate, schedule.enddate);
    // The start date and time of day share m_startDate, and baseXML writes both attributes from
    // it.
    parseHHMMSS(m_startDate, schedule.starttime);
    m_periodSeconds = checkedSeconds(m_startDate, "starttime", schedule.starttime);
    std::tm length{};
    m_hasDuration = parseHHMMSS(length, schedule.duration);
    m_duration = m_hasDuration ? checkedSeconds(length, "duration", schedule.duration) : 0;
    // atoi gives 0 for text that is no number, which means no repeat; 130 is 128 + 2,
    // time-periodic plus the Monday bit.
    m_repeat = std::atoi(schedule.repeat.c_str());
    if ((m_repeat & timePeriodic) != 0)
    {
        localtime_r(&now, &m_lastRunDate);
    }
}

// Keeps two times apart: the activation time is the scheduled start, the last run is the actual
// one. An event due at 12:00:00 but started at 12:00:03 stores the first in m_activationTime and
// the second in m_lastRunTime.
void calendarEntry::markActivated(const std::tm& nowTm, std::time_t now, std::time_t scheduledStart)
{
    m_active = true;
    m_activationTime = scheduledStart;
    m_lastRunTime = now;
    m_lastRunDate = nowTm;
    ++m_runCount;
}

// Closes the event element that the kind's toXML opened, so it has to come last there.
std::string calendarEntry::baseXML(bool forFile) const
{
    std::string text;
    if (!forFile)
    {
        text += std::string("<active>") + (m_active ? "1" : "0") + "</active>\n";
        text += "<id>" + tos(m_id) + "</id>\n";
    }
    text += "<calendar  starttime=\"" + tmToHHMMSS(m_startDate) + "\"";
    if (m_hasStartDate)
    {
        text += " startdate=\"" + tmToYYYYMMDD(m_startDate) + "\"";
    }
    if (m_hasEndDate)
    {
        text += " enddate=\"" + tmToYYYYMMDD(m_endDate) + "\"";
    }
    if (m_hasDuration)
    {
        text += " duration=\"" + secondsToHHMMSS(m_duration) + "\"";
    }
    if (m_hasTimeOffset)
    {
        text += " timeoffset=\"" + tmToHHMMSS(m_timeOffset) + "\"";
    }
    if (m_repeat != 0)
    {
        text += " repeat=\"" + tos(m_repeat) + "\"";
    }
    return text + " />\n</event>\n";
}

std::string calendarEntry::baseDump() const
{
    const auto flag = [](bool value) { return value ? "1" : "0"; };
    return " m_id=" + tos(m_id) + " m_startDate=" + dumpTm(m_startDate) + " m_endDate=" + dumpTm(m_endDate) +
           " m_duration=" + tos(m_duration) + " m_timeOffset=" + dumpTm(m_timeOffset) +
           " m_hasStartDate=" + flag(m_hasStartDate) + " m_hasEndDate=" + flag(m_hasEndDate) +
           " m_hasDuration=" + flag(m_hasDuration) + " m_hasTimeOffset=" + flag(m_hasTimeOffset) +
           " m_repeat=" + tos(m_repeat);
}

// The flag is never reset, so repeated activation tries add no further warnings, whatever
// targets.quiet says.
void calendarEntry::reportMissingTarget(const char* part)
{
    if (m_reportedMissing)
    {
        return;
    }
    m_reportedMissing = true;
    processLog(makeWarningMessage("[CALENDARMGR] id=" + tos(m_id) + " not started: " + part +
                                  " is not part of this build; the event stays in the calendar"));
}
