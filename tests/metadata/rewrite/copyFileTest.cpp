/*
 * Checks that copying an empty temporary file over a target with content leaves the target empty.
 */
#include "metadata/rewrite/copyFile.h"

#include "tests/metadata/tagWriteSupport.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>

namespace
{

TEST(copyFile, emptySourceEmptiesTheDestination)
{
    testSupport::tempDir dir;
    testSupport::writeFile(dir.file("target"), "old bytes");
    tagWriteSupport::writeThroughDescriptor(dir.file("target"),
                                            [](tagFile& file)
                                            {
                                                // Nothing is written to it, so the copy moves no
                                                // bytes and the nine old ones can only go by cutting
                                                // the target.
                                                tagTempFile empty("copyFile", file);
                                                copyFile(empty, file);
                                            });
    EXPECT_EQ(testSupport::readFile(dir.file("target")), "");
}

} // namespace
