#pragma once
// A playlist event: while it runs, one registered playlist is in the
// playlist manager's queue under the event's id. Threading: as calendarEntry.

#include "control/calendar/calendarEntry.h"

class calendarEntry_playlist : public calendarEntry
{
public:
    // loopatend "1" loops; shuffle "1", "0", else inherits the option
    // shuffle; an empty priority is 1.
    calendarEntry_playlist(int id, const calendarSchedule& schedule, std::time_t now,
                           const std::string& loopatend, const std::string& shuffle,
                           const std::string& priority, uniString::utf8 playlist);

    uniString::utf8 toXML(bool forFile) const override;
    uniString::utf8 dump() const override;
    // False when the playlist manager queued nothing.
    bool activate(const std::tm& nowTm, std::time_t now, std::time_t scheduledStart,
                  const calendarTargets& targets) override;
    void deactivate(const calendarTargets& targets) override;

    const uniString::utf8& playlist() const { return m_playlist; }

private:
    bool m_loopAtEnd;
    int m_shuffle;
    int m_priority;
    uniString::utf8 m_playlist;
};
