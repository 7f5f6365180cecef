/*
 * Exercises the route by which a tag rewrite reaches the user's file: a temporary file is made
 * under a scratch prefix, filled, and copied back through a descriptor that is already open. The
 * tests look at the folder and the file status around each step, so leftovers and a replaced inode
 * are noticed. Error texts are compared in full, with the caller's name in front. The byte copy
 * with a leading gap is tested separately on plain streams.
 */
#include "metadata/rewrite/tagFileRewrite.h"

#include "tests/metadata/tagWriteSupport.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using tagWriteSupport::namesIn;
using tagWriteSupport::scratchBeside;
using tagWriteSupport::statusOf;
using testSupport::readFile;
using testSupport::writeFile;

// Other exception types are not caught and fail the test on their own.
std::string errorOf(const std::function<void()>& body)
{
    try
    {
        body();
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "no error";
}

TEST(tagTempFile, takesItsFileFromTheScratchFolderAndGivesItBackWhenItGoes)
{
    testSupport::tempDir dir;
    writeFile(dir.file("song.mp3"), "");
    const fileDescriptor song(::open(dir.file("song.mp3").c_str(), O_RDWR));
    // This is a prefix for names and not a folder, so the temporary files appear next to the song.
    const scratchBeside scratch(dir.file("song.mp3_vbk_eta"));
    const tagFile file(song.get(), dir.file("song.mp3"), scratch);
    {
        tagTempFile first("test", file);
        // Two files under the same caller name are open together, so the names have to differ by
        // more than that name.
        tagTempFile second("test", file);
        EXPECT_EQ(first.path().toStdString().rfind(dir.file("song.mp3_vbk_eta"), 0), 0u);
        EXPECT_NE(first.path(), second.path());
        ASSERT_EQ(std::fwrite("abc", 1, 3, first.stream()), 3u);
        // The bytes sit in the stdio buffer until flushed, and the check below reads the file by
        // its path.
        ASSERT_EQ(std::fflush(first.stream()), 0);
        EXPECT_EQ(readFile(first.path().toStdString()), "abc");
        // The song and the two temporary files; after the block only the song may be left.
        EXPECT_EQ(namesIn(dir.path()).size(), 3u);
    }
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"song.mp3"});
}

TEST(tagTempFile, aFolderThatRefusesIsReportedWithTheCallersName)
{
    testSupport::tempDir dir;
    const scratchBeside scratch(dir.file("missing/x_"));
    // The descriptor is invalid too, yet the expected message concerns the scratch file, whose
    // creation fails first.
    const tagFile file(-1, dir.file("x"), scratch);
    // The reported path is the name template, with its six placeholder letters still in place.
    EXPECT_EQ(errorOf([&] { tagTempFile temp("FLAC_addReplayGain", file); }),
              "FLAC_addReplayGain could not create temporary file " + dir.file("missing/x_") + "XXXXXX");
}

// The copy back goes through the file's descriptor: the same inode, owner
// and mode, cut to the new length.
TEST(tagTempFile, copyOverWritesTheFileInPlaceAndCutsIt)
{
    testSupport::tempDir dir;
    const std::string target = dir.file("target");
    std::string content(10000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i % 251);
    const scratchBeside scratch(dir.file("scratch_"));
    // The 10000 new bytes meet one longer and one shorter old file: the first has to be cut, the
    // second has to grow.
    for (const std::string& old : {std::string(20000, 'x'), std::string(3, 'y')})
    {
        writeFile(target, old);
        // Set explicitly, so that the mode differs from what newly created files usually get and a
        // replaced file would show.
        ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        // Giving a file to another owner needs privileges, so an ordinary user compares just the
        // unchanged owner.
        if (::geteuid() == 0)
        {
            ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
        }
        const struct stat before = statusOf(target);
        const fileDescriptor descriptor(::open(target.c_str(), O_RDWR));
        tagFile file(descriptor.get(), target, scratch);
        {
            tagTempFile temp("copyFile", file);
            ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), temp.stream()), content.size());
            // There is no flush before this call, so copyOver has to include bytes still buffered
            // in the temporary stream.
            temp.copyOver("copyFile", file);
        }
        const struct stat after = statusOf(target);
        EXPECT_EQ(readFile(target), content);
        // The same inode shows that the file was written in place and not replaced by a rename,
        // which would also break hard links.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"target"});
    }
}

TEST(tagTempFile, copyOverAFullDeviceIsAWriteError)
{
    // The device exists on Linux but not on every platform; it opens normally and refuses writes
    // as if the disk were full.
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    testSupport::tempDir dir;
    const scratchBeside scratch(dir.file("scratch_"));
    const fileDescriptor full(::open("/dev/full", O_RDWR));
    ASSERT_TRUE(full.valid());
    tagFile file(full.get(), "/dev/full", scratch);
    tagTempFile temp("copyFile", file);
    // A hundred bytes fit into a stdio buffer, so a copy that ignored the result of its flush
    // could miss the error.
    ASSERT_EQ(std::fwrite(std::string(100, 'a').data(), 1, 100, temp.stream()), 100u);
    EXPECT_EQ(errorOf([&] { temp.copyOver("copyFile", file); }), "copyFile I/O error writing file /dev/full");
}

TEST(tagFile, aDescriptorNotOpenForWritingIsRefusedWithTheFilesName)
{
    testSupport::tempDir dir;
    writeFile(dir.file("song.ogg"), "x");
    const scratchBeside scratch(dir.file("scratch_"));
    const fileDescriptor readOnly(::open(dir.file("song.ogg").c_str(), O_RDONLY));
    for (const int descriptor : {readOnly.get(), -1})
    {
        // The name is no path, which shows that the descriptor alone decides whether the stream
        // opens and that the name serves the message.
        tagFile file(descriptor, "the song", scratch);
        EXPECT_EQ(errorOf([&] { file.stream("OGG_addReplayGain"); }),
                  "OGG_addReplayGain Could not open file the song");
    }
}

TEST(copyStreamBytes, offsetIsFilledWithZeros)
{
    testSupport::tempDir dir;
    writeFile(dir.file("source"), "audio");
    writeFile(dir.file("empty"), "");
    // The offsets lie at and around 4096, and 9000 is no multiple of it, so filling in blocks must
    // also get the remainder right.
    for (long long offset : {0LL, 1LL, 4095LL, 4096LL, 9000LL})
    {
        for (const std::string source : {"source", "empty"})
        {
            const fileUtil::cFile in = fileUtil::fopen(dir.file(source), "rb");
            {
                // The inner block closes the output before it is read back, otherwise buffered
                // bytes would be absent.
                const fileUtil::cFile out = fileUtil::fopen(dir.file("out"), "wb");
                copyStreamBytes("copy", in.get(), source, out.get(), "out", offset);
            }
            // An empty source still leaves the zeros, so the gap does not depend on there being
            // data to copy.
            EXPECT_EQ(readFile(dir.file("out")),
                      std::string(static_cast<std::size_t>(offset), '\0') + readFile(dir.file(source)));
        }
    }
}

} // namespace
