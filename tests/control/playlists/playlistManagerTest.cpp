// The playlist registry, priority ".lst" files, lists written for the API,
// the replay-gain work list and head start, and the registry copy that the
// config writer takes.
#include "control/playlists/playlistManager.h"
#include "control/playlists/remoteApp.h"

#include "runtime/sync/quitFlag.h"

#include "tests/control/playlistTestSupport.h"
#include "tests/support/errorText.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

using playlistTest::logged;
using playlistTest::mediaFolder;
using playlistTest::optionScope;
using playlistTest::paths;
using playlistTest::recordingCalendar;
using testSupport::errorText;

// Names of the files and folders directly inside the folder, sorted because the iterator's order
// is unspecified. The folder must exist, or the iterator throws.
std::vector<std::string> folderNames(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
    {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A manager with its main playlist (m1, m2, unshuffled) and priority folders.
class PlaylistManager : public ::testing::Test
{
protected:
    PlaylistManager()
    {
        media.touch("m1.mp3");
        media.touch("m2.mp3");
        mainPath = media.write("main.m3u", "m1.mp3\nm2.mp3\n");
        std::filesystem::create_directories(priority);
        // The archive lies inside the priority folder, which is why "archived" turns up when that
        // folder is listed.
        std::filesystem::create_directories(archive);
        manager.setCalendar(&calendar);
    }

    // Kept apart from the constructor because the manager reads the main list and takes its
    // folders at this call. Tests that rewrite the list or remove a folder do so first.
    void start()
    {
        // Folder names without their trailing "/": the manager adds it.
        manager.setDirectories(mainPath, priority, archive.substr(0, archive.size() - 1));
    }

    // Drops a priority list naming the given files (created in the media folder).
    void drop(const std::string& name, const std::vector<std::string>& files)
    {
        std::string content;
        for (const std::string& f : files)
        {
            // The path is absolute, so the entry still resolves after the list has been moved to
            // the archive. The lines end in CR LF, as in the lists the manager writes itself.
            content += media.touch(f) + "\r\n";
        }
        testSupport::writeFile(priority + "/" + name, content);
    }

    // Makes n selections and returns the file names without their folders, with "" where nothing
    // was chosen. A priority list is noticed during a selection, so it has to be dropped before
    // the call that should play it.
    std::vector<std::string> play(int n)
    {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i)
        {
            const std::string p = manager.selectNextEntry().current.path().toStdString();
            out.push_back(p.empty() ? "" : std::filesystem::path(p).filename().string());
        }
        return out;
    }

    std::set<std::string> registeredNames()
    {
        std::set<std::string> names;
        for (const auto& [name, path] : manager.getRegistry())
        {
            names.insert(name.toStdString());
        }
        return names;
    }

    // Shuffling is off so that the order of the main list can be compared exactly. The three
    // members below depend on the declaration order: the two folder paths are made from the media
    // folder.
    optionScope options{"nextlookahead=3\nshuffle=0\n"};
    mediaFolder media;
    std::string mainPath;
    std::string priority = media.file("priority");
    // Ends in "/" so that tests can append a file name directly.
    std::string archive = media.file("priority/archived/");
    // The manager keeps a pointer to it, so it is declared first and outlives the manager.
    recordingCalendar calendar;
    playlistManager manager;
};

TEST_F(PlaylistManager, PriorityListPlaysAtOnceAndIsArchived)
{
    start();
    EXPECT_EQ(play(1), std::vector<std::string>{"m1.mp3"});
    drop("urgent.lst", {"p1.mp3", "p2.mp3"});
    EXPECT_EQ(play(2), (std::vector<std::string>{"p1.mp3", "p2.mp3"}));
    // The file is moved when it is picked up. Nothing but the archive folder is left here, so a
    // later scan cannot play the list a second time.
    EXPECT_EQ(folderNames(priority), std::vector<std::string>{"archived"});
    EXPECT_EQ(folderNames(archive), std::vector<std::string>{"urgent.lst"});
    std::set<std::string> names = registeredNames();
    ASSERT_EQ(names.size(), 2u);
    // A search from the back limited to position 0 is a "starts with" test. The set is sorted, so
    // main comes before urgent_; only the beginning of the second name is compared because the
    // manager appends more to it.
    EXPECT_EQ(names.begin()->rfind("main", 0), 0u);
    EXPECT_EQ(std::next(names.begin())->rfind("urgent_", 0), 0u);

    // Used up: the main playlist goes on and the priority name is unregistered.
    EXPECT_EQ(play(2), (std::vector<std::string>{"m2.mp3", "m1.mp3"}));
    // The main list went on with m2, where it had been interrupted, and then wrapped round to m1.
    // The archived file outlives its registry name, as the last check shows.
    EXPECT_EQ(registeredNames(), std::set<std::string>{"main"});
    // The calendar saw a single id, -2. The main playlist, which has id -1 in the queue, does not
    // appear.
    EXPECT_EQ(calendar.ids(), std::vector<int>{-2});
    EXPECT_EQ(folderNames(archive), std::vector<std::string>{"urgent.lst"});
}

TEST_F(PlaylistManager, SeveralPriorityListsPlayOneAfterAnother)
{
    start();
    drop("a.lst", {"a1.mp3", "a2.mp3"});
    drop("b.lst", {"b1.mp3"});
    // Which list comes first depends on the order in which the folder is read, so both orders are
    // accepted. What must hold is that the lists do not mix and that the main one waits for both:
    // four selections cover two, one and one file.
    const std::vector<std::string> order = play(4);
    const std::vector<std::string> aFirst = {"a1.mp3", "a2.mp3", "b1.mp3", "m1.mp3"};
    const std::vector<std::string> bFirst = {"b1.mp3", "a1.mp3", "a2.mp3", "m1.mp3"};
    EXPECT_TRUE(order == aFirst || order == bFirst) << ::testing::PrintToString(order);
    EXPECT_EQ(folderNames(archive), (std::vector<std::string>{"a.lst", "b.lst"}));
}

TEST_F(PlaylistManager, OnlyNamesEndingInLstArePickedUp)
{
    start();
    // Three near misses: the ending in the middle, another ending, and the ending with no name in
    // front. All three stay where they are, and the main list simply wraps round.
    drop("backup.lst.bak", {"x.mp3"});
    drop("notes.txt", {"y.mp3"});
    drop(".lst", {"z.mp3"});
    EXPECT_EQ(play(3), (std::vector<std::string>{"m1.mp3", "m2.mp3", "m1.mp3"}));
    EXPECT_EQ(folderNames(priority),
              (std::vector<std::string>{".lst", "archived", "backup.lst.bak", "notes.txt"}));
}

TEST_F(PlaylistManager, FailedMoveIsLoggedOnceAndTheFileSkipped)
{
    // Without an archive the move cannot succeed. It is removed before start() so that it is
    // absent from the first scan on.
    std::filesystem::remove_all(archive);
    start();
    testSupport::logCapture log;
    drop("stuck.lst", {"s1.mp3"});
    // Three selections with the stuck file in place. Its song is never played: a list that cannot
    // be moved away would be found again at the next scan.
    EXPECT_EQ(play(3), (std::vector<std::string>{"m1.mp3", "m2.mp3", "m1.mp3"}));
    const std::string moveError = "[PLAYLISTMGR] Could not move priority playlist " + priority +
                                  "/stuck.lst to " + archive + "stuck.lst";
    // A count of exactly 1 after three selections shows that the failed file is remembered and
    // does not fill the log.
    EXPECT_EQ(logged(log, 'E', moveError), 1) << log.text();
    EXPECT_TRUE(std::filesystem::exists(priority + "/stuck.lst"));

    // Taken away and dropped again once the archive exists: it plays.
    std::filesystem::remove(priority + "/stuck.lst");
    // This selection happens while the file is gone. The list dropped afterwards under the same
    // name is treated as new, although the earlier one had failed.
    EXPECT_EQ(play(1), std::vector<std::string>{"m2.mp3"});
    std::filesystem::create_directories(archive);
    drop("stuck.lst", {"s1.mp3"});
    EXPECT_EQ(play(1), std::vector<std::string>{"s1.mp3"});
}

// A priority folder reached through a link anybody could have planted (one
// in a folder every user can write to): no list is moved out of the folder
// it leads to, and one line says why, however often the folder is scanned.
TEST_F(PlaylistManager, APriorityFolderLinkInASharedFolderIsNotFollowed)
{
    testSupport::tempDir shared;
    // Mode 01777 lets all users write and sets the sticky bit, the usual mode of /tmp. The mode is
    // set with chmod because the umask could take bits away at creation.
    ASSERT_EQ(::chmod(shared.path().c_str(), 01777), 0);
    std::filesystem::create_symlink(priority, shared.file("priority"));
    // Written through the real path, so the list is certainly there to be found through the link.
    drop("planted.lst", {"x1.mp3"});
    // Replaces start(), with the link in the place of the real folder. The main list and the
    // archive are the usual ones, so the link is the one difference from the other tests.
    manager.setDirectories(mainPath, shared.file("priority"), archive.substr(0, archive.size() - 1));
    testSupport::logCapture log;
    EXPECT_EQ(play(3), (std::vector<std::string>{"m1.mp3", "m2.mp3", "m1.mp3"}));
    // The path appears twice: first with the "/" the manager adds to folder names, then without
    // it, as the link itself.
    EXPECT_EQ(logged(log, 'E',
                     "[PLAYLISTMGR] Priority playlists are not taken from " + shared.file("priority") + "/ (" +
                         shared.file("priority") + " is a symbolic link in a folder other users can write to)"),
              1)
        << log.text();
    EXPECT_TRUE(std::filesystem::exists(priority + "/planted.lst"));
    EXPECT_TRUE(folderNames(archive).empty());
}

TEST_F(PlaylistManager, MissingPriorityFolderIsNoError)
{
    // This takes the archive along, since it lies inside. The main list must play on as if no
    // priority folder had been set up.
    std::filesystem::remove_all(priority);
    start();
    testSupport::logCapture log;
    EXPECT_EQ(play(2), (std::vector<std::string>{"m1.mp3", "m2.mp3"}));
    EXPECT_EQ(logged(log, 'E', ""), 0);
}

TEST_F(PlaylistManager, RegistryOperations)
{
    start();
    const std::string other = media.write("other.m3u", "m2.mp3\n");
    // All three names point at the same file. The entry for main is passed over because the
    // manager already has its main playlist, and the path from setDirectories stays.
    manager.registerFromConfig({{"main", other}, {"other", other}, {"third", other}});
    EXPECT_EQ(manager.getRegistry().at("main").toStdString(), mainPath);
    // A name the operator registered is never taken over from the network,
    // by a file or by a written list; a name registered here may be moved.
    EXPECT_EQ(errorText([&] { manager.registerPlaylist("main", other, false); }),
              "You cannot replace the main playlist");
    // Registering the name again with another path is refused because it came from the
    // configuration.
    EXPECT_EQ(errorText([&] { manager.registerPlaylist("third", mainPath, false); }),
              "third is already registered and cannot be replaced");
    EXPECT_EQ(errorText([&] { manager.writeList("main", {media.touch("m3.mp3")}, false); }),
              "You cannot replace the main playlist");
    EXPECT_EQ(errorText([&] { manager.writeList("third", {media.touch("m3.mp3")}, false); }),
              "third is already registered and cannot be replaced");
    // The two refused writes above left no file, so the name is checked before anything is
    // written.
    EXPECT_TRUE(folderNames(archive).empty());
    manager.registerPlaylist("fourth", other, false);
    // The second call moves the name to another path without an error, because "fourth" came
    // through registerPlaylist and not from the configuration.
    manager.registerPlaylist("fourth", mainPath, false);
    EXPECT_EQ(manager.getRegistry().at("fourth").toStdString(), mainPath);
    manager.deletePlaylist("fourth", false);
    // Deleting is allowed even for a name from the configuration, and it frees the name: the
    // registration on the next line succeeds where the same call was refused above.
    manager.deletePlaylist("third", false);
    manager.registerPlaylist("third", mainPath, false);
    // The names come out in alphabetical order, joined by line breaks with none at the end.
    // "fourth" is gone and "third" now shows its new path.
    EXPECT_EQ(manager.registryText(), "Playlist registry: name:main path:" + mainPath +
                                          "\nname:other path:" + other + "\nname:third path:" + mainPath);

    EXPECT_EQ(errorText([&] { manager.deletePlaylist("main", false); }),
              "You cannot delete the main playlist");
    EXPECT_EQ(errorText([&] { manager.deletePlaylist("nothing", false); }), "nothing not found");
    EXPECT_EQ(errorText(
                  [&]
                  {
                      std::deque<playlistEntry> entries;
                      manager.loadRegisteredPlaylist("nothing", entries);
                  }),
              "nothing not found");

    // Only a list written through writeList may go with its file; asking that
    // of any other changes nothing.
    EXPECT_EQ(errorText([&] { manager.deletePlaylist("other", true); }),
              "other was not written through addplaylist; only such lists can be deleted with their file");
    // The refusal comes before any change: both the file and the name are still there.
    EXPECT_TRUE(std::filesystem::exists(other));
    EXPECT_EQ(registeredNames(), (std::set<std::string>{"main", "other", "third"}));

    // A playing playlist that is deleted plays on; its file stays unless asked.
    ASSERT_TRUE(manager.activatePlaylist(4, "other", true, 3, false, 0, std::time(nullptr)));
    manager.deletePlaylist("other", false);
    EXPECT_TRUE(std::filesystem::exists(other));
    EXPECT_EQ(registeredNames(), (std::set<std::string>{"main", "third"}));
    // The list has one entry and was activated for more than one pass, so it gives m2 twice. The
    // queue holds its own entries and does not need the registry name any more.
    EXPECT_EQ(play(2), (std::vector<std::string>{"m2.mp3", "m2.mp3"}));

    manager.writeList("written", {media.touch("m3.mp3")}, false);
    // The path has to be fetched before the deletion, because the registry entry that knows it
    // disappears with it.
    const std::string written = manager.getRegistry().at("written").toStdString();
    manager.deletePlaylist("written", true);
    EXPECT_FALSE(std::filesystem::exists(written));
}

TEST_F(PlaylistManager, StatusAndListing)
{
    start();
    uniString::utf8 name, path, current, next;
    // Fills its four arguments. Before the first selection the playlist is known but there is no
    // current or next track, so the last two are empty.
    manager.getStatus(name, path, current, next);
    EXPECT_EQ(name.toStdString(), "main");
    EXPECT_EQ(path.toStdString(), mainPath);
    EXPECT_EQ(current.toStdString(), "");
    EXPECT_EQ(next.toStdString(), "");

    play(1);
    manager.getStatus(name, path, current, next);
    EXPECT_EQ(current.toStdString(), media.file("m1.mp3"));
    // The next track is already known after one selection, as a preview: asking for the status
    // does not advance the list.
    EXPECT_EQ(next.toStdString(), media.file("m2.mp3"));

    std::vector<std::pair<uniString::utf8, uniString::utf8>> pairs;
    uniString::utf8 currentName, mainName;
    manager.listPlaylists(pairs, currentName, mainName);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].first.toStdString(), "main");
    // The playing list and the main list are reported separately. They agree here because no other
    // list has been activated.
    EXPECT_EQ(currentName.toStdString(), "main");
    EXPECT_EQ(mainName.toStdString(), "main");
}

