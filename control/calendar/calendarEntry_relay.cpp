/*
 * Puts a relay on the source relay's list when its event starts and takes it off when the event
 * stops. The relay reports trouble by throwing; activate turns that into a false result and
 * deactivate into a log line, so neither passes a std::exception from the relay on to the calendar
 * manager.
 */
#include "control/calendar/calendarEntry_relay.h"

#include "runtime/logging/processLogger.h"
#include "runtime/text/logSafeText.h"
#include "runtime/text/stringUtil.h"

#include <exception>

calendarEntry_relay::calendarEntry_relay(int id, const calendarSchedule& schedule, std::time_t now,
                                         std::string url, int priority)
    : calendarEntry(id, schedule, now), m_url(std::move(url)), m_priority(priority)
{
}

uniString::utf8 calendarEntry_relay::toXML(bool forFile) const
{
    // The URL is escaped because it sits inside an attribute, where a bare ampersand or quote
    // would break the XML.
    return "<event type=\"relay\">\n<relay priority=\"" + tos(m_priority) + "\" url=\"" +
           uniString::escapeXML(uniString::utf8(m_url)).toStdString() + "\" />\n" + baseXML(forFile);
}

uniString::utf8 calendarEntry_relay::dump() const
{
    return " m_url=" + logSafeText(m_url) + " " + " m_priority=" + tos(m_priority) + " " + baseDump();
}

bool calendarEntry_relay::activate(const std::tm& nowTm, std::time_t now, std::time_t scheduledStart,
                                   const calendarTargets& targets)
{
    if (targets.relay == nullptr)
    {
        reportMissingTarget("the source relay");
        return false;
    }
    try
    {
        targets.relay->addRelay(m_url, m_priority);
    }
    catch (const std::exception& e)
    {
        // The first failure gives the reason; retries arrive with quiet set and would only repeat
        // it.
        if (!targets.quiet)
        {
            processLog(makeErrorMessage("[CALENDARMGR] id=" + tos(id()) + " relay not started: " + e.what()));
        }
        return false;
    }
    markActivated(nowTm, now, scheduledStart);
    return true;
}

void calendarEntry_relay::deactivate(const calendarTargets& targets)
{
    if (targets.relay != nullptr)
    {
        try
        {
            // Takes the same URL and priority that activate added; neither member changes after
            // construction, so the pair still matches.
            targets.relay->removeRelay(m_url, m_priority);
        }
        catch (const std::exception& e)
        {
            processLog(makeErrorMessage("[CALENDARMGR] id=" + tos(id()) + " relay not stopped: " + e.what()));
        }
    }
    // Reached after a failed removal too, so the event does not stay active and is not stopped
    // over and over.
    markDeactivated();
}
