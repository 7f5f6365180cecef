// What the real daemon, running as root, writes when it saves its config and
// calendar (/writeconfig, /restart, a stop): only the files the operator set
// up, through a link only where the operator put one before start-up; a
// link planted or re-pointed by anybody else is refused with a line, and
// the file it leads to stays byte for byte and mode for mode. The
// operator's own links, backups and modes keep working, and paths the
// operator wrote relative come back relative.
#include "tests/admin/server/fileWritesFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <vector>

namespace
{

using adminTest::contains;
using adminTest::eventually;
using fileWritesTest::asNobody;
using fileWritesTest::calendarText;
using fileWritesTest::FileWrites;
using fileWritesTest::isLink;
using fileWritesTest::modeOf;
using fileWritesTest::rootFile;
using testSupport::readFile;
using testSupport::tempDir;
using testSupport::writeFile;

// A link planted at the backup's name: the backup replaces the link, the
// file it led to is never written.
TEST_F(FileWrites, ALinkAtTheBackupNameIsReplacedNotWrittenThrough)
{
    const rootFile shadow(system, "shadow", 0644);
    const std::string config = home.file("station.conf");
    const std::string original = settings("# the operator's notes\n");
    writeFile(config, original);
    ::chmod(config.c_str(), 0644);
    start(config);
    std::filesystem::create_symlink(shadow.path(), config + ".bak");

    ASSERT_EQ(command("/writeconfig").status, 200);
    EXPECT_TRUE(shadow.unchanged());
    EXPECT_FALSE(isLink(config + ".bak"));
    EXPECT_EQ(readFile(config + ".bak"), original);
    EXPECT_EQ(modeOf(config + ".bak"), 0600u) << "a backup the daemon makes is private";
    EXPECT_EQ(modeOf(config), 0644u) << "the operator's mode stays, password and all";
    EXPECT_TRUE(eventually([&] {
        return contains(logs(), "[MAIN] Wrote config file " + config + " (its previous text is in " + config +
                                    ".bak) and calendar file " + home.file("calendar.xml"));
    })) << logs();
    EXPECT_EQ(stop(), 0);
}

// The calendar path is a link the operator made; re-pointed at a root file
// while the daemon runs, no save follows it: not /writeconfig, not the save
// of a /restart, not the one at the stop. The same for a chain whose middle
// link is re-pointed.
TEST_F(FileWrites, ACalendarLinkRePointedWhileRunningIsNeverFollowed)
{
    struct chainCase
    {
        const char* what;
        // The link re-pointed, relative to the station folder.
        const char* rePointed;
    };
    const std::vector<chainCase> cases = {{"the link itself", "calendar.xml"}, {"the middle of a chain", "etc/cal"}};
    for (const chainCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        tempDir station;
        const rootFile shadow(system, std::string("shadow-") + c.rePointed[0], 0640, calendarText);
        std::filesystem::create_directory(station.file("etc"));
        writeFile(station.file("real.xml"), "<eventlist></eventlist>\n");
        std::filesystem::create_symlink(station.file("real.xml"), station.file("etc/cal"));
        std::filesystem::create_symlink(station.file("etc/cal"), station.file("calendar.xml"));
        const std::string calendar = station.file("calendar.xml");
        const std::string config = home.file("station.conf");
        writeFile(config, settings("configrewrite=1\ncalendarfile=" + calendar + "\n"));
        start(config);

        std::filesystem::remove(station.file(c.rePointed));
        std::filesystem::create_symlink(shadow.path(), station.file(c.rePointed));
        const std::string refusal = "[CALENDARMGR] Could not open file. " + calendar + " (" +
                                    calendar + " is a symbolic link re-pointed since the daemon started";
        EXPECT_EQ(command("/writeconfig").status, 200);
        EXPECT_TRUE(eventually([&] {
            return contains(logs(), "[MAIN] Wrote config file " + config) &&
                   contains(logs(), "; the calendar file was not written");
        })) << logs();
        restart();
        EXPECT_EQ(stop(), 0);
        EXPECT_EQ(adminTest::occurrences(logs(), refusal), 3u) << logs();
        EXPECT_TRUE(shadow.unchanged());
        EXPECT_TRUE(isLink(calendar));
        EXPECT_EQ(readFile(station.file("real.xml")), "<eventlist></eventlist>\n");
        std::filesystem::remove(logFile());
    }
}

// The calendar file in a shared sticky folder, no file there yet: user
// nobody plants a link there to a root file, before start-up or while the
// daemon runs; the save at the stop refuses it. No login is needed for
// this, so every save must refuse on its own.
TEST_F(FileWrites, ALinkAnotherUserPlantsInASharedFolderIsNeverFollowed)
{
    for (const bool beforeStartUp : {true, false})
    {
        SCOPED_TRACE(beforeStartUp ? "planted before start-up" : "planted while running");
        tempDir shared;
        ASSERT_EQ(::chmod(shared.path().c_str(), 01777), 0);
        const rootFile shadow(system, beforeStartUp ? "shadow-before" : "shadow-while", 0640, calendarText);
        const std::string calendar = shared.file("calendar.xml");
        const std::string plant = "ln -s " + shadow.path() + " " + calendar;
        const std::string config = home.file("station.conf");
        writeFile(config, settings("calendarfile=" + calendar + "\n"));
        if (beforeStartUp)
        {
            ASSERT_EQ(asNobody(plant), 0);
        }
        start(config);
        if (!beforeStartUp)
        {
            ASSERT_EQ(asNobody(plant), 0);
        }
        EXPECT_EQ(stop(), 0);
        EXPECT_TRUE(contains(logs(), "[CALENDARMGR] Could not open file. " + calendar + " (" + calendar +
                                         " is a symbolic link owned by another user"))
            << logs();
        EXPECT_TRUE(shadow.unchanged());
        EXPECT_TRUE(isLink(calendar));
        std::filesystem::remove(logFile());
    }
}

// The calendar in a shared sticky folder whose sub-folder did not exist at
// start-up; user nobody then plants that sub-folder as a link to a root
// folder holding a root file of the calendar's name. Neither /writeconfig,
// nor the save at the stop before a /restart, nor the one at the last stop
// writes into that folder; each says which link and why, and the daemon
// carries on.
TEST_F(FileWrites, AFolderMissingAtStartUpThenPlantedAsALinkIsNeverFollowed)
{
    tempDir shared;
    ASSERT_EQ(::chmod(shared.path().c_str(), 01777), 0);
    const rootFile passwd(system, "passwd", 0644, calendarText);
    const std::string calendar = shared.file("sub/passwd");
    const std::string config = home.file("station.conf");
    writeFile(config, settings("calendarfile=" + calendar + "\n"));
    start(config);
    ASSERT_EQ(asNobody("ln -s " + system.path().string() + " " + shared.file("sub")), 0);

    EXPECT_EQ(command("/writeconfig").status, 200);
    EXPECT_TRUE(eventually([&] { return contains(logs(), "; the calendar file was not written"); })) << logs();
    restart();
    EXPECT_EQ(command("/writeconfig").status, 200);
    EXPECT_EQ(stop(), 0);
    const std::string refusal = "[CALENDARMGR] Could not open file. " + calendar + " (" + shared.file("sub") +
                                " is a symbolic link owned by another user)";
    EXPECT_EQ(adminTest::occurrences(logs(), refusal), 4u) << logs();
    EXPECT_TRUE(passwd.unchanged());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(system.path()), {}), 1)
        << "nothing was made beside it";
}

