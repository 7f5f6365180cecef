#pragma once
// A DJ event: while it runs, one DJ account may broadcast, recorded or not.
// Threading: as calendarEntry.

#include "control/calendar/calendarEntry.h"

class calendarEntry_dj : public calendarEntry
{
public:
    // archive: "1", "0", anything else inherits djcapture.
    calendarEntry_dj(int id, const calendarSchedule& schedule, std::time_t now, const std::string& archive,
                     uniString::utf8 djName);

    uniString::utf8 toXML(bool forFile) const override;
    uniString::utf8 dump() const override;
    // False when the account is not registered or the DJ manager is not in
    // this build.
    bool activate(const std::tm& nowTm, std::time_t now, std::time_t scheduledStart,
                  const calendarTargets& targets) override;
    void deactivate(const calendarTargets& targets) override;

    const uniString::utf8& djName() const { return m_djName; }
    int archive() const { return m_archive; }

private:
    uniString::utf8 m_djName;
    int m_archive;
};
