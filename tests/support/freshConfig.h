#pragma once
// Loads a config file into the process-wide configuration as a start-up
// does: loading adds to what the object holds, so it is emptied first, and
// a test finds only its own options whatever an earlier test left there.

#include "config/access/config.h"

#include <string>

namespace testSupport
{

inline bool loadFreshConfig(const std::string& path)
{
    gConfig.clearAll();
    return gConfig.loadConfigFile(path);
}

} // namespace testSupport
