/*
 * Tests the console and file sinks by what they leave behind: the text of a line, the stream or
 * file it lands in, and the message of the exception thrown on failure. The file tests share a
 * fixture that owns a temporary folder and builds sinks on a log inside it. A derived fixture
 * takes that folder away to provoke a failed reopen. Process-wide state such as descriptor 1, the
 * umask and the file size limit is either restored or changed in a forked child, so that later
 * tests do not inherit it.
 */
#include "runtime/logging/consoleLogger_element.h"
#include "runtime/logging/fileLogger_element.h"

#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;
using testSupport::readFile;
using testSupport::tempDir;
using testSupport::writeFile;

// How a file sink's failure begins; the path and the reason follow.
const std::string fileFailure =
    "virtual void Zelk_logger::fileLogger_element::log(const Zelk_logger::message&) Error writing to log file ";

// The text after the time stamp, which is all a test can know in advance.
std::string withoutTimeStamp(const std::string& line)
{
    // The stamp is 19 characters long. A shorter string makes substr throw, so an empty capture or
    // file fails the test instead of passing unnoticed. One stamp is cut, which is why callers
    // hand over a single line.
    return line.substr(19);
}

TEST(LogLine, FormOfTheLine)
{
    struct row
    {
        int type;
        Zelk_logger::message::fieldMap fields;
        std::string expected;
    };
    // The rows fix the less obvious rules: code M prints as E, a tab inside a value is not
    // escaped, a field with an empty name is left out, and fields come out sorted by name, so b
    // then a is written as a:1, b:2.
    const row rows[] = {
        {'I', {{"msg", "hello"}}, "\tI\tmsg:hello\n"},
        {'E', {{"msg", "a\tb"}}, "\tE\tmsg:a\tb\n"},
        {'M', {{"msg", "x"}}, "\tE\tmsg:x\n"},
        {'W', {}, "\tW\n"},
        {'D', {{"", "hidden"}, {"b", "2"}, {"a", "1"}}, "\tD\ta:1\tb:2\n"},
    };
    for (const row& r : rows)
    {
        const Zelk_logger::message m(r.type, r.fields);
        const std::string line = Zelk_logger::formatLine(m);
        EXPECT_EQ(line.substr(0, 19), m.timeStamp().toStdString());
        EXPECT_EQ(withoutTimeStamp(line), r.expected);
    }
}

// Errors are matched whole on standard error, which proves that nothing else was written there.
// Code M shares the letter E with an error but goes to standard output, so the sink chooses the
// stream by the code and not by the printed letter.
TEST(ConsoleSink, ErrorsGoToStandardErrorEverythingElseToStandardOutput)
{
    Zelk_logger::consoleLogger_element sink("mirolane");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    sink.log(makeInfoMessage("i"));
    sink.log(makeErrorMessage("e"));
    sink.log(Zelk_logger::message('M', {{"msg", "m"}}));
    sink.log(makeWarningMessage("w"));
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("\tI\tmsg:i\n"), std::string::npos);
    EXPECT_NE(out.find("\tE\tmsg:m\n"), std::string::npos) << "code M is written as E on standard output";
    EXPECT_NE(out.find("\tW\tmsg:w\n"), std::string::npos);
    EXPECT_EQ(out.find("msg:e"), std::string::npos);
    EXPECT_EQ(withoutTimeStamp(err), "\tE\tmsg:e\n");
}

// Descriptor 1 is swapped for one opened read-only, so a write to it fails with EBADF. That is the
// "Bad file descriptor" at the end of the expected message.
TEST(ConsoleSink, FailedWriteIsReported)
{
    // Text still buffered by earlier output must leave before the swap, or it would be flushed to
    // the read-only descriptor and lost.
    fflush(stdout);
    const int saved = dup(1);
    const int readOnly = open("/dev/null", O_RDONLY);
    dup2(readOnly, 1);
    Zelk_logger::consoleLogger_element sink("mirolane");
    std::string what;
    try
    {
        sink.log(makeInfoMessage("lost"));
    }
    catch (const std::runtime_error& e)
    {
        what = e.what();
    }
    // Standard output is put back before the expectation runs, so that a failure report can be
    // seen.
    dup2(saved, 1);
    close(saved);
    close(readOnly);
    EXPECT_EQ(what, "virtual void Zelk_logger::consoleLogger_element::log(const Zelk_logger::message&) Error writing "
                    "to console: Bad file descriptor");
}

