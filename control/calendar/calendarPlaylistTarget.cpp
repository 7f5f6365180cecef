/*
 * Passes the calendar's playlist requests on to the playlist manager unchanged, including its
 * answer on whether anything was queued. The manager is held by reference and must outlive this
 * object.
 */
#include "control/calendar/calendarPlaylistTarget.h"

#include "control/playlists/playlistManager.h"

bool playlistManagerCalendarTarget::activatePlaylist(int calendarId, const uniString::utf8& name, bool loop,
                                                     int priority, bool shuffle, int durationSeconds,
                                                     std::time_t now, bool quiet)
{
    return m_manager.activatePlaylist(calendarId, name, loop, priority, shuffle, durationSeconds, now, quiet);
}

void playlistManagerCalendarTarget::deactivateByCalendarId(int calendarId)
{
    m_manager.deactivateByCalendarId(calendarId);
}
