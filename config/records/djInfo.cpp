/*
 * Builds DJ accounts; the default constructor reads gConfig, which must already be constructed.
 */
#include "config/records/djInfo.h"

#include "config/access/config.h"

djInfo::djInfo() : djInfo(1, "dj", gConfig.defaultDjPassword()) {}

djInfo::djInfo(int priority_, const uniString::utf8& name_, const uniString::utf8& password_)
    : priority(priority_), name(name_), password(password_)
{
}
