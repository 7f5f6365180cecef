// The schedule: once per control-loop pass, every event is started,
// stopped or removed by its dates, start time, duration and repeat mask.
#include "control/calendar/calendarManager.h"

#include "config/access/config.h"
#include "control/calendar/calendarText.h"
#include "runtime/logging/processLogger.h"
#include "runtime/text/stringUtil.h"

#include <exception>
#include <stdexcept>
#include <vector>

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

bool debugOn()
{
    return gConfig.calendardebug();
}

void debugId(int id, const std::string& text)
{
    // Tested first, so with debugging off neither the id nor the line is put together. The text
    // brings its own leading blank or punctuation after the id.
    if (debugOn())
    {
        processLog(makeDebugMessage("[CALENDARMGR] id=" + tos(id) + text));
    }
}

// The day's fields of nowTm with the hour, minute and second of `time`.
std::time_t todayAt(const std::tm& nowTm, const std::tm& time)
{
    std::tm moment = nowTm;
    moment.tm_hour = time.tm_hour;
    moment.tm_min = time.tm_min;
    moment.tm_sec = time.tm_sec;
    return std::mktime(&moment);
}

// The window includes its start and excludes its end: start 1000 with duration 60 holds from 1000
// to 1059, and 1060 is outside. Without a duration it never closes.
bool inWindow(const calendarEntry& entry, std::time_t start, std::time_t now)
{
    if (now < start)
    {
        return false;
    }
    return !entry.hasDuration() || now < start + entry.duration();
}

bool dayMatches(int repeat, const std::tm& nowTm)
{
    // tm_wday counts from Sunday as 0, so Sunday is bit value 1, Monday 2 and Saturday 64. A mask
    // of 10 (2 + 8) matches Monday and Wednesday.
    return (repeat & (1 << nowTm.tm_wday)) != 0;
}

} // namespace

void calendarManager::runDeferredDeactivations()
{
    std::vector<int> ids;
    {
        // The swap empties the shared list in one step, so the deferred lock is not held while
        // events are stopped. An id queued after it waits for the next pass.
        std::lock_guard<std::mutex> guard(m_deferredLock);
        ids.swap(m_deferredDeactivations);
    }
    for (int id : ids)
    {
        const auto found = m_entries.find(id);
        if (found == m_entries.end())
        {
            error("timeSlice id " + tos(id) + " not found");
            continue;
        }
        debugId(id, " Deactivating. deferred deactivate from playlistmgr.");
        stopIfActive(*found->second);
    }
}

void calendarManager::timeSlice()
{
    stackLock lock(m_lock);
    try
    {
        if (debugOn())
        {
            processLog(makeDebugMessage("[CALENDARMGR] timeSlice"));
        }
        const std::time_t now = m_clock();
        std::tm nowTm{};
        localtime_r(&now, &nowTm);
        // Runs before the entries are checked, so an event stopped here already counts as inactive
        // below and can be removed in this same pass.
        runDeferredDeactivations();
        // Ids are collected first and erased afterwards, because erasing an entry inside the
        // range-for would invalidate the iterator the loop stands on.
        std::vector<int> finished;
        for (auto& [id, entry] : m_entries)
        {
            if (!checkEntry(*entry, nowTm, now))
            {
                finished.push_back(id);
            }
        }
        for (int id : finished)
        {
            const auto found = m_entries.find(id);
            if (found == m_entries.end())
            {
                // Leaves the removal loop for the handler below; ids not yet erased stay in
                // m_entries and are judged again on the next pass.
                throw std::runtime_error("Internal error. Could not find entry " + tos(id) +
                                         " in calendar list");
            }
            info("Removing event " + found->second->dump());
            eraseEntry(found);
        }
    }
    catch (const std::exception& e)
    {
        error(uniString::utf8("timeSlice ") + e.what());
    }
    catch (...)
    {
        error("timeSlice Unknown exception");
    }
}

