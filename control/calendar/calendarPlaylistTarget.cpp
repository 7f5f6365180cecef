#include "control/calendar/calendarPlaylistTarget.h"

#include "control/playlists/playlistManager.h"

bool playlistManagerCalendarTarget::activatePlaylist(int calendarId, const uniString::utf8& name, bool loop,
                                                     int priority, bool shuffle, int durationSeconds,
                                                     std::time_t now)
{
    return m_manager.activatePlaylist(calendarId, name, loop, priority, shuffle, durationSeconds, now);
}

void playlistManagerCalendarTarget::deactivateByCalendarId(int calendarId)
{
    m_manager.deactivateByCalendarId(calendarId);
}
