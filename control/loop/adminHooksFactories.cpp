/*
 * Keeps two installed factories as plain function pointers, one for the admin server and one for
 * the API log sink. A later set call replaces the earlier pointer; each make call asks the current
 * one.
 */
#include "control/loop/adminHooks.h"

namespace
{

adminHooksFactory installedAdminFactory = nullptr;
apiLogSinkFactory installedLogSinkFactory = nullptr;

} // namespace

void setAdminHooksFactory(adminHooksFactory factory)
{
    installedAdminFactory = factory;
}

std::unique_ptr<adminHooks> makeAdminHooks()
{
    return installedAdminFactory == nullptr ? nullptr : installedAdminFactory();
}

void setApiLogSinkFactory(apiLogSinkFactory factory)
{
    installedLogSinkFactory = factory;
}

std::unique_ptr<Zelk_logger::element> makeApiLogSink()
{
    return installedLogSinkFactory == nullptr ? nullptr : installedLogSinkFactory();
}
