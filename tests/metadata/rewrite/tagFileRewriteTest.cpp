#include "metadata/rewrite/tagFileRewrite.h"

#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

using testSupport::readFile;
using testSupport::writeFile;

struct stat statOf(const std::string& path)
{
    struct stat status
    {
    };
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status;
}

std::size_t entriesIn(const std::filesystem::path& folder)
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++count;
    return count;
}

TEST(tagTempFile, isPrivateUniqueAndRemovedByItsOwner)
{
    testSupport::tempDir dir;
    const std::string prefix = dir.file("song.mp3_vbk_eta");
    std::string firstPath;
    {
        tagTempFile first("test", prefix);
        tagTempFile second("test", prefix);
        firstPath = first.path().toStdString();
        EXPECT_EQ(firstPath.rfind(prefix, 0), 0u);
        EXPECT_EQ(firstPath.size(), prefix.size() + 6);
        EXPECT_NE(first.path(), second.path());
        EXPECT_EQ(statOf(firstPath).st_mode & 07777, 0600u);
        ASSERT_NE(first.stream(), nullptr);
        EXPECT_EQ(std::fwrite("abc", 1, 3, first.stream()), 3u);
        EXPECT_TRUE(first.close());
        EXPECT_EQ(first.stream(), nullptr);
        EXPECT_EQ(readFile(firstPath), "abc");
    }
    EXPECT_EQ(entriesIn(dir.path()), 0u);
}

TEST(tagTempFile, keptFileStays)
{
    testSupport::tempDir dir;
    std::string path;
    {
        tagTempFile temp("test", dir.file("a_tmp_"));
        path = temp.path().toStdString();
        temp.keep();
    }
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(tagTempFile, missingFolderIsReportedWithTheCallersName)
{
    testSupport::tempDir dir;
    try
    {
        tagTempFile temp("FLAC_addReplayGain", dir.file("missing/x_"));
        FAIL() << "created in a missing folder";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(std::string(e.what()),
                  "FLAC_addReplayGain could not create temporary file " + dir.file("missing/x_") + "XXXXXX");
    }
}

TEST(copyFileBytes, writesOverTheFileInPlaceKeepingModeAndOwner)
{
    testSupport::tempDir dir;
    const std::string source = dir.file("source");
    const std::string target = dir.file("target");
    std::string content(10000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i % 251);
    writeFile(source, content);
    writeFile(target, std::string(20000, 'x'));
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    if (::geteuid() == 0)
    {
        ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    }
    const struct stat before = statOf(target);

    copyFileBytes("copyFile", source, target, 0);

    const struct stat after = statOf(target);
    EXPECT_EQ(readFile(target), content);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
}

TEST(copyFileBytes, offsetIsFilledWithZeros)
{
    testSupport::tempDir dir;
    writeFile(dir.file("source"), "audio");
    for (long long offset : {0LL, 1LL, 4095LL, 4096LL, 9000LL})
    {
        copyFileBytes("copy", dir.file("source"), dir.file("out"), offset);
        EXPECT_EQ(readFile(dir.file("out")), std::string(static_cast<std::size_t>(offset), '\0') + "audio");
    }
    writeFile(dir.file("empty"), "");
    copyFileBytes("copy", dir.file("empty"), dir.file("out"), 0);
    EXPECT_EQ(readFile(dir.file("out")), "");
}

TEST(copyFileBytes, openFailuresNameTheFile)
{
    testSupport::tempDir dir;
    writeFile(dir.file("source"), "x");
    struct
    {
        std::string source;
        std::string destination;
        std::string error;
    } const cases[] = {
        {dir.file("absent"), dir.file("out"),
         "addReplayGain_copyFile could not open file " + dir.file("absent")},
        {dir.file("source"), dir.file("no/out"),
         "addReplayGain_copyFile could not open file " + dir.file("no/out")},
    };
    for (const auto& c : cases)
    {
        try
        {
            copyFileBytes("addReplayGain_copyFile", c.source, c.destination, 0);
            ADD_FAILURE() << "no error";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ(e.what(), c.error);
        }
    }
}

TEST(copyFileBytes, fullDeviceIsAWriteError)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    testSupport::tempDir dir;
    writeFile(dir.file("source"), std::string(100, 'a'));
    EXPECT_THROW(
        {
            try
            {
                copyFileBytes("copyFile", dir.file("source"), "/dev/full", 0);
            }
            catch (const std::runtime_error& e)
            {
                EXPECT_STREQ(e.what(), "copyFile I/O error writing file /dev/full");
                throw;
            }
        },
        std::runtime_error);
}

} // namespace