TEST(FileSinkNames, BackupNames)
{
    struct row
    {
        const char* path;
        int n;
        const char* expected;
    };
    // The number goes in front of the last dot of the file name, so a.b.txt with 2 gives
    // a.b_2.txt. A name without a dot still gains one at the end, and a dot in a folder name such
    // as log.d does not count.
    const row rows[] = {
        {"/tmp/mirolane.log", 1, "/tmp/mirolane_1.log"},
        {"/tmp/mirolane.log", 5, "/tmp/mirolane_5.log"},
        {"logfile", 1, "logfile_1."},
        {"a.b.txt", 2, "a.b_2.txt"},
        {"trailing.", 3, "trailing_3."},
        {"/var/log.d/mirolane", 1, "/var/log.d/mirolane_1."},
    };
    for (const row& r : rows)
    {
        EXPECT_EQ(Zelk_logger::fileLogger_element::backupName(r.path, r.n).toStdString(), r.expected)
            << r.path;
    }
}

class FileSink : public ::testing::Test
{
protected:
    // Declared before log, whose initialiser calls dir.file().
    tempDir dir;
    // Not const, because some tests point it elsewhere before they call make(), which reads it at
    // that moment.
    std::string log = dir.file("mirolane.log");
    std::string backup(int n) const { return dir.file("mirolane_" + std::to_string(n) + ".log"); }
    // The sinks rotate after 86400000 ms, which is 24 hours, and keep five old files. A test that
    // depends on the interval passes its own clock.
    std::unique_ptr<Zelk_logger::fileLogger_element>
    make(Zelk_logger::fileLogger_element::msClock clock = Zelk_logger::fileLogger_element::wallClockMs)
    {
        return std::make_unique<Zelk_logger::fileLogger_element>("mirolane", log, 86400000, 5, clock);
    }
};

TEST_F(FileSink, CreationMovesAnExistingFileToBackupOne)
{
    writeFile(log, "old\n");
    auto sink = make();
    EXPECT_EQ(readFile(backup(1)), "old\n");
    EXPECT_EQ(readFile(log), "");
    sink->log(makeInfoMessage("new"));
    EXPECT_EQ(withoutTimeStamp(readFile(log)), "\tI\tmsg:new\n");
}

// Creation goes through the same shift of names even when there is no log yet, so backup 1 appears
// with size 0. Tests that count backups have to allow for it.
TEST_F(FileSink, CreationOnAMissingFileLeavesAnEmptyBackupOne)
{
    auto sink = make();
    ASSERT_TRUE(fs::exists(backup(1)));
    EXPECT_EQ(fs::file_size(backup(1)), 0u);
    EXPECT_TRUE(fs::exists(log));
    EXPECT_FALSE(fs::exists(backup(2)));
}

TEST_F(FileSink, SixRotationsKeepTheFiveNewestOldFiles)
{
    auto sink = make();
    for (int i = 1; i <= 6; ++i)
    {
        sink->log(makeInfoMessage(uniString::utf8("round " + std::to_string(i))));
        sink->rotate();
    }
    for (int n = 1; n <= 5; ++n)
    {
        // The newest text is in backup 1: after six rounds n = 1 holds round 6 and n = 5 holds
        // round 2. Round 1 and the empty file from the sink's creation have dropped off the end.
        EXPECT_EQ(withoutTimeStamp(readFile(backup(n))), "\tI\tmsg:round " + std::to_string(7 - n) + "\n");
    }
    EXPECT_FALSE(fs::exists(dir.file("mirolane_6.log")));
    EXPECT_EQ(readFile(log), "");
}

