#include "sources/dj/djRecording.h"

#include "runtime/files/fileUtil.h"
#include "tests/sources/configScope.h"
#include "tests/support/logCapture.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
constexpr rlim_t sizeLimit = 64 * 1024;
constexpr std::size_t chunk = 1000;
constexpr int chunks = 200; // three times what the file may hold

std::vector<unsigned char> showBytes()
{
    std::vector<unsigned char> bytes(chunk * chunks);
    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        bytes[i] = static_cast<unsigned char>((i * 31 + i / 251) & 0xff);
    }
    return bytes;
}

// Records the show in a child whose files may not grow past sizeLimit, as
// on a disk that fills up; the child's error lines go to errorsPath. Answers
// the child's exit status: 0 when every write call returned.
int recordWithSizeLimit(const std::string& errorsPath)
{
    const pid_t pid = fork();
    if (pid == 0)
    {
        const int errors = ::open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(errors, 2);
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{sizeLimit, sizeLimit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try
        {
            const std::vector<unsigned char> bytes = showBytes();
            djRecording recording;
            recording.open("rec", "mpeg", "[TESTDJ]");
            if (!recording.isOpen())
            {
                _exit(2);
            }
            for (int i = 0; i < chunks; ++i)
            {
                recording.write(bytes.data() + i * chunk, chunk);
            }
            recording.close();
        }
        catch (...)
        {
            _exit(3);
        }
        _exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
} // namespace

TEST(DjRecording, AFailedWriteEndsTheRecordingWithOneErrorLineNamingTheFile)
{
    testSupport::tempDir dir;
    const std::string folder = dir.file("recorded");
    std::filesystem::create_directory(folder);
    sourcesTest::configScope options("djbroadcasts=" + folder + "\n");
    const std::string errorsPath = dir.file("errors.txt");

    ASSERT_EQ(recordWithSizeLimit(errorsPath), 0) << "every write returned; nothing thrown";

    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
    {
        files.push_back(entry.path());
    }
    ASSERT_EQ(files.size(), 1u);
    const std::string recorded = fileUtil::readFile(files[0].string());
    const std::vector<unsigned char> bytes = showBytes();
    ASSERT_LE(recorded.size(), sizeLimit);
    EXPECT_EQ(recorded, std::string(bytes.begin(), bytes.begin() + recorded.size()))
        << "what the file holds is the show's start, without holes";

    const std::string errors = fileUtil::readFile(errorsPath);
    const std::string expected = "[TESTDJ] Recording " + files[0].string() + " ended: could not write: ";
    const std::size_t first = errors.find(expected);
    EXPECT_NE(first, std::string::npos) << errors;
    EXPECT_EQ(errors.find("[TESTDJ] Recording", first + 1), std::string::npos) << "one line, not one per write\n"
                                                                              << errors;
}

namespace
{

std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
    {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// A recordings folder reached through a link is used when the folder it
// leads to is the daemon's own and the link lies where only the daemon's
// user or root could put it; a link into another user's folder, or in a
// shared folder, is refused with the reason in the log, and the show goes on
// air unrecorded.
TEST(DjRecording, AFolderLinkIsFollowedOnlyIntoTheDaemonsOwnFolder)
{
    testSupport::tempDir dir;
    testSupport::tempDir own;
    std::filesystem::create_symlink(own.path(), dir.file("recorded"));
    {
        sourcesTest::configScope options("djbroadcasts=" + dir.file("recorded") + "\n");
        djRecording recording;
        recording.open("amy", "mpeg", "[TESTDJ]");
        EXPECT_TRUE(recording.isOpen());
        recording.write("show", 4);
        recording.close();
        const std::vector<std::string> names = namesIn(own.path().string());
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(fileUtil::readFile(own.file(names[0])), "show");
        EXPECT_TRUE(std::filesystem::is_symlink(dir.file("recorded")));
    }

    // A link in a folder anybody can write to is never followed, wherever
    // it leads: whoever planted it chose where root writes.
    {
        testSupport::tempDir shared;
        ASSERT_EQ(::chmod(shared.path().c_str(), 01777), 0);
        std::filesystem::create_symlink(own.path(), shared.file("rec"));
        sourcesTest::configScope options("djbroadcasts=" + shared.file("rec") + "/\n");
        testSupport::logCapture log;
        djRecording recording;
        recording.open("amy", "mpeg", "[TESTDJ]");
        EXPECT_FALSE(recording.isOpen());
        EXPECT_EQ(namesIn(own.path().string()).size(), 1u);
        bool refused = false;
        for (const std::string& line : log.lines())
        {
            refused = refused || (line.find("[TESTDJ] Could not open recording " + shared.file("rec/amy_")) !=
                                      std::string::npos &&
                                  line.find(": " + shared.file("rec") +
                                            " is a symbolic link in a folder other users can write to") !=
                                      std::string::npos);
        }
        EXPECT_TRUE(refused);
    }

    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "giving a folder to another user needs root";
    }
    testSupport::tempDir theirs;
    ASSERT_EQ(::chown(theirs.path().c_str(), 65534, 65534), 0);
    std::filesystem::create_symlink(theirs.path(), dir.file("shared"));
    sourcesTest::configScope options("djbroadcasts=" + dir.file("shared") + "\n");
    testSupport::logCapture log;
    djRecording recording;
    recording.open("amy", "mpeg", "[TESTDJ]");
    EXPECT_FALSE(recording.isOpen());
    EXPECT_TRUE(namesIn(theirs.path().string()).empty());
    bool refused = false;
    for (const std::string& line : log.lines())
    {
        refused = refused || (line.find("[TESTDJ] Could not open recording " + dir.file("shared/amy_")) !=
                                  std::string::npos &&
                              line.find(": " + dir.file("shared") +
                                        " is a symbolic link to a folder of another user") != std::string::npos);
    }
    EXPECT_TRUE(refused);
}

} // namespace
