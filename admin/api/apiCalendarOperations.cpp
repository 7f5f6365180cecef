// addevent, abortevent, deleteevent and listevents: the calendar of the
// running cycle. Each reply is sent after the calendar has changed.
#include "admin/api/apiOperations.h"
#include "admin/api/apiReply.h"
#include "control/calendar/calendarManager.h"
#include "control/calendar/calendarText.h"
#include "runtime/text/stringUtil.h"

#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>

namespace
{

// An absent parameter and an empty one both come back as an empty string. Code that must tell them
// apart has to ask the map itself, as abortevent does for id.
std::string param(const apiParameters& parameters, const char* name)
{
    return getParam(parameters, name).toStdString();
}

// A value that is no time, duration or mask would otherwise be stored as
// something else (no duration, a wrapped mask, 25:61:61) without a word.
void checkValue(const apiParameters& parameters, const char* name, bool (*valid)(const std::string&),
                const char* form)
{
    const std::string value = param(parameters, name);
    // An absent or empty value passes, so each of these parameters stays optional; only a value
    // that was sent can be refused.
    if (!value.empty() && !valid(value))
    {
        throw std::runtime_error(std::string("The value for ") + name + " is refused: it must be " + form);
    }
}

// An event runs from its start date to its end date, both included: one
// whose start comes after its end would wait and then be removed, never
// having run.
void checkDateOrder(const std::string& startdate, const std::string& enddate)
{
    std::tm start{};
    std::tm end{};
    // The order is checked only when both dates parse; with one of them left out there is nothing
    // to compare. 2030/05/02 to 2030/05/01 is refused, while the same day on both sides passes as
    // a one-day event.
    if (parseYYYYMMDD(start, startdate) && parseYYYYMMDD(end, enddate) && compareDates(start, end) > 0)
    {
        throw std::runtime_error("The startdate " + startdate + " is after the enddate " + enddate +
                                 ": the event would never run");
    }
}

// Every check runs before the schedule is filled, and a failing one throws, so no event is made
// from a partly valid request. The form checks must stay ahead of checkDateOrder: that one passes
// over a date it cannot parse and would not report it.
calendarSchedule scheduleOf(const apiParameters& parameters)
{
    checkValue(parameters, "starttime", isTimeOfDayText, "a time of day from 00:00:00 to 23:59:59");
    checkValue(parameters, "timeoffset", isTimeOfDayText, "a time of day from 00:00:00 to 23:59:59");
    // The limit is the largest 32-bit signed count of seconds: 596523 * 3600 + 14 * 60 + 7 =
    // 2147483647. One second more would not fit.
    checkValue(parameters, "duration", isDurationText, "a length of time as HH:MM:SS, at most 596523:14:07");
    // 255 is the largest value of eight bits; 256 would need a ninth.
    checkValue(parameters, "repeat", isRepeatText, "a repeat mask from 0 to 255");
    checkValue(parameters, "startdate", isDateText, "a date as YYYY/MM/DD, from 1900/01/01 to 9999/12/31");
    checkValue(parameters, "enddate", isDateText, "a date as YYYY/MM/DD, from 1900/01/01 to 9999/12/31");
    checkDateOrder(param(parameters, "startdate"), param(parameters, "enddate"));
    calendarSchedule schedule;
    schedule.startdate = param(parameters, "startdate");
    schedule.enddate = param(parameters, "enddate");
    schedule.starttime = param(parameters, "starttime");
    schedule.duration = param(parameters, "duration");
    schedule.timeoffset = param(parameters, "timeoffset");
    schedule.repeat = param(parameters, "repeat");
    return schedule;
}

// Returns the id the calendar gave the new event. The type is tested first, so an unknown type is
// reported ahead of any bad value in the schedule, and the calendar is touched only in the return
// statements, after the checks here.
int addEvent(calendarManager& calendar, const apiParameters& parameters)
{
    const std::string type = param(parameters, "type");
    if (type != "playlist" && type != "dj" && type != "relay")
    {
        throw std::runtime_error("Event type " + type + " is not supported.");
    }
    const calendarSchedule schedule = scheduleOf(parameters);
    // addDJEvent takes no priority, so one sent along with a dj event is ignored and not checked.
    if (type != "dj")
    {
        // Stored as an int: a number that does not fit would be another one.
        checkValue(parameters, "priority", isPriorityText, "a whole number from -2147483648 to 2147483647");
    }
    const uniString::utf8 name = getParam(parameters, "name");
    if (type == "playlist")
    {
        return calendar.addPlaylistEvent(schedule, param(parameters, "loopatend"),
                                         param(parameters, "shuffle"), param(parameters, "priority"), name);
    }
    if (type == "dj")
    {
        return calendar.addDJEvent(schedule, param(parameters, "archive"), name);
    }
    // Only relay is left here, because the test at the top refused every other type. A type added
    // there needs its own branch above, or it would be stored as a relay. A relay is described by
    // its url; the name parameter is not used for it.
    return calendar.addRelayEvent(schedule, param(parameters, "url"), param(parameters, "priority"));
}

// The common frame with the running calendar handed to the work; a missing
// calendar is the work's error.
template <class Work>
bool calendarOperation(const char* name, apiParameters& parameters, httpServer_RequestEntry& request,
                       Work work)
{
    // The calendar is looked up inside the work, not before it, so that an exception from
    // require() arises where framedOperation runs the work. The lambda holds references to this
    // call's arguments and must not outlive the call.
    return framedOperation(name, parameters, request, [&] { return work(theCalendarManager.require()); });
}

} // namespace

bool API_addevent(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource&)
{
    // The event is added while the reply's data is being built, because its id is part of that
    // data: event 7 gives an id element holding 7.
    return calendarOperation("addevent", parameters, request,
                             [&](calendarManager& calendar)
                             { return "<data><id>" + tos(addEvent(calendar, parameters)) + "</id></data>"; });
}

bool API_abortevent(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource&)
{
    return calendarOperation("abortevent", parameters, request,
                             [&](calendarManager& calendar)
                             {
                                 // Leaving id out means all events. The map is asked directly
                                 // because param() would return the same empty string for an id
                                 // that is absent and one sent empty; the latter takes the other
                                 // branch, where atoi turns it into 0.
                                 if (parameters.find("id") == parameters.end())
                                 {
                                     calendar.deactivateAll();
                                 }
                                 else
                                 {
                                     calendar.abortByID(std::atoi(param(parameters, "id").c_str()));
                                 }
                                 return std::string();
                             });
}

bool API_deleteevent(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource&)
{
    return calendarOperation("deleteevent", parameters, request,
                             [&](calendarManager& calendar)
                             {
                                 // There is no form for all events here as in abortevent: a
                                 // request without id reaches removeEvent as 0.
                                 calendar.removeEvent(std::atoi(param(parameters, "id").c_str()));
                                 return std::string();
                             });
}

bool API_listevents(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource&)
{
    // The calendar's list is already XML and goes in unescaped, so eventListXML has to escape the
    // event texts itself.
    return calendarOperation(
        "listevents", parameters, request,
        [&](calendarManager& calendar)
        { return "<data><eventlist>\n" + calendar.eventListXML().toStdString() + "</eventlist></data>\n"; });
}