// The config file reached through a chain of links: written through while
// the chain is as the operator made it; once a link on the way is
// re-pointed at a root file, /writeconfig answers the refusal, and neither
// the rewrite of a /restart nor the one at the stop writes anything.
TEST_F(FileWrites, AConfigLinkRePointedWhileRunningIsNeverFollowed)
{
    const rootFile shadow(system, "shadow", 0600, settings("configrewrite=1\n"));
    std::filesystem::create_directory(home.file("etc"));
    const std::string real = home.file("etc/real.conf");
    writeFile(real, settings("configrewrite=1\n"));
    std::filesystem::create_symlink(real, home.file("etc/current"));
    const std::string config = home.file("station.conf");
    std::filesystem::create_symlink(home.file("etc/current"), config);
    start(config);
    ASSERT_EQ(command("/writeconfig").status, 200);
    EXPECT_TRUE(contains(readFile(real), "configrewrite=1\n"));
    EXPECT_TRUE(std::filesystem::exists(real + ".bak"));

    std::filesystem::remove(home.file("etc/current"));
    std::filesystem::create_symlink(shadow.path(), home.file("etc/current"));
    const std::string refusal = "Cannot open config file " + config + " for writing (" + config +
                                " is a symbolic link re-pointed since the daemon started (to " + shadow.path() +
                                ", not " + real + "))";
    const adminTest::httpReply refused = command("/writeconfig");
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.body, refusal);
    restart();
    EXPECT_EQ(stop(), 0);
    EXPECT_EQ(adminTest::occurrences(logs(), refusal), 3u) << logs();
    EXPECT_TRUE(shadow.unchanged());
    EXPECT_FALSE(std::filesystem::exists(shadow.path() + ".bak"));
}

