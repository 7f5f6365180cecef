#pragma once
// A relay event: while it runs, its URL and priority are on the source
// relay's list. Threading: as calendarEntry.

#include "control/calendar/calendarEntry.h"

class calendarEntry_relay : public calendarEntry
{
public:
    calendarEntry_relay(int id, const calendarSchedule& schedule, std::time_t now, std::string url,
                        int priority);

    uniString::utf8 toXML(bool forFile) const override;
    uniString::utf8 dump() const override;
    // False when the relay refuses the URL or is not in this build.
    bool activate(const std::tm& nowTm, std::time_t now, std::time_t scheduledStart,
                  const calendarTargets& targets) override;
    void deactivate(const calendarTargets& targets) override;

    const std::string& url() const { return m_url; }
    int priority() const { return m_priority; }

private:
    std::string m_url;
    int m_priority;
};