// Answers whether the event stays in the list; on false, timeSlice removes it. An active event is
// first tested for its end, and one that is or becomes inactive goes on to the activation and
// removal checks in the same call. An exception is logged and also answers false.
bool calendarManager::checkEntry(calendarEntry& entry, const std::tm& nowTm, std::time_t now)
{
    const int id = entry.id();
    try
    {
        if (entry.isActive())
        {
            debugId(id, " is active. running deactivation check");
            if (entry.hasDuration())
            {
                // The comparison is strict: activated at 1000 with duration 60, the event still
                // runs at 1060 and is stopped from 1061 on. An event with a duration is ended by
                // that alone; its end date is not looked at while it is active.
                if (entry.activationTime() + entry.duration() < now)
                {
                    debugId(id, " Deactivating. duration exceeded");
                    entry.deactivate(m_targets);
                }
            }
            else if (entry.hasEndDate() && compareDates(nowTm, entry.endDate()) > 0)
            {
                debugId(id, " Deactivating. end date exceeded");
                entry.deactivate(m_targets);
            }
            if (entry.isActive())
            {
                return true;
            }
        }
        bool keep = true;
        // A non-repeating event that has already run must not reach the activation check, or it
        // could start again while its window is still open.
        if (!(entry.repeat() == 0 && entry.runCount() != 0))
        {
            keep = activationCheck(entry, nowTm, now);
            // An event that has just started returns here, before the removal tests, which would
            // otherwise drop a non-repeating event as soon as its run is counted.
            if (entry.isActive())
            {
                return keep;
            }
        }
        debugId(id, " is not active. Checking for removal");
        // Whole days are compared, so an event ending 2011/07/09 stays through the 9th and is
        // removed from the 10th.
        if (entry.hasEndDate() && compareDates(nowTm, entry.endDate()) > 0)
        {
            debugId(id, " end date passed. removing");
            keep = false;
        }
        if (entry.repeat() != 0 || entry.runCount() == 0)
        {
            return keep;
        }
        debugId(id, " non-repating event concluded. removing");
        return false;
    }
    catch (const std::exception& e)
    {
        error(e.what());
        return false;
    }
}

