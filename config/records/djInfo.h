#pragma once
// One DJ account. A value type.

#include "runtime/text/uniString.h"

#include <ctime>

struct djInfo
{
    // Priority 1, login "dj", the installation's default DJ password.
    djInfo();
    // Not banned, not enabled, not recorded.
    djInfo(int priority, const uniString::utf8& name, const uniString::utf8& password);

    // A greater number wins.
    int priority = 1;
    // Seconds since the epoch until which the DJ is banned; 0 for none.
    std::time_t banUntil = 0;
    uniString::utf8 name;
    uniString::utf8 password;
    bool enabled = false;
    // Set by no operation; shown by the DJ manager's dump.
    bool secondFlag = false;
    // The DJ's broadcast is recorded.
    bool archive = false;

    bool operator==(const djInfo&) const = default;
};
