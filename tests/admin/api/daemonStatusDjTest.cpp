// getstatus's view of the running daemon: the DJ on air, from the DJ manager.
#include "admin/api/daemonStatusSource.h"

#include "sources/dj/djManager.h"

#include <gtest/gtest.h>

namespace
{

TEST(DaemonStatusDj, TheDjOnAirIsTheActiveSourceWithItsConnection)
{
    djManager manager;
    std::map<uniString::utf8, djInfo> accounts;
    djInfo dj(1, "night", "pw");
    dj.enabled = true;
    accounts["night"] = dj;
    manager.setDJList(accounts);
    // The status source finds the manager through this global. It points at a local object, so it
    // is cleared again at the end of the test.
    theDJManager.set(&manager);
    daemonStatusSource status;
    EXPECT_NE(status.activeSource().kind, activeSourceStatus::dj) << "nobody on air yet";

    bool archive = false;
    ASSERT_EQ(manager.runPermission("night", "pw", "10.1.2.3", 40404, archive), djManager::granted);
    // False is the result that lets the DJ go on here, as the checks below find him on air. The
    // type passed in this call is the one reported as sourceType, while address and port come from
    // runPermission.
    ASSERT_FALSE(manager.continuePermission("night", "pw", "aacp"));
    const activeSourceStatus s = status.activeSource();
    EXPECT_EQ(s.kind, activeSourceStatus::dj);
    EXPECT_EQ(s.djName, uniString::utf8("night"));
    EXPECT_EQ(s.address, uniString::utf8("10.1.2.3"));
    EXPECT_EQ(s.port, 40404);
    EXPECT_EQ(s.sourceType, uniString::utf8("aacp"));

    manager.djDone("night");
    EXPECT_NE(status.activeSource().kind, activeSourceStatus::dj);
    theDJManager.set(nullptr);
}

} // namespace
