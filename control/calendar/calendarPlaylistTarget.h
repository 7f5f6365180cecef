#pragma once
// What a calendar playlist event asks of the playlist manager: to queue a
// registered playlist under the event's id, and to take it out again.
// Threading: called on the main thread with the calendar's lock held.

#include "runtime/text/uniString.h"

#include <ctime>

class playlistManager;

class calendarPlaylistTarget
{
public:
    virtual ~calendarPlaylistTarget() = default;
    // False when nothing was queued (the name is not registered, or the
    // playlist could not be read); quiet logs no reason.
    virtual bool activatePlaylist(int calendarId, const uniString::utf8& name, bool loop, int priority,
                                  bool shuffle, int durationSeconds, std::time_t now, bool quiet) = 0;
    virtual void deactivateByCalendarId(int calendarId) = 0;
};

// The running cycle's playlist manager as the calendar's target.
class playlistManagerCalendarTarget : public calendarPlaylistTarget
{
public:
    explicit playlistManagerCalendarTarget(playlistManager& manager) : m_manager(manager) {}
    bool activatePlaylist(int calendarId, const uniString::utf8& name, bool loop, int priority, bool shuffle,
                          int durationSeconds, std::time_t now, bool quiet) override;
    void deactivateByCalendarId(int calendarId) override;

private:
    playlistManager& m_manager;
};