TEST_F(PlaylistManager, ActivationAndDeactivationProblemsAreLogged)
{
    start();
    testSupport::logCapture log;
    // An unknown name is reported by the return value and a log line, not by an exception, so a
    // caller that ignores the result would miss it.
    EXPECT_FALSE(manager.activatePlaylist(3, "unknown", false, 1, false, 0, std::time(nullptr)));
    EXPECT_EQ(
        logged(log, 'E',
               "[PLAYLISTMGR] Could not activate playlist `unknown' because not registered (make sure to use "
               "the symbolic name for the playlist (playlistfilename_XX for the playlist)"),
        1);
    // No active playlist has this id. That is logged as information, not as an error, and nothing
    // is thrown.
    manager.deactivateByCalendarId(77);
    EXPECT_EQ(logged(log, 'I',
                     "[PLAYLISTMGR] Could not deactivate playlist with calendar id 77. It was not found."),
              1);
    manager.registerPlaylist("cal", mainPath, false);
    // The first argument is the calendar id that the next call uses to take the playlist out
    // again.
    ASSERT_TRUE(manager.activatePlaylist(3, "cal", true, 9, false, 0, std::time(nullptr)));
    manager.deactivateByCalendarId(3);
    EXPECT_EQ(logged(log, 'I', "[PLAYLISTMGR] Deactivating playlist=cal id=3"), 1);
    // Just the main playlist is left, with its own id of -1, so the deactivated one was removed
    // from the queue and not merely marked.
    EXPECT_EQ(manager.queueText(), "name:main priority:0 loop:1 shuffle:0 id:-1 stop:0");
}

