/*
 * Lets a DJ account broadcast for the length of an event by enabling it at the start and disabling
 * it at the end. The event counts as running only once the DJ manager has accepted the account.
 */
#include "control/calendar/calendarEntry_dj.h"

#include "config/access/config.h"
#include "control/calendar/calendarText.h"
#include "runtime/text/logSafeText.h"
#include "runtime/text/stringUtil.h"

calendarEntry_dj::calendarEntry_dj(int id, const calendarSchedule& schedule, std::time_t now,
                                   const std::string& archive, uniString::utf8 djName)
    : calendarEntry(id, schedule, now), m_djName(std::move(djName)), m_archive(parseFlag(archive))
{
}

uniString::utf8 calendarEntry_dj::toXML(bool forFile) const
{
    return "<event type=\"dj\">\n<dj archive=\"" + flagText(m_archive) + "\">" +
           uniString::escapeXML(m_djName).toStdString() + "</dj>\n" + baseXML(forFile);
}

uniString::utf8 calendarEntry_dj::dump() const
{
    return " m_djName=" + logSafeText(m_djName.toStdString()) + " " + " m_archive=" + tos(m_archive) + " " + baseDump();
}

bool calendarEntry_dj::activate(const std::tm& nowTm, std::time_t now, std::time_t scheduledStart,
                                const calendarTargets& targets)
{
    if (targets.dj == nullptr)
    {
        reportMissingTarget("the DJ manager");
        return false;
    }
    // The inherited setting is read at each start, not at construction, so a changed djcapture
    // applies from the next start on.
    const bool archive = m_archive == 1 ? true : m_archive == 0 ? false : gConfig.djcapture();
    // The DJ manager logs an unknown account at every request.
    if ((targets.quiet && !targets.dj->exists(m_djName)) || !targets.dj->enableDJ(m_djName, archive))
    {
        // Leaves before markActivated, so the event stays inactive and its run count is unchanged.
        return false;
    }
    markActivated(nowTm, now, scheduledStart);
    return true;
}

// The event becomes inactive even without a DJ manager; otherwise it would count as running for
// good.
void calendarEntry_dj::deactivate(const calendarTargets& targets)
{
    if (targets.dj != nullptr)
    {
        targets.dj->disableDJ(m_djName);
    }
    markDeactivated();
}
