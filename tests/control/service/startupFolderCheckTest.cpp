// The start-up warnings for folders that the options point at but that do
// not exist, on real folders.
#include "control/service/startupFolderCheck.h"

#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace
{

// Checks the warnings that missingFolderWarnings returns for settings whose paths lead into a
// temporary folder. A table of cases decides which folders and which image exist, and lists the
// options to be named, in order. A second test puts a plain file where a folder belongs and
// compares the whole message.
struct folderCase
{
    const char* label;
    bool vuFolder;
    // Needs vuFolder as well, since the image is written inside that folder.
    bool firstImage;
    bool archive;
    bool recordings;
    bool djPortOpen;
    std::vector<std::string> warned; // the options each warning names, in order
};

TEST(StartupFolderCheck, EachMissingFolderOfAFeatureInUseNamesItsOption)
{
    const folderCase cases[] = {
        {"all there", true, true, true, true, true, {}},
        {"nothing there, no DJ port", false, false, false, false, false, {"vuimagedirectory", "archive"}},
        {"nothing there, a DJ port",
         false,
         false,
         false,
         false,
         true,
         {"vuimagedirectory", "archive", "djbroadcasts"}},
        {"VU folder without images", true, false, true, true, true, {"vuimagesuffix"}},
        {"recordings missing, no DJ port", true, true, true, false, false, {}},
        {"recordings missing, a DJ port", true, true, true, false, true, {"djbroadcasts"}},
    };
    for (const folderCase& c : cases)
    {
        // A new folder for each row, so that nothing created for one row hides a missing folder in
        // the next.
        testSupport::tempDir dir;
        folderCheckSettings s;
        // The options carry a trailing slash, while the folders below are created without one.
        s.vuimagedirectory = dir.file("vu") + "/";
        s.vuimagesuffix = "png";
        s.archive = dir.file("priority/archived") + "/";
        s.djbroadcasts = dir.file("recorded") + "/";
        s.djPortOpen = c.djPortOpen;
        if (c.vuFolder)
        {
            std::filesystem::create_directory(dir.file("vu"));
        }
        if (c.firstImage)
        {
            testSupport::writeFile(dir.file("vu/vuimage_0.png"), "image");
        }
        if (c.archive)
        {
            std::filesystem::create_directories(dir.file("priority/archived"));
        }
        if (c.recordings)
        {
            std::filesystem::create_directory(dir.file("recorded"));
        }
        const std::vector<std::string> warnings = missingFolderWarnings(s);
        // Fatal on purpose: the loop indexes c.warned by the position of the warning, so unequal
        // sizes would read past its end.
        ASSERT_EQ(warnings.size(), c.warned.size()) << c.label;
        for (std::size_t i = 0; i < warnings.size(); ++i)
        {
            EXPECT_NE(warnings[i].find(c.warned[i]), std::string::npos) << c.label << ": " << warnings[i];
            EXPECT_NE(warnings[i].find(dir.path().string()), std::string::npos)
                << c.label << ": the path is named: " << warnings[i];
        }
    }
}

TEST(StartupFolderCheck, AFileWhereTheFolderShouldBeIsMissingToo)
{
    testSupport::tempDir dir;
    testSupport::writeFile(dir.file("recorded"), "not a folder");
    std::filesystem::create_directory(dir.file("vu"));
    // The image name is built with the suffix set below, so the VU folder gives no warning here.
    testSupport::writeFile(dir.file("vu/vuimage_0.gif"), "image");
    folderCheckSettings s;
    s.vuimagedirectory = dir.file("vu") + "/";
    s.vuimagesuffix = "gif";
    // The temporary folder itself serves as the archive, which leaves djbroadcasts as the one
    // option to warn about.
    s.archive = dir.path().string() + "/";
    s.djbroadcasts = dir.file("recorded") + "/";
    s.djPortOpen = true;
    const std::vector<std::string> warnings = missingFolderWarnings(s);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0],
              "[MAIN] Folder " + s.djbroadcasts +
                  " of the option djbroadcasts does not exist: DJ shows that are to be recorded go "
                  "on air unrecorded (create it, or set djbroadcasts in the config file)");
}

} // namespace