// Each return answers true, whether or not the event started; removal is decided by checkEntry.
// Failed date conversions are thrown and caught there.
bool calendarManager::activationCheck(calendarEntry& entry, const std::tm& nowTm, std::time_t now)
{
    const int id = entry.id();
    debugId(id, " is not active. running activation check.");
    if (entry.hasStartDate() && compareDates(entry.startDate(), nowTm) > 0)
    {
        return true;
    }
    debugId(id, " start date range is ok");
    if (entry.hasEndDate() && compareDates(nowTm, entry.endDate()) > 0)
    {
        return true;
    }
    debugId(id, " end date range is ok");
    const int repeat = entry.repeat();
    // An activation that fails keeps its event either way: the part it
    // needs (an account, a playlist, the relay) may be there at the next
    // slice, and the operator's schedule is not lost over it.
    if ((repeat & calendarEntry::timePeriodic) != 0)
    {
        debugId(id, " is a time periodic event");
        // The periodic bit alone means every day; once other bits are set with it, today's weekday
        // bit must be among them.
        if (repeat != calendarEntry::timePeriodic && !dayMatches(repeat, nowTm))
        {
            return true;
        }
        debugId(id, " time periodic event day of week matches");
        const long period = entry.periodSeconds();
        // Also guards the division by period below.
        if (period <= 0)
        {
            return true;
        }
        std::time_t next = todayAt(nowTm, entry.timeOffset());
        if (next < 0)
        {
            throw std::runtime_error("Fatal date/time conversion error (next). id=" + tos(id));
        }
        // mktime may rewrite the fields it is given, so it works on a copy.
        std::tm lastTm = entry.lastRunDate();
        const std::time_t last = std::mktime(&lastTm);
        if (last < 0)
        {
            throw std::runtime_error("Fatal date/time conversion error (last). id=" + tos(id));
        }
        if (next <= last)
        {
            // Moves to the first multiple of the period, counted from today's offset, that lies
            // strictly after the last run. With offset 00:00, period 3600 and a last run at 02:30,
            // 9000 / 3600 is 2, plus 1 gives 03:00. A last run at exactly 02:00 also gives 03:00,
            // so the same slot is not started twice.
            next += ((last - next) / period + 1) * period;
        }
        if (next > now)
        {
            return true;
        }
        debugId(id, " time periodic event activating.");
        tryActivation(entry, nowTm, now, next);
        return true;
    }
    if (repeat != 0)
    {
        debugId(id, " is a repeating event");
        if (!dayMatches(repeat, nowTm))
        {
            return true;
        }
        debugId(id, " repeating event day of week matches");
        // Limits a weekday event to one run per calendar day, even if its window is still open
        // after it stopped.
        if (compareDates(entry.lastRunDate(), nowTm) == 0)
        {
            return true;
        }
        debugId(id, " repeating event not yet run today");
        // Only the time of day is taken from the start date; the day is today's. Starting at 10:00
        // with a duration of one hour, the event may still start at 10:59 but not at 11:00, when
        // it waits for its next matching day.
        const std::time_t start = todayAt(nowTm, entry.startDate());
        if (start < 0)
        {
            throw std::runtime_error("Fatal date/time conversion error. id=" + tos(id));
        }
        if (!inWindow(entry, start, now))
        {
            return true;
        }
        debugId(id, " repeating event activating.");
        tryActivation(entry, nowTm, now, start);
        return true;
    }
    debugId(id, " is a non-repeating event");
    // Later start dates have already returned above, so a difference here means the date has
    // passed, and the event is not started late.
    if (entry.hasStartDate() && compareDates(entry.startDate(), nowTm) != 0)
    {
        return true;
    }
    debugId(id, " start date is today");
    debugId(id, " has not yet run");
    std::time_t start = 0;
    if (entry.hasStartDate())
    {
        std::tm startTm = entry.startDate();
        start = std::mktime(&startTm);
    }
    else
    {
        // With no start date, the stored time of day is applied to today.
        start = todayAt(nowTm, entry.startDate());
    }
    if (start < 0)
    {
        throw std::runtime_error("Fatal date/time conversion error");
    }
    if (!inWindow(entry, start, now))
    {
        return true;
    }
    debugId(id, " non-repeating event activating.");
    tryActivation(entry, nowTm, now, start);
    return true;
}

// Makes one attempt if the event's backoff says it is due, then reports the outcome back to it.
// The backoff belongs to the entry, so one failing event does not delay the others.
void calendarManager::tryActivation(calendarEntry& entry, const std::tm& nowTm, std::time_t now,
                                    std::time_t start)
{
    retryBackoff& retries = entry.activationRetries();
    if (!retries.due(now))
    {
        debugId(entry.id(), " failed to start; next try in " + tos(retries.nextTry() - now) + " s");
        return;
    }
    // A copy, so that the quiet flag set for this event's repeated tries does not carry over to
    // other events through m_targets.
    calendarTargets targets = m_targets;
    targets.quiet = retries.failing();
    if (entry.activate(nowTm, now, start, targets))
    {
        if (retries.failures() > 0)
        {
            info("id=" + tos(entry.id()) + " started after " + tos(retries.failures()) + " failed tries");
        }
        retries.succeeded();
        return;
    }
    // The answer of failed() decides whether this failure is worth a warning, which keeps repeated
    // tries from filling the log.
    if (retries.failed(now))
    {
        processLog(makeWarningMessage("[CALENDARMGR] id=" + tos(entry.id()) +
                                      " could not start; retrying about once a second, without a line "
                                      "for each failed try"));
    }
}
