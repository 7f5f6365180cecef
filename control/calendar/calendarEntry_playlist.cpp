/*
 * Queues a playlist when its event starts and takes it out again when the event stops. The event's
 * id ties the two steps together: the playlist manager gets it with the activation, and the
 * deactivation names nothing else.
 */
#include "control/calendar/calendarEntry_playlist.h"

#include "config/access/config.h"
#include "control/calendar/calendarText.h"
#include "runtime/text/logSafeText.h"
#include "runtime/text/stringUtil.h"

#include <cstdlib>

// Only the exact text "1" loops. A priority that is not a number becomes 0 through atoi, while an
// empty one becomes 1.
calendarEntry_playlist::calendarEntry_playlist(int id, const calendarSchedule& schedule, std::time_t now,
                                               const std::string& loopatend, const std::string& shuffle,
                                               const std::string& priority, uniString::utf8 playlist)
    : calendarEntry(id, schedule, now), m_loopAtEnd(loopatend == "1"), m_shuffle(parseFlag(shuffle)),
      m_priority(priority.empty() ? 1 : std::atoi(priority.c_str())), m_playlist(std::move(playlist))
{
}

uniString::utf8 calendarEntry_playlist::toXML(bool forFile) const
{
    // flagText writes the stored shuffle setting, not the value resolved at a start, so an
    // inheriting event is not saved with the option's current value.
    return "<event type=\"playlist\">\n<playlist loopatend=\"" + std::string(m_loopAtEnd ? "1" : "0") +
           "\" shuffle=\"" + flagText(m_shuffle) + "\" priority=\"" + tos(m_priority) + "\" >" +
           uniString::escapeXML(m_playlist).toStdString() + "</playlist>\n" + baseXML(forFile);
}

uniString::utf8 calendarEntry_playlist::dump() const
{
    return " m_playlist=" + logSafeText(m_playlist.toStdString()) + " m_loopAtEnd=" + (m_loopAtEnd ? "1" : "0") +
           " m_priority=" + tos(m_priority) + " m_shuffle=" + tos(m_shuffle) + " " + baseDump();
}

bool calendarEntry_playlist::activate(const std::tm& nowTm, std::time_t now, std::time_t scheduledStart,
                                      const calendarTargets& targets)
{
    if (targets.playlists == nullptr)
    {
        reportMissingTarget("the playlist manager");
        return false;
    }
    // 1 and 0 decide for themselves; any other value takes the option as it is at this start.
    const bool shuffle = m_shuffle == 1 ? true : m_shuffle == 0 ? false : gConfig.shuffle() != 0;
    // duration() is 0 for an event without one. The quiet flag is passed on because the playlist
    // manager does its own logging.
    if (!targets.playlists->activatePlaylist(id(), m_playlist, m_loopAtEnd, m_priority, shuffle, duration(),
                                             now, targets.quiet))
    {
        return false;
    }
    markActivated(nowTm, now, scheduledStart);
    return true;
}

// Stops by id rather than by name, as two events may use the same playlist.
void calendarEntry_playlist::deactivate(const calendarTargets& targets)
{
    if (targets.playlists != nullptr)
    {
        targets.playlists->deactivateByCalendarId(id());
    }
    markDeactivated();
}