// A config named relative, as when the daemon is started in its station
// folder ("mirolane link.conf"): a write refused there is one line, tagged as
// the other config lines are, naming the file so that it is found from
// anywhere; the admin gets the same text.
TEST_F(FileWrites, ARefusedConfigWriteIsOneTaggedLineNamingTheFileFromAnywhere)
{
    const std::string config = home.file("link.conf");
    writeFile(config, settings(""));
    start("link.conf");
    std::filesystem::rename(config, home.file("real.conf"));
    std::filesystem::create_symlink(home.file("real.conf"), config);

    const std::string refusal = "Cannot open config file " + config + " for writing (" + config +
                                " is a symbolic link that was not there when the daemon started)";
    const adminTest::httpReply refused = command("/writeconfig");
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.body, refusal);
    EXPECT_TRUE(eventually([&] { return contains(logs(), "\tE\tmsg:[MAIN] " + refusal + "\n"); })) << logs();
    EXPECT_EQ(stop(), 0);
    EXPECT_EQ(adminTest::occurrences(logs(), refusal), 1u) << logs();
    EXPECT_FALSE(contains(logs(), "handleWebEvent")) << logs();
}

// The operator's own set-up: config and calendar are links made by root
// before start-up in root's folders. Both are written through, the links
// stay, the backup is beside the config's real file, and every mode the
// operator gave stays.
TEST_F(FileWrites, TheOperatorsLinksAreWrittenThroughAndModesKept)
{
    tempDir etc;
    ASSERT_EQ(::chmod(etc.path().c_str(), 0755), 0);
    const std::string real = etc.file("station.conf");
    const std::string realCalendar = etc.file("calendar.xml");
    const std::string original = settings("configrewrite=1\ncalendarfile=" + home.file("calendar.xml") + "\n");
    writeFile(real, original);
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    writeFile(realCalendar, "<eventlist></eventlist>\n");
    ASSERT_EQ(::chmod(realCalendar.c_str(), 0644), 0);
    const std::string config = home.file("station.conf");
    std::filesystem::create_symlink(real, config);
    std::filesystem::create_symlink(realCalendar, home.file("calendar.xml"));
    start(config);
    ASSERT_EQ(adminTest::curl({"-u", "admin:pw", "--data-binary",
                               "op=addevent&seq=1&type=relay&url=http://127.0.0.1:1/a&starttime=12:00:00",
                               "http://127.0.0.1:" + std::to_string(port) + "/api"})
                  .status,
              200);
    ASSERT_EQ(command("/writeconfig").status, 200);
    EXPECT_TRUE(eventually([&] {
        return contains(logs(), "[MAIN] Wrote config file " + real + " (its previous text is in " + real +
                                    ".bak) and calendar file " + realCalendar);
    })) << logs();
    EXPECT_EQ(stop(), 0);

    EXPECT_TRUE(isLink(config));
    EXPECT_TRUE(isLink(home.file("calendar.xml")));
    EXPECT_TRUE(contains(readFile(real), "configrewrite=1\n"));
    EXPECT_EQ(readFile(real + ".bak"), original);
    EXPECT_TRUE(contains(readFile(realCalendar), "http://127.0.0.1:1/a"));
    EXPECT_EQ(modeOf(real), 0640u);
    EXPECT_EQ(modeOf(realCalendar), 0644u);
    EXPECT_FALSE(std::filesystem::exists(config + ".bak"));
    EXPECT_FALSE(contains(logs(), "Could not open file")) << logs();
    std::vector<std::string> beside;
    for (const auto& entry : std::filesystem::directory_iterator(etc.path()))
    {
        beside.push_back(entry.path().filename().string());
    }
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"calendar.xml", "station.conf", "station.conf.bak"}));
}

