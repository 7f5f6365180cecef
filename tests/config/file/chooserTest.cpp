// The interactive config chooser, driven through the real daemon: a folder
// of .conf files, the operator's answer on a pipe, the console on files.
#include "tests/support/daemonProcess.h"
#include "tests/support/tempDir.h"
#include "tests/support/textCount.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace
{

using testSupport::daemonProcess;
using testSupport::exitStatus;
using testSupport::readFile;
using testSupport::tempDir;
using testSupport::waitForText;
using testSupport::writeFile;

const std::string invalidChoice =
    "\tI\tmsg:[CONFIG] You have entered an invalid option. Please enter a number "
    "matching the config file required.\n";
const std::string userAbort = "\tE\tmsg:[CONFIG] Aborting at user request.\n";
const std::string noConfig = "\tE\tmsg:[MAIN] No config file passed\n";

using testSupport::occurrences;

class Chooser : public ::testing::Test
{
protected:
    // A fatal failure in SetUp keeps the test body from running, so no daemon is started unless
    // the lock is held.
    void SetUp() override { ASSERT_TRUE(lock.held()); }

    // A config file in the daemon's folder that logs to a file of its own.
    std::string addConfig(const std::string& name, const std::string& logFile = "")
    {
        // By default the log is named after the config, so a test can tell which config was loaded
        // by the log that receives the message.
        const std::string log = logFile.empty() ? work.file(name + ".log") : logFile;
        writeFile(work.file(name), "logfile=" + log + "\n");
        return log;
    }

    daemonProcess start(const std::vector<std::string>& args = {})
    {
        // The daemon works in one folder while its console files go to another, which keeps them
        // apart from the files the chooser looks through.
        daemonProcess c = testSupport::spawnDaemon(outputs, args, {work.path().string(), true});
        // Registered at once, so the process is known to the reaper even if an ASSERT ends the
        // test early.
        started.watch(c.pid);
        return c;
    }

    // The entries listed on the console: file name to number.
    std::map<std::string, std::string> listed(const daemonProcess& c)
    {
        std::map<std::string, std::string> entries;
        const std::string out = readFile(c.out);
        const std::string prefix = "\tI\tmsg:[CONFIG]  [";
        const std::string separator = "]  :  ";
        // Picks the entries out of the console text: "[CONFIG]  [2]  :  b.conf" is stored under
        // b.conf with the number 2. The search goes on one character after each hit.
        for (std::size_t at = out.find(prefix); at != std::string::npos; at = out.find(prefix, at + 1))
        {
            const std::size_t number = at + prefix.size();
            const std::size_t name = out.find(separator, number);
            const std::size_t end = out.find('\n', number);
            // The daemon may still be writing, so an entry without its line feed is left out.
            // Comparing with the line's end keeps a separator from a later line from being taken
            // for this one.
            if (name != std::string::npos && end != std::string::npos && name < end)
            {
                entries[out.substr(name + separator.size(), end - name - separator.size())] =
                    out.substr(number, name - number);
            }
        }
        return entries;
    }

    // The chooser talks through the logger, which writes the default log
    // file until a config names another.
    testSupport::defaultLogLock lock;
    tempDir work;
    tempDir outputs;
    // Declared last and so destroyed first, before the folders the daemons work in and before the
    // lock.
    testSupport::daemonReaper started;
};

TEST_F(Chooser, TheChosenFileIsLoadedAndTheLoggerFollowsIt)
{
    addConfig("a.conf");
    const std::string log = addConfig("b.conf");
    addConfig("c.conf");
    // Not a station's config: it holds the secrets every config file shares.
    writeFile(work.file("mirolane-defaults.conf"), "adminpassword=x\n");
    daemonProcess c = start();
    ASSERT_TRUE(waitForText(c.out, "\tI\tmsg:\n"));
    // Numbers start at 0, so [2] is the third and last entry here.
    ASSERT_TRUE(waitForText(c.out, "[CONFIG]  [2]  :  "));
    const std::map<std::string, std::string> entries = listed(c);
    ASSERT_EQ(entries.size(), 3u) << readFile(c.out);
    EXPECT_EQ(entries.count("mirolane-defaults.conf"), 0u);
    for (const char* header : {"\tI\tmsg:[CONFIG] Choose one of the detected config file(s) to load or\n",
                               "\tI\tmsg:[CONFIG] enter `x' to close this instance of the Quorvale:\n",
                               "\tI\tmsg:[CONFIG] Note: Press `Enter' after choosing the config file.\n"})
    {
        EXPECT_TRUE(waitForText(c.out, header)) << header;
    }
    EXPECT_EQ(readFile(c.out).find("Only the first 10"), std::string::npos);

    // The number is looked up by file name, because the test does not assume the order of the
    // list. With number 1 the line sent is "1rd choice".
    ASSERT_TRUE(c.send(entries.at("b.conf") + "rd choice\n")) << "only the first character counts";
    ASSERT_TRUE(waitForText(log, "\tI\tmsg:[MAIN] Loaded config from ./b.conf\n"));
    EXPECT_TRUE(waitForText(log, "\tI\tmsg:[MAIN] Logger updating log file to use\n"));
    ASSERT_EQ(::kill(c.pid, SIGTERM), 0);
    EXPECT_EQ(exitStatus(c.pid), 0);
}

TEST_F(Chooser, OnlyTheFirstTenAreOffered)
{
    // Two files more than can be offered. The ten entries are numbered 0 to 9, so one character is
    // enough for any choice.
    for (int i = 0; i < 12; ++i)
    {
        addConfig("f" + std::to_string(i) + ".conf");
    }
    daemonProcess c = start();
    ASSERT_TRUE(waitForText(c.out, "[CONFIG]  [9]  :  "));
    ASSERT_TRUE(waitForText(
        c.out, "\tI\tmsg:[CONFIG]       Only the first 10 config files detected will be shown.\n"));
    std::map<std::string, std::string> entries = listed(c);
    ASSERT_EQ(entries.size(), 10u);
    std::string tenth;
    // Which ten of the twelve files are listed is not fixed here, so the test finds out which one
    // got number 9 and then expects that file's own log.
    for (const auto& [name, number] : entries)
    {
        if (number == "9")
        {
            tenth = name;
        }
    }
    ASSERT_FALSE(tenth.empty());
    ASSERT_TRUE(c.send("9\n"));
    ASSERT_TRUE(waitForText(work.file(tenth + ".log"), "[MAIN] Loaded config from ./" + tenth + "\n"));
    ASSERT_EQ(::kill(c.pid, SIGTERM), 0);
    EXPECT_EQ(exitStatus(c.pid), 0);
}

// One start that ends without a loaded config: the files in the folder, the arguments and input
// given, and what the console must show.
struct refusal
{
    const char* what;
    std::vector<std::string> files;
    std::vector<std::string> args;
    // Sent, then the pipe is closed.
    std::string input;
    std::vector<std::string> errLines;
    std::vector<std::string> outLines;
    // How often the input is answered with the invalid choice message; the count has to match
    // exactly.
    std::size_t invalidChoices;
    bool aborted;
};

TEST_F(Chooser, WithoutAChoiceTheDaemonStopsWithItsStartupError)
{
    // With three files the valid numbers are 0 to 2, so "5" is refused once before x aborts.
    // "nine" and "?" are refused once each, and then the input ends. The defaults file is not
    // offered, so the "0" sent in that row chooses nothing.
    const refusal rows[] = {
        {"x aborts", {"a.conf", "b.conf", "c.conf"}, {}, "5\nx\n", {noConfig}, {}, 1, true},
        {"end of input", {"a.conf"}, {}, "", {noConfig}, {}, 0, false},
        {"only words", {"a.conf"}, {}, "nine\n?\n", {noConfig}, {}, 2, false},
        {"only the installation defaults file",
         {"mirolane-defaults.conf"},
         {},
         "0\n",
         {"\tE\tmsg:[CONFIG] Aborting as no config files (*.conf) could be found.\n", noConfig},
         {},
         0,
         false},
        {"no files",
         {},
         {},
         "",
         {"\tE\tmsg:[CONFIG] Aborting as no config files (*.conf) could be found.\n", noConfig},
         {},
         0,
         false},
        {"passed file missing",
         {"a.conf"},
         {"missing.conf"},
         "x\n",
         {"\tE\tmsg:[MAIN] Passed config file does not exist (check the file path exists)\n"},
         {"\tW\tmsg:[CONFIG] Could not find `missing.conf' - will now prompt for a config file to load\n"},
         0,
         true},
    };
    for (const refusal& r : rows)
    {
        // A folder for each row, so that configs of earlier rows are not offered again.
        tempDir folder;
        for (const std::string& name : r.files)
        {
            writeFile(folder.file(name), "logfile=" + folder.file("log") + "\n");
        }
        daemonProcess c = testSupport::spawnDaemon(outputs, r.args, {folder.path().string(), true});
        started.watch(c.pid);
        // A row without input has nothing to send, so the result of send() is not held against it.
        ASSERT_TRUE(c.send(r.input) || r.input.empty()) << r.what;
        // Gives the daemon an end of input. Rows without an x would otherwise leave it waiting for
        // an answer, and the test waiting for its exit.
        c.closeInput();
        EXPECT_EQ(exitStatus(c.pid), 254) << r.what;
        // Read after the exit, so both texts are complete and the exact counts below hold.
        const std::string out = readFile(c.out);
        const std::string err = readFile(c.err);
        for (const std::string& line : r.errLines)
        {
            EXPECT_NE(err.find(line), std::string::npos) << r.what << ": " << line;
        }
        for (const std::string& line : r.outLines)
        {
            EXPECT_NE(out.find(line), std::string::npos) << r.what << ": " << line;
        }
        EXPECT_EQ(occurrences(out, invalidChoice), r.invalidChoices) << r.what;
        EXPECT_EQ(occurrences(err, userAbort), r.aborted ? 1u : 0u) << r.what;
        EXPECT_EQ(out.find("Loaded config from"), std::string::npos) << r.what;
    }
}

TEST_F(Chooser, AChosenLogFileInAMissingFolderStopsTheStart)
{
    addConfig("a.conf", work.file("no/such/folder/a.log"));
    daemonProcess c = start();
    // Sent without waiting for the list; the pipe holds the answer until the daemon reads it.
    ASSERT_TRUE(c.send("0\n"));
    EXPECT_EQ(exitStatus(c.pid), 254);
    EXPECT_NE(
        readFile(c.err).find("\tE\tmsg:[MAIN] Log file path does not exist (check the folder path exists)\n"),
        std::string::npos);
}

TEST_F(Chooser, StaysQuietAsADaemon)
{
    // A detached daemon has nobody to ask: without a config file it fails
    // at once, in the foreground, and lists nothing.
    addConfig("a.conf");
    daemonProcess parent = start({"daemon"});
    // Differs from the 254 that the interactive starts above end with.
    EXPECT_EQ(exitStatus(parent.pid), 255);
    const std::string out = readFile(parent.out);
    EXPECT_EQ(out.find("going daemon"), std::string::npos) << out;
    EXPECT_EQ(out.find("[CONFIG]  ["), std::string::npos) << "nothing is listed";
    EXPECT_NE(readFile(parent.err).find("[MAIN] No config file given; a daemon cannot ask for one"),
              std::string::npos)
        << readFile(parent.err);
}

} // namespace