TEST_F(PlaylistManager, WrittenListReadsBackAndIsRegistered)
{
    start();
    const std::vector<uniString::utf8> lines = {media.touch("w1.mp3"), media.touch("w2.flac"),
                                                media.touch("w3.ogg")};
    manager.writeList("api", lines, false);
    const std::vector<std::string> written = folderNames(archive);
    ASSERT_EQ(written.size(), 1u);
    // The file name starts with the list's name and an underscore and ends in .lst. The part
    // between them is left unchecked, since the manager chooses it.
    EXPECT_EQ(written[0].rfind("api_", 0), 0u);
    EXPECT_EQ(written[0].substr(written[0].size() - 4), ".lst");
    const std::string file = archive + written[0];
    // Each line ends in CR LF, the last one too, and the absolute paths are written unchanged.
    EXPECT_EQ(testSupport::readFile(file), lines[0].toStdString() + "\r\n" + lines[1].toStdString() + "\r\n" +
                                               lines[2].toStdString() + "\r\n");
    EXPECT_EQ(manager.getRegistry().at("api").toStdString(), file);
    std::deque<playlistEntry> entries;
    // The round trip through the reader has to give the same paths in the same order, so writer
    // and reader must agree on the format.
    manager.loadRegisteredPlaylist("api", entries);
    EXPECT_EQ(paths(entries), (std::vector<std::string>{lines[0].toStdString(), lines[1].toStdString(),
                                                        lines[2].toStdString()}));

    // A second list of the same name never overwrites the first.
    manager.writeList("api", {lines[0]}, false);
    // Both files stay in the archive. The first is not removed when the name moves on to the
    // second.
    EXPECT_EQ(folderNames(archive).size(), 2u);
}