// A daemon runs in "/", so it reads the operator's relative paths against
// the folder it was started in; the file it writes back keeps them as the
// operator wrote them (and the defaults as the defaults read), so that the
// station folder can be moved or copied. An absolute path stays absolute.
TEST(WriteConfigPaths, RelativePathsComeBackAsTheOperatorWroteThem)
{
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    tempDir home;
    tempDir outputs;
    testSupport::daemonReaper reaper;
    const int port = testSupport::freePortPair();
    std::filesystem::create_directories(home.file("music"));
    std::filesystem::create_directories(home.file("lists"));
    adminTest::writeSineWav(home.file("music/tone.wav"));
    writeFile(home.file("music/main.lst"), "tone.wav\n");
    writeFile(home.file("lists/rock.lst"), "../music/tone.wav\n");
    const std::vector<std::string> asWritten = {
        "logfile=logs/daemon.log",
        "calendarfile=cal.xml",
        "playlistfile=music/main.lst",
        "djbroadcasts=recs/",
        "playlists=lists/",
        "vuimagedirectory=./vu/",
        "flashpolicyfile=" + home.file("policy.xml"),
        "playlistfilename_1=rock",
        "playlistfilepath_1=lists/rock.lst",
    };
    // The main playlist joins the registry, which is written back whole,
    // in the order of the names.
    const std::vector<std::string> registry = {
        "playlistfilename_1=main",
        "playlistfilepath_1=music/main.lst",
        "playlistfilename_2=rock",
        "playlistfilepath_2=lists/rock.lst",
    };
    std::string config = "screenlog=0\nadminport=" + std::to_string(port) + "\nadminpassword=pw\n";
    for (const std::string& line : asWritten)
    {
        config += line + "\n";
    }
    std::filesystem::create_directories(home.file("logs"));
    writeFile(home.file("station.conf"), config);
    testSupport::daemonProcess parent =
        testSupport::spawnDaemon(outputs, {"daemon", "station.conf"}, {home.path().string(), false});
    reaper.watch(parent.pid);
    ASSERT_EQ(testSupport::exitStatus(parent.pid), 0) << readFile(parent.err);
    const std::string out = readFile(parent.out);
    const std::string prefix = "mirolane going daemon with PID [";
    ASSERT_EQ(out.rfind(prefix, 0), 0u) << out;
    const pid_t pid = std::stoi(out.substr(prefix.size()));
    reaper.watch(pid);
    ASSERT_TRUE(eventually([&] { return testSupport::accepting(port); }, 30)) << readFile(home.file("logs/daemon.log"));

    ASSERT_EQ(adminTest::curl({"-u", "admin:pw", "http://127.0.0.1:" + std::to_string(port) + "/writeconfig"}).status,
              200);
    const std::string written = readFile(home.file("station.conf"));
    std::vector<std::string> expected(asWritten.begin(), asWritten.end() - 2);
    expected.insert(expected.end(), registry.begin(), registry.end());
    // Defaults the operator left alone read as the defaults do.
    expected.push_back("archive=priority/archived/");
    for (const std::string& line : expected)
    {
        EXPECT_TRUE(contains(written, "\n" + line + "\n") || written.rfind(line + "\n", 0) == 0)
            << line << " in\n"
            << written;
    }
    EXPECT_TRUE(eventually([&] {
        return contains(readFile(home.file("logs/daemon.log")),
                        "[MAIN] Wrote config file " + home.file("station.conf") + " (its previous text is in " +
                            home.file("station.conf.bak") + ") and calendar file " + home.file("cal.xml"));
    })) << readFile(home.file("logs/daemon.log"));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(testSupport::exitStatus(pid), 0);
}

} // namespace
