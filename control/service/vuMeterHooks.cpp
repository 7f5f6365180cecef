/*
 * Holds the one process-wide pointer to the installed VU meters, without owning it.
 */
#include "control/service/vuMeterHooks.h"

#include <atomic>

namespace
{

std::atomic<vuMeterHooks*> installed{nullptr};

} // namespace

void setVuMeterHooks(vuMeterHooks* hooks)
{
    installed.store(hooks);
}

vuMeterHooks* installedVuMeterHooks()
{
    return installed.load();
}
