// The config writer takes the DJ accounts from the DJ manager, so accounts
// changed at run time are written back.
#include "config/access/config.h"
#include "sources/dj/djManager.h"

#include "tests/support/freshConfig.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

TEST(DjListWriter, AccountsChangedAtRunTimeAreWrittenBack)
{
    testSupport::tempDir dir;
    const std::string path = dir.file("station.conf");
    testSupport::writeFile(path, "djlogin_1=night\ndjpassword_1=n\ndjpriority_1=2\ndjlogin_2=gone\ndjpassword_2=g\n");
    ASSERT_TRUE(testSupport::loadFreshConfig(path));
    djManager manager;
    manager.setDJList(gConfig.djList());
    // gConfig is global and outlives the local manager, so the pointer handed over here has to be
    // taken back before the manager goes out of scope.
    gConfig.setDJListSource(&manager);
    manager.addDJ("added", "a", 7);
    manager.modifyDJ("night", "n2", 3);
    manager.deleteDJ("gone");
    gConfig.rewriteConfigurationFile();
    gConfig.setDJListSource(nullptr);
    const std::string written = testSupport::readFile(path);
    gConfig.clearAll();
    // The numbers are dealt out afresh on writing: night was read as 1 and comes back as 2, behind
    // added, and the deleted account leaves no gap.
    for (const char* line : {"djlogin_1=added", "djpassword_1=a", "djpriority_1=7", "djlogin_2=night",
                             "djpassword_2=n2", "djpriority_2=3"})
    {
        // A newline on both sides makes this a whole-line match, so djpriority_1=70 would not pass
        // for djpriority_1=7.
        EXPECT_NE(written.find(std::string("\n") + line + "\n"), std::string::npos) << line << "\n" << written;
    }
    EXPECT_EQ(written.find("gone"), std::string::npos) << written;
}

} // namespace
