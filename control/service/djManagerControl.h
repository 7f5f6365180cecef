#pragma once
// The DJ manager as the calendar and the admin API reach it: every call
// goes straight to the manager, which takes its own lock.
// Threading: as djManager.

#include "control/calendar/djControl.h"
#include "sources/dj/djManager.h"

class djManagerControl final : public djControl
{
public:
    explicit djManagerControl(djManager& djs) : m_djs(djs) {}

    bool exists(const uniString::utf8& name) override { return m_djs.exists(name); }
    bool enableDJ(const uniString::utf8& name, bool archive) override { return m_djs.enableDJ(name, archive); }
    void disableDJ(const uniString::utf8& name) override { m_djs.disableDJ(name); }
    void banActiveDJ(int seconds) override { m_djs.banActiveDJ(seconds); }
    bool banDJLocked(const uniString::utf8& name, int seconds) override { return m_djs.banDJLocked(name, seconds); }
    void unbanDJ(const uniString::utf8& name) override { m_djs.unbanDJ(name); }
    void addDJ(const uniString::utf8& name, const uniString::utf8& password, int priority) override
    {
        m_djs.addDJ(name, password, priority);
    }
    void modifyDJ(const uniString::utf8& name, const uniString::utf8& password, int priority) override
    {
        m_djs.modifyDJ(name, password, priority);
    }
    void deleteDJ(const uniString::utf8& name) override { m_djs.deleteDJ(name); }
    std::vector<djInfo> getDJListClearExpiredBans() override { return m_djs.getDJListClearExpiredBans(); }

private:
    djManager& m_djs;
};