TEST_F(FileSink, NewFileHasMode0660WhateverTheUmaskAndTheUmaskIsKept)
{
    // The log left by the previous mask is moved to backup 1 when the next sink is created, so the
    // mode is checked on a newly made file in each pass.
    for (mode_t mask : {mode_t(077), mode_t(022), mode_t(0)})
    {
        const mode_t old = umask(mask);
        {
            auto sink = make();
        }
        // The umask can be read only by setting it. This call restores the old value and returns
        // the one in force after the sink was made.
        const mode_t now = umask(old);
        EXPECT_EQ(now, mask) << "the sink must not change the process umask";
        struct stat st
        {
        };
        ASSERT_EQ(stat(log.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0660u) << "umask " << std::oct << mask;
    }
}

// The clock function takes no arguments, so the time it reports is kept here where the test can
// move it.
std::atomic<std::int64_t> fakeNow{0};
std::int64_t fakeClock()
{
    return fakeNow;
}

TEST_F(FileSink, RotatesWhenTheIntervalHasPassedOrTheClockWentBack)
{
    struct row
    {
        std::int64_t sinceLastRotation;
        bool rotates;
    };
    // The rows build on each other, as each offset counts from the last rotation. Row two rotates
    // and becomes the new base, row three steps 1 ms behind that base and rotates again, and row
    // four is 1000 ms after the time that row three set.
    const row rows[] = {
        {86400000, false}, // exactly the interval is not yet more than it
        {86400001, true},
        {-1, true}, // the clock went back
        {1000, false},
    };
    fakeNow = 1000000000000;
    auto sink = make(fakeClock);
    std::int64_t lastRotation = fakeNow;
    int line = 0;
    for (const row& r : rows)
    {
        fakeNow = lastRotation + r.sinceLastRotation;
        // A rotation replaces backup 1 with the old log, so a marker that survives the next write
        // means that no rotation took place.
        writeFile(backup(1), "marker\n");
        sink->log(makeInfoMessage(uniString::utf8(std::to_string(++line))));
        EXPECT_EQ(readFile(backup(1)) == "marker\n", !r.rotates) << r.sinceLastRotation;
        if (r.rotates)
        {
            lastRotation = fakeNow;
            // The log holds just the new line, so the rotation came before the write and the line
            // that triggered it went to the new file.
            EXPECT_EQ(withoutTimeStamp(readFile(log)), "\tI\tmsg:" + std::to_string(line) + "\n");
        }
    }
}

// A sink in a folder that is moved away, so that its rotation cannot reopen.
class FileSinkLostFolder : public FileSink
{
protected:
    // The sink is built while the folder exists, then the folder is renamed and a rotation forced.
    // The path no longer leads anywhere, so the reopen fails. That rotate() must return without
    // throwing, or the set-up itself would fail; the error is left for the next write to report.
    void SetUp() override
    {
        fs::create_directory(folder);
        log = folder + "/mirolane.log";
        sink = make();
        fs::rename(folder, other.file("moved"));
        sink->rotate();
    }

    tempDir other;
    std::string folder = dir.file("logs");
    // Declared last, so the sink is destroyed before the temporary folders.
    std::unique_ptr<Zelk_logger::fileLogger_element> sink;
};

// The same sink recovers without being rebuilt once the folder is back. The line whose write threw
// is not kept for later: the file holds "back" alone.
TEST_F(FileSinkLostFolder, FailedReopenIsRetriedBeforeTheNextWrite)
{
    EXPECT_THROW(sink->log(makeInfoMessage("lost")), std::runtime_error);

    fs::create_directory(folder);
    sink->log(makeInfoMessage("back"));
    EXPECT_EQ(withoutTimeStamp(readFile(log)), "\tI\tmsg:back\n");
}

TEST_F(FileSinkLostFolder, FailedReopenIsRetriedAtTheNextRotation)
{
    fs::create_directory(folder);
    sink->rotate();
    EXPECT_TRUE(fs::exists(log));
}

TEST_F(FileSinkLostFolder, WriteFailureNamesTheFile)
{
    try
    {
        sink->log(makeInfoMessage("x"));
        FAIL() << "write to a missing folder succeeded";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(std::string(e.what()),
                  fileFailure + log + ": could not open it: No such file or directory");
    }
}

// A disk that fills up, as a file that may not grow past a few lines: the
// failure says which file and why, in words an operator reads.
TEST_F(FileSink, AFullDiskNamesTheFileAndTheReason)
{
    const std::string reported = dir.file("reported");
    // The limit is set in a child because it applies to a whole process, and a lowered hard limit
    // cannot be raised again without privilege.
    const pid_t pid = ::fork();
    ASSERT_NE(pid, -1);
    if (pid == 0)
    {
        // By default SIGXFSZ ends the process. When it is ignored, the write fails with EFBIG
        // instead, which gives the text "File too large".
        std::signal(SIGXFSZ, SIG_IGN);
        // One line takes 19 + 7 + 100 + 1 = 127 bytes, so the 33rd would pass 4096. The 1000 tries
        // below are ample.
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The exit status tells the parent what happened: 2 when no write threw, 3 when the
        // message could not be saved, 0 when it was.
        int status = 2;
        try
        {
            const auto sink = make();
            for (int i = 0; i < 1000; ++i)
            {
                sink->log(makeInfoMessage(std::string(100, 'x')));
            }
        }
        catch (const std::runtime_error& e)
        {
            // Memory is not shared after the fork, so the message travels through a file. The size
            // limit applies to this file too, but the text is far shorter than 4096 bytes.
            const int out = ::open(reported.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const std::string what = e.what();
            status = out >= 0 && ::write(out, what.data(), what.size()) == ssize_t(what.size()) ? 0 : 3;
        }
        // Leaves without running the destructors of the fixture or flushing stdio buffers copied
        // from the parent, which still uses both.
        _exit(status);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    ASSERT_EQ(WEXITSTATUS(status), 0) << "every write succeeded: the limit did not bite";
    EXPECT_EQ(readFile(reported), fileFailure + log + ": File too large");
}

// A failed open at creation throws at once, unlike a failed reopen during rotation, which waits
// for the next write.
TEST_F(FileSink, OpenFailureAtCreation)
{
    log = dir.file("missing/mirolane.log");
    try
    {
        make();
        FAIL() << "created a sink on a missing folder";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(std::string(e.what()), "logger could not open file " + log);
    }
}

// In a folder anyone may write to, whatever sits under the log's name may
// have been planted: the sink opens none of these, and the file a link
// points to stays as it was.
TEST_F(FileSink, RefusesALinkAFifoAndAFileOfAnotherUser)
{
    struct plantedCase
    {
        const char* what;
        // Answers false when the case cannot be set up here, and the loop then skips it.
        std::function<bool(const std::string& path, const std::string& victim)> plant;
    };
    // A dangling link matters because a plain creating open would follow it and make the target. A
    // fifo without a reader would block an ordinary open for writing, so a sink that did not
    // refuse it could hang the test.
    const plantedCase cases[] = {
        {"symbolic link to another file",
         [](const std::string& path, const std::string& victim)
         {
             fs::create_symlink(victim, path);
             return true;
         }},
        {"dangling symbolic link",
         [](const std::string& path, const std::string& victim)
         {
             fs::create_symlink(victim + ".absent", path);
             return true;
         }},
        {"fifo", [](const std::string& path, const std::string&) { return ::mkfifo(path.c_str(), 0666) == 0; }},
        {"hard link to another file",
         [](const std::string& path, const std::string& victim)
         {
             fs::create_hard_link(victim, path);
             return true;
         }},
        {"file owned by another user",
         [](const std::string& path, const std::string&)
         {
             writeFile(path, "theirs\n");
             // Only root can hand a file to someone else.
             return ::geteuid() == 0 && ::chown(path.c_str(), 65534, 65534) == 0;
         }},
    };
    for (const plantedCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A folder for each case, so that no file or backup from the case before can affect the
        // checks.
        tempDir own;
        const std::string path = own.file("mirolane.log");
        const std::string victim = own.file("victim");
        writeFile(victim, "precious\n");
        if (!c.plant(path, victim))
        {
            continue;
        }
        try
        {
            Zelk_logger::fileLogger_element sink("mirolane", path, 86400000, 5);
            sink.log(makeInfoMessage("planted"));
            ADD_FAILURE() << "the sink opened it";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ(std::string(e.what()), "logger could not open file " + path);
        }
        EXPECT_EQ(readFile(victim), "precious\n");
        EXPECT_FALSE(fs::exists(own.file("mirolane_1.log"))) << "nothing was moved aside";
    }
}

} // namespace
