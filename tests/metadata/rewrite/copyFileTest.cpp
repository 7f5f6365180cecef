#include "metadata/rewrite/copyFile.h"

#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

namespace
{

TEST(copyFile, emptySourceEmptiesTheDestination)
{
    testSupport::tempDir dir;
    testSupport::writeFile(dir.file("empty"), "");
    testSupport::writeFile(dir.file("target"), "old bytes");
    copyFile(dir.file("empty"), dir.file("target"));
    EXPECT_EQ(testSupport::readFile(dir.file("target")), "");
}

TEST(copyFile, missingSourceIsNamedAndTheDestinationKept)
{
    testSupport::tempDir dir;
    testSupport::writeFile(dir.file("target"), "old bytes");
    try
    {
        copyFile(dir.file("missing"), dir.file("target"));
        ADD_FAILURE() << "no error";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(std::string(e.what()), "copyFile could not open file " + dir.file("missing"));
    }
    EXPECT_EQ(testSupport::readFile(dir.file("target")), "old bytes");
}

} // namespace