TEST_F(PlaylistManager, ListInputThatWouldChangeTheFileIsRefused)
{
    start();
    // A link inside the media folder to a file outside every playlist folder.
    testSupport::tempDir elsewhere;
    // The target must exist so that the link resolves. The refusal then depends on where the link
    // leads and not on a missing file.
    testSupport::writeFile(elsewhere.file("x.mp3"), "");
    const std::string outsideLink = media.file("link.mp3");
    std::filesystem::create_symlink(elsewhere.file("x.mp3"), outsideLink);
    // Each row breaks one rule for a name or a line. The row with a NUL in the name expects text
    // without the closing bracket, because an exception message read as a C string ends at that
    // byte. Names and lines with a NUL are built with an explicit length for the same reason. Bad
    // lines are reported with the list's name, not with their own content.
    const struct
    {
        std::string name;
        std::vector<uniString::utf8> lines;
        std::string error;
    } cases[] = {
        {"../escape", {"/a.mp3"}, "invalid playlist name [../escape]"},
        {"", {"/a.mp3"}, "invalid playlist name []"},
        {std::string("nul\0x", 5), {"/a.mp3"}, "invalid playlist name [nul"},
        {"lines", {"/a.mp3\n#!rm -rf /"}, "invalid playlist line in lines"},
        {"lines", {"/a.mp3\r"}, "invalid playlist line in lines"},
        {"lines", {uniString::utf8(std::string("/a\0.mp3", 7))}, "invalid playlist line in lines"},
        {"a.b", {"/a.mp3"}, "invalid playlist name [a.b]"},
        {"sp ace", {"/a.mp3"}, "invalid playlist name [sp ace]"},
        {"caf\xc3\xa9", {"/a.mp3"}, "invalid playlist name [caf\xc3\xa9]"},
        // No network request may write a comment or a command line.
        {"lines", {"#!touch /tmp/owned"}, "invalid playlist line in lines"},
        {"lines", {"# a comment"}, "invalid playlist line in lines"},
        {"lines", {""}, "invalid playlist line in lines"},
        // Every entry must lie inside the playlist folders.
        {"lines",
         {"/etc/passwd.mp3"},
         "the playlist entry /etc/passwd.mp3 is not inside the playlist folders"},
        {"lines",
         {"../../../../../../etc/x.mp3"},
         "the playlist entry ../../../../../../etc/x.mp3 is not inside the playlist folders"},
        {"lines",
         {"..\\..\\..\\..\\..\\..\\etc\\x.mp3"},
         "the playlist entry ..\\..\\..\\..\\..\\..\\etc\\x.mp3 is not inside the playlist folders"},
        {"lines",
         {uniString::utf8(outsideLink)},
         "the playlist entry " + outsideLink + " is not inside the playlist folders"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(errorText([&] { manager.writeList(c.name, c.lines, false); }), c.error) << c.name;
    }
    // After all refusals the archive is empty and the registry unchanged: the whole input is
    // checked before a file is created or a name stored.
    EXPECT_TRUE(folderNames(archive).empty());
    EXPECT_EQ(registeredNames(), std::set<std::string>{"main"});

    std::filesystem::remove_all(archive);
    // Name and entry are acceptable this time, so the call gets as far as opening the file, and
    // only the absent archive makes it fail.
    const std::string error = errorText([&] { manager.writeList("gone", {media.touch("a.mp3")}, false); });
    // The file name has a middle part that the test cannot predict, so the message is compared by
    // its beginning and its end.
    EXPECT_EQ(error.rfind("could not open file " + archive + "gone_", 0), 0u) << error;
    const std::string why = ".lst for writing (" + archive.substr(0, archive.size() - 1) +
                            " cannot be reached: No such file or directory)";
    EXPECT_EQ(error.substr(error.size() - why.size()), why) << error;
}

// Whatever bytes an entry holds, the written list reads back through the real
// reader as plain files: never a PLS list, a comment, the end mark or a "#!"
// command.
TEST_F(PlaylistManager, WrittenEntriesNeverReadBackAsCommands)
{
    start();
    const std::string marker = "PWNED";
    const std::string bom = "\xEF\xBB\xBF";
    // Each list tries another way to be taken for something else on reading back: a PLS header,
    // with or without a byte-order mark, a command, a File line, the end marker or a comment. Some
    // place the header after a plain entry, since the reader accepts it there as well.
    const std::vector<std::vector<std::string>> lists = {
        {"[playlist]", "File1=#!touch " + marker},
        {"[playlist]", "NumberOfEntries=1", "File1=#!touch " + marker, "Title1=x"},
        {bom + "[playlist]", "File1=#!touch " + marker},
        {bom + "#!touch " + marker},
        {"m1.mp3", "[playlist]", "File2=#!touch " + marker},
        {"File1=#!touch " + marker},
        {"[playlist]", "File1=###!EOF", "m2.mp3"},
        {"m1.mp3", "File1=# comment", "*.mp3"},
    };
    for (const std::vector<std::string>& list : lists)
    {
        std::vector<uniString::utf8> lines;
        std::vector<std::string> expected;
        for (const std::string& line : list)
        {
            lines.emplace_back(line);
            // Relative entries name files of the archive folder ("[...]" and
            // "*" are wildcard patterns there).
            if (line.find_first_of("*[") == std::string::npos && line != "m1.mp3" && line != "m2.mp3")
            {
                // The whole line becomes a file name in the archive folder, for example one called
                // "File1=#!touch PWNED". The file is created because the reader drops entries that
                // do not exist, and the test wants to see the line come back as a plain file.
                // m1.mp3 and m2.mp3 are left out: they exist in the media folder, not in the
                // archive.
                expected.push_back(std::filesystem::path(archive + line).lexically_normal().string());
                testSupport::writeFile(expected.back(), "");
            }
        }
        const std::string what = testing::PrintToString(list);
        if (manager.getRegistry().count("api") != 0)
        {
            // The list of the previous round goes together with its file, so each round starts
            // with the name free.
            manager.deletePlaylist("api", true);
        }
        ASSERT_NO_THROW(manager.writeList("api", lines, false)) << what;
        const std::string file = manager.getRegistry().at("api").toStdString();
        std::istringstream written(testSupport::readFile(file));
        for (std::string line; std::getline(written, line);)
        {
            // This is what makes the rest hold: a line that begins with "/" cannot begin with "#",
            // "[" or a byte-order mark, so the reader has no reason to treat it as anything but a
            // path.
            EXPECT_EQ(line.rfind('/', 0), 0u) << what << ": " << line;
        }
        std::deque<playlistEntry> entries;
        manager.loadRegisteredPlaylist("api", entries);
        for (const playlistEntry& entry : entries)
        {
            // Checked on what the reader returns, not on the text of the file, because this is the
            // form in which a command would be run.
            EXPECT_FALSE(isRemoteAppLine(entry.path())) << what << ": " << entry.path().toStdString();
            EXPECT_EQ(entry.path().toStdString().rfind('/', 0), 0u) << what;
        }
        const std::vector<std::string> read = paths(entries);
        for (const std::string& path : expected)
        {
            // Looks for the path anywhere in the result, since pattern lines may add entries of
            // their own and the exact list is not fixed.
            EXPECT_NE(std::find(read.begin(), read.end(), path), read.end()) << what << ": " << path;
        }
    }
}

// The main playlist and the priority folder's lists are the operator's and
// run their commands; a name the API points at the main playlist's file reads
// it afresh, without them, not from the main playlist's cache.
TEST_F(PlaylistManager, ApiNamesNeverRunTheCommandsOfTheOperatorsFiles)
{
    // Neither file exists at first. Each script creates its own, so its presence later tells
    // whether that list's command was run.
    const std::string fromMain = media.file("FROM_MAIN");
    const std::string fromPriority = media.file("FROM_PRIORITY");
    // Done before start(), because the manager reads the main list at that point.
    testSupport::writeFile(mainPath,
                           "#!" + media.script("main.sh", "touch " + fromMain + "\n") + "\nm1.mp3\n");
    start();
    manager.registerPlaylist("api", mainPath, false);
    std::deque<playlistEntry> listed;
    manager.loadRegisteredPlaylist("api", listed);
    // The command line is missing from the result although the file holds it. The manager's cached
    // copy of the same file would still contain it, so this name must not be served from there.
    EXPECT_EQ(paths(listed), std::vector<std::string>{media.file("m1.mp3")});
    ASSERT_TRUE(manager.activatePlaylist(3, "api", false, 5, false, 0, std::time(nullptr)));
    EXPECT_EQ(play(1), std::vector<std::string>{"m1.mp3"});
    // Neither loading the API name nor selecting from it has run the script.
    EXPECT_FALSE(std::filesystem::exists(fromMain));

    testSupport::writeFile(priority + "/news.lst",
                           "#!" + media.script("news.sh", "touch " + fromPriority + "\n") + "\n" +
                               media.file("m2.mp3") + "\n");
    EXPECT_EQ(play(2), (std::vector<std::string>{"m2.mp3", "m1.mp3"}));
    // The priority list's command ran on the way to m2. By the end of the second selection the
    // main list's command had run too, so the rule follows how a list came in and not what its
    // file contains.
    EXPECT_TRUE(std::filesystem::exists(fromPriority));
    EXPECT_TRUE(std::filesystem::exists(fromMain));
}

// Adds the calls for the replay-gain work list to the manager fixture. Registering a playlist with
// true as the last argument hands its files to that feed, and nextReplayGainFile gives them out
// one at a time.
class ReplayGainFeed : public PlaylistManager
{
protected:
    // Creates the files and a list naming them, and returns the list's path. Registering it is
    // left to the test, because the order of registration matters.
    std::string list(const std::string& name, const std::vector<std::string>& files)
    {
        std::string content;
        for (const std::string& f : files)
        {
            content += media.touch(f) + "\n";
        }
        return media.write(name, content);
    }
    // An empty string means the feed has no work left.
    std::string nextFile()
    {
        const std::string p = manager.nextReplayGainFile().path().toStdString();
        return p.empty() ? "" : std::filesystem::path(p).filename().string();
    }
};

TEST_F(ReplayGainFeed, NewestListFirstAndHeadStartAfterTheRunAhead)
{
    start();
    manager.registerPlaylist("older", list("older.m3u", {"o1.mp3", "o2.mp3"}), true);
    // Registered last, so its file n1.mp3 is given out before the two of the older list.
    manager.registerPlaylist("newer", list("newer.m3u", {"n1.mp3"}), true);
    testSupport::logCapture log;
    // The default run-ahead of 2: set when the third file is asked for.
    EXPECT_EQ(nextFile(), "n1.mp3");
    EXPECT_FALSE(manager.replayGainHeadStartIsDone());
    EXPECT_EQ(nextFile(), "o1.mp3");
    EXPECT_FALSE(manager.replayGainHeadStartIsDone());
    EXPECT_EQ(nextFile(), "o2.mp3");
    // Two files may be worked on ahead. Asking for a third means the first two have been dealt
    // with, so the head start is set now and not at the second request.
    EXPECT_TRUE(manager.replayGainHeadStartIsDone());
    EXPECT_EQ(nextFile(), "");
    // Each list leaves the feed with one line, when its files have been used up.
    EXPECT_EQ(logged(log, 'I', "[PLAYLISTMGR] Deactivating playlist for replay gain newer"), 1);
    EXPECT_EQ(logged(log, 'I', "[PLAYLISTMGR] Deactivating playlist for replay gain older"), 1);
    // Returns at once because the head start is set. If it were not, this call would block the
    // test.
    manager.waitForReplayGainHeadStart();
}

TEST_F(ReplayGainFeed, RunAheadZeroAndAnEmptyFeedSetTheHeadStart)
{
    {
        // Opened before the manager is created, so the manager never sees the default run-ahead.
        // With zero, the first request already sets the head start.
        optionScope none("replaygainrunahead=0\n");
        playlistManager mgr;
        mgr.registerPlaylist("one", list("one.m3u", {"x.mp3"}), true);
        EXPECT_FALSE(mgr.replayGainHeadStartIsDone());
        EXPECT_EQ(std::filesystem::path(mgr.nextReplayGainFile().path().toStdString()).filename(), "x.mp3");
        EXPECT_TRUE(mgr.replayGainHeadStartIsDone());
    }
    playlistManager empty;
    // A feed with no work sets the head start at the first request. Otherwise a thread waiting for
    // it would have nothing to end its wait.
    EXPECT_EQ(empty.nextReplayGainFile().path().toStdString(), "");
    EXPECT_TRUE(empty.replayGainHeadStartIsDone());
}

TEST_F(ReplayGainFeed, DeletingAPlaylistTakesItsWork)
{
    start();
    manager.registerPlaylist("gone", list("gone.m3u", {"g1.mp3", "g2.mp3"}), true);
    testSupport::logCapture log;
    // Deleting the name also withdraws both files from the feed, although none of them had been
    // asked for yet.
    manager.deletePlaylist("gone", false);
    EXPECT_EQ(logged(log, 'I', "[PLAYLISTMGR] Deactivating playlist for replay gain gone"), 1);
    EXPECT_EQ(nextFile(), "");
    // The list has already left the feed, so this second attempt finds nothing. It is logged as
    // information and does not throw.
    manager.deactivateForReplayGain("gone");
    EXPECT_EQ(
        logged(
            log, 'I',
            "[PLAYLISTMGR] Could not deactivate playlist for replay gain with name gone. It was not found."),
        1);
    // A list that cannot be read registers nothing.
    EXPECT_THROW(manager.registerPlaylist("bad", media.file("none.m3u"), true), std::runtime_error);
    // The unreadable list was to feed the replay gain as well, so it had to be read during
    // registration. The failure left no name behind.
    EXPECT_EQ(registeredNames(), std::set<std::string>{"main"});
}

TEST_F(ReplayGainFeed, WaitingEndsAtShutdown)
{
    std::thread waiter([&] { manager.waitForReplayGainHeadStart(); });
    // May happen before or after the other thread starts to wait. In both cases the wait must
    // notice the flag, or the join below never returns.
    setQuitRequested(true);
    waiter.join();
    // The flag is shared by the whole process, so it is put back before other code can see it.
    setQuitRequested(false);
    // The wait ended because of the shutdown alone; it did not mark the head start as done.
    EXPECT_FALSE(manager.replayGainHeadStartIsDone());
    manager.replayGainHeadStartDone();
    // With the flag cleared again, just the head start set on the line before can let this call
    // return.
    manager.waitForReplayGainHeadStart();
}

TEST(PlaylistRegistryWriter, ConfigFileGetsTheManagersRegistry)
{
    optionScope options("playlistfilename_1=fromconfig\nplaylistfilepath_1=/config.m3u\n");
    // Taken after the options are in place, so it is the path of this test's own configuration
    // file.
    const std::string configPath = gConfig.configFilePath().toStdString();
    {
        // The braces limit the manager's life. While it exists the config writer takes the
        // playlists from it, and the part after the block depends on it being gone.
        playlistManager manager;
        manager.registerFromConfig(gConfig.playlistList());
        // Comes in during the run and is not part of the configuration's own list, which is how
        // the test tells the two sources apart.
        manager.registerPlaylist("added", "/added.m3u", false);
        gConfig.rewriteConfigurationFile();
        const std::string text = testSupport::readFile(configPath);
        EXPECT_NE(text.find("playlistfilename_1=added"), std::string::npos) << text;
        EXPECT_NE(text.find("playlistfilepath_1=/added.m3u"), std::string::npos) << text;
        // The numbers are given afresh on writing: fromconfig had number 1 in the options and
        // moves to 2 because added comes before it.
        EXPECT_NE(text.find("playlistfilename_2=fromconfig"), std::string::npos) << text;
        EXPECT_NE(text.find("playlistfilepath_2=/config.m3u"), std::string::npos) << text;
    }
    // Without a manager the writer falls back on the configuration's own list.
    gConfig.rewriteConfigurationFile();
    const std::string text = testSupport::readFile(configPath);
    // The added playlist is gone and fromconfig has number 1 again, so the writer neither uses the
    // destroyed manager nor keeps a copy of its registry.
    EXPECT_EQ(text.find("added"), std::string::npos) << text;
    EXPECT_NE(text.find("playlistfilename_1=fromconfig"), std::string::npos) << text;
}

} // namespace
