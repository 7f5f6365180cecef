// Temporary files: made new beside the file they replace, private, locked
// while open, kept by their descriptor; gone when their owner goes unless
// they took a file's place; and the start-up clean-up leaves a file alone
// while another process holds it.
#include "runtime/files/temporaryFile.h"

#include "runtime/files/leftoverFiles.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>

#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using testSupport::readFile;
using testSupport::tempDir;
using testSupport::writeFile;
namespace fs = std::filesystem;

// An flock lock belongs to one opening of a file, so this second opening collides with the first
// even inside the same process. LOCK_NB makes the call fail with EWOULDBLOCK instead of waiting. A
// file that cannot be opened answers false.
bool lockedByAnother(const std::string& path)
{
    const fileDescriptor other(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return other.valid() && ::flock(other.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

TEST(TemporaryFile, IsMadeNewPrivateAndLockedAndGoesWithItsOwner)
{
    tempDir dir;
    const heldFolder held(dir.path().string());
    const std::string prefix = markedTemporaryPrefix("station.conf");
    std::string path;
    {
        const temporaryFile file(held, prefix);
        // Copied out because the check after the block needs the path when the object is gone.
        path = file.path();
        EXPECT_EQ(path, dir.file(file.name()));
        ASSERT_EQ(file.name().size(), prefix.size() + 6);
        EXPECT_TRUE(matchesLeftover(file.name(), temporaryFilesOf("station.conf", false))) << file.name();
        struct stat status
        {
        };
        ASSERT_EQ(::lstat(path.c_str(), &status), 0);
        // The mask drops the file type but keeps the set-id and sticky bits, so none of those may
        // be set either.
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        EXPECT_TRUE(lockedByAnother(path));
    }
    EXPECT_FALSE(fs::exists(path));
}

TEST(TemporaryFile, ReplacingPutsItInPlaceOfWhateverIsThereAndKeepsIt)
{
    tempDir dir;
    writeFile(dir.file("victim"), "precious");
    // The name to be replaced is a link, so writing through it would change "victim". The checks
    // at the end show that the link itself was replaced.
    fs::create_symlink(dir.file("victim"), dir.file("target"));
    const heldFolder held(dir.path().string());
    {
        temporaryFile file(held, ".t-");
        const fileUtil::cFile stream = file.stream("wb");
        ASSERT_TRUE(stream);
        ASSERT_EQ(std::fputs("new text", stream.get()), 1);
        // Without the flush the text could still be in the stream's buffer when the file takes its
        // new name.
        ASSERT_EQ(std::fflush(stream.get()), 0);
        file.replace("target");
        EXPECT_EQ(file.name(), "target");
    }
    EXPECT_FALSE(fs::is_symlink(dir.file("target")));
    EXPECT_EQ(readFile(dir.file("target")), "new text");
    EXPECT_EQ(readFile(dir.file("victim")), "precious");
    // Two entries are left, "victim" and "target", so nothing remains under the temporary name.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(TemporaryFile, ItsOwnerNeverRemovesAFileThatTookItsName)
{
    tempDir dir;
    const heldFolder held(dir.path().string());
    std::string name;
    {
        const temporaryFile file(held, ".t-");
        name = file.name();
        // The name now belongs to a different file. An owner that removed by name alone would
        // delete it when the block ends.
        fs::remove(dir.file(name));
        writeFile(dir.file(name), "someone else's");
    }
    EXPECT_EQ(readFile(dir.file(name)), "someone else's");
}

// A second daemon's clean-up beside a first daemon's live file: the one a
// running process holds stays, a real leftover beside it goes.
TEST(TemporaryFile, TheCleanUpLeavesAFileAnotherProcessHolds)
{
    tempDir dir;
    const heldFolder held(dir.path().string());
    // The child sends its file's name through "ready" and then waits on "finish" until the parent
    // has done its checks.
    int ready[2];
    int finish[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(finish), 0);
    const pid_t holder = ::fork();
    ASSERT_NE(holder, -1);
    if (holder == 0)
    {
        {
            const temporaryFile live(held, markedTemporaryPrefix("vbk"));
            const std::string name = live.name();
            // Sent only once the file has been made, so the parent cannot start the clean-up
            // before there is a live file to find.
            static_cast<void>(::write(ready[1], name.data(), name.size()));
            char done = 0;
            static_cast<void>(::read(finish[0], &done, 1));
        }
        // The inner block has ended by now, so the child's temporary file is already destroyed.
        // _exit then skips the rest of the test and its destructors, which would otherwise also
        // run on the parent's folder.
        _exit(0);
    }
    ::close(ready[1]);
    char buffer[64] = {};
    ASSERT_GT(::read(ready[0], buffer, sizeof buffer - 1), 0);
    const std::string live = buffer;
    const std::string leftover = ".vbk.mirolane-tmp-Ab12Cd";
    writeFile(dir.file(leftover), "left behind");

    // Both names match the pattern, so only the holder's lock tells the live file from the
    // leftover.
    const std::vector<std::string> removed = removeLeftovers(dir.path().string(), temporaryFilesOf("vbk", true));
    EXPECT_EQ(removed, std::vector<std::string>{dir.file(leftover)});
    EXPECT_TRUE(fs::exists(dir.file(live)));

    ASSERT_EQ(::write(finish[1], "x", 1), 1);
    int status = 0;
    // Waiting for the child to end makes sure its removal has happened before the check below.
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    EXPECT_FALSE(fs::exists(dir.file(live))) << "its owner removed it";
    ::close(ready[0]);
    ::close(finish[0]);
    ::close(finish[1]);
}

} // namespace
