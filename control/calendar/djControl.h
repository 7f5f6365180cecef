#pragma once
// What the calendar and the admin API ask of the DJ manager: a DJ event's
// account is enabled for its slot, and the API bans, unbans and edits
// accounts. The names match the DJ manager's own operations, so binding the
// real one is one forwarding line per call.
// Threading: called on the main thread (the calendar with its lock held); an
// implementation takes only locks of its own.

#include "config/records/djInfo.h"
#include "runtime/text/uniString.h"
#include "sources/interfaces/processWidePointer.h"

#include <vector>

class djControl
{
public:
    virtual ~djControl() = default;

    virtual bool exists(const uniString::utf8& name) = 0;
    // False when there is no such account.
    virtual bool enableDJ(const uniString::utf8& name, bool archive) = 0;
    // Also stops that DJ when on air.
    virtual void disableDJ(const uniString::utf8& name) = 0;
    // Warns when no DJ is on air.
    virtual void banActiveDJ(int seconds) = 0;
    // True when the name has an account or is the DJ on air (stopped).
    virtual bool banDJLocked(const uniString::utf8& name, int seconds) = 0;
    // Throws "DJ " + name + " was not found" for an unknown name.
    virtual void unbanDJ(const uniString::utf8& name) = 0;

    // These throw std::runtime_error for a duplicate or missing account.
    virtual void addDJ(const uniString::utf8& name, const uniString::utf8& password, int priority) = 0;
    virtual void modifyDJ(const uniString::utf8& name, const uniString::utf8& password, int priority) = 0;
    virtual void deleteDJ(const uniString::utf8& name) = 0;
    // Expired bans read 0 in the copies.
    virtual std::vector<djInfo> getDJListClearExpiredBans() = 0;
};

// The running cycle's DJ manager as these operations see it; null while the
// DJ manager is not part of the build.
extern processWide<djControl> theDjControl;
