// Selection from the queue of active playlists: play order, look-ahead,
// soon, loop, shuffle, priorities, expiry, "#!" entries and reloads.
#include "control/playlists/playlistManager.h"
#include "control/playlists/reloadPlaylistFlag.h"

#include "tests/control/playlistTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{

using playlistTest::logged;
using playlistTest::mediaFolder;
using playlistTest::optionScope;
using playlistTest::recordingCalendar;

// Fixture for the selection tests: each test activates lists on its own manager, draws entries
// from it and compares them with the order of play. The manager reports ended events to the
// recording calendar, so `calendar.ids()` shows which playlists left the queue and in what order.
// `activate()` fills the queue and `play()` draws from it; a test that also checks the upcoming
// list or soon calls `selectNextEntry()` itself.
class PlaylistSelection : public ::testing::Test
{
protected:
    PlaylistSelection() { manager.setCalendar(&calendar); }

    // Registers a list of the names (files are created) and activates it. A
    // list with commands is registered as the config names one, since only
    // the operator's lists run them.
    void activate(const std::string& name, const std::vector<std::string>& lines, int id, bool loop,
                  int priority = 1, bool shuffle = false)
    {
        std::string content;
        bool commands = false;
        for (const std::string& line : lines)
        {
            // Searching backwards from position 0 can only match at the start, so this is a prefix
            // test. One "#!" line is enough to send the whole list through `registerFromConfig`
            // below.
            if (line.rfind("#!", 0) != 0)
            {
                media.touch(line);
            }
            else
            {
                commands = true;
            }
            content += line + "\n";
        }
        const std::string path = media.write(name + ".m3u", content);
        if (commands)
        {
            manager.registerFromConfig({{name, path}});
        }
        else
        {
            manager.registerPlaylist(name, path, false);
        }
        // A fatal assertion returns only from this helper, not from the calling test. The 0 is the
        // duration and sets no end: the queue text shows stop:0 for such a list.
        ASSERT_TRUE(manager.activatePlaylist(id, name, loop, priority, shuffle, 0, std::time(nullptr)));
    }

    // A path in the media folder by its name there; other paths stay.
    std::string shortName(const uniString::utf8& path) const
    {
        const std::string prefix = media.dir.path().string() + "/";
        const std::string p = path.toStdString();
        // Only the leading folder is cut: a.mp3 in the media folder becomes "a.mp3", while
        // "/n1.mp3" printed by a script and the empty path of a selection without an entry come
        // back unchanged.
        return p.rfind(prefix, 0) == 0 ? p.substr(prefix.size()) : p;
    }
    std::vector<std::string> shortNames(const std::vector<playlistEntry>& entries) const
    {
        std::vector<std::string> out;
        for (const playlistEntry& e : entries)
        {
            out.push_back(shortName(e.path()));
        }
        return out;
    }
    // The current entries of n selections.
    std::vector<std::string> play(int n)
    {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i)
        {
            // Each call moves the queue on, so the result is a record of n consecutive selections.
            // An empty string in it stands for a selection that found nothing to play.
            out.push_back(shortName(manager.selectNextEntry().current.path()));
        }
        return out;
    }

    // Members are built in this order and destroyed in reverse. The options are therefore set
    // before the manager exists, and the calendar, whose address the constructor hands to the
    // manager, outlives it.
    optionScope options{"nextlookahead=3\n"};
    mediaFolder media;
    recordingCalendar calendar;
    playlistManager manager;
};

TEST_F(PlaylistSelection, OnceThroughWithLookAheadAndSoon)
{
    activate("five", {"a.mp3", "b.mp3", "c.mp3", "d.mp3", "e.mp3"}, 5, false);
    struct expected
    {
        std::string current;
        std::vector<std::string> upcoming;
        std::string soon;
    };
    // With a look-ahead of 3, soon is the first upcoming entry only while the upcoming list is
    // full. At c.mp3 two entries are left, so soon is already empty although d.mp3 still follows.
    const std::vector<expected> steps = {
        {"a.mp3", {"b.mp3", "c.mp3", "d.mp3"}, "b.mp3"},
        {"b.mp3", {"c.mp3", "d.mp3", "e.mp3"}, "c.mp3"},
        {"c.mp3", {"d.mp3", "e.mp3"}, ""},
        {"d.mp3", {"e.mp3"}, ""},
        {"e.mp3", {}, ""},
        {"", {}, ""},
    };
    for (std::size_t i = 0; i < steps.size(); ++i)
    {
        // Checked before every selection, the sixth included: handing out e.mp3, the last entry,
        // does not end the event yet. Only the selection that finds nothing left does.
        EXPECT_TRUE(calendar.ids().empty()) << "selection " << i;
        const nextEntryResult r = manager.selectNextEntry();
        EXPECT_EQ(shortName(r.current.path()), steps[i].current) << "selection " << i;
        EXPECT_EQ(shortNames(r.upcoming), steps[i].upcoming) << "selection " << i;
        EXPECT_EQ(shortName(r.soon.path()), steps[i].soon) << "selection " << i;
    }
    // The exhausted playlist left the queue and its event was ended.
    EXPECT_EQ(calendar.ids(), std::vector<int>{5});
    EXPECT_EQ(manager.queueText(), "");
}

TEST_F(PlaylistSelection, LoopingSingleEntry)
{
    activate("one", {"a.mp3"}, 3, true);
    nextEntryResult r = manager.selectNextEntry();
    EXPECT_EQ(shortName(r.current.path()), "a.mp3");
    // The first selection lists two entries, one short of the look-ahead of 3, so soon stays
    // empty. From the second selection on the list is full and soon is set.
    EXPECT_EQ(shortNames(r.upcoming), (std::vector<std::string>{"a.mp3", "a.mp3"}));
    EXPECT_EQ(r.soon.path().toStdString(), "");
    for (int i = 0; i < 5; ++i)
    {
        r = manager.selectNextEntry();
        EXPECT_EQ(shortName(r.current.path()), "a.mp3");
        EXPECT_EQ(shortNames(r.upcoming), (std::vector<std::string>{"a.mp3", "a.mp3", "a.mp3"}));
        EXPECT_EQ(shortName(r.soon.path()), "a.mp3");
    }
    // A looping list with a playable entry is not used up, so its event stays open after six
    // selections.
    EXPECT_TRUE(calendar.ids().empty());
}

TEST_F(PlaylistSelection, LookAheadZeroListsNothingAhead)
{
    // Replaces the fixture's look-ahead of 3 for this test.
    optionScope none("nextlookahead=0\n");
    activate("two", {"a.mp3", "b.mp3"}, 3, true);
    const nextEntryResult r = manager.selectNextEntry();
    EXPECT_EQ(shortName(r.current.path()), "a.mp3");
    EXPECT_TRUE(r.upcoming.empty());
    EXPECT_EQ(r.soon.path().toStdString(), "");
    // Play goes on right after a.mp3 and wraps round, so the order of play does not depend on
    // entries being listed ahead.
    EXPECT_EQ(play(3), (std::vector<std::string>{"b.mp3", "a.mp3", "b.mp3"}));
}

TEST_F(PlaylistSelection, PrioritiesAndTheNewestOfEqualsFirst)
{
    activate("low", {"low.mp3"}, 1, false, 1);
    activate("high", {"high.mp3"}, 2, false, 5);
    activate("low2", {"low2.mp3"}, 3, false, 1);
    // The list with priority 5 goes first, then low2, which was activated after low at the same
    // priority. The second selection finds "high" used up, drops it and still returns low2.mp3, so
    // a change of playlist costs no empty selection.
    EXPECT_EQ(play(4), (std::vector<std::string>{"high.mp3", "low2.mp3", "low.mp3", ""}));
    // The events end in the order the lists ran out, not in the order of activation.
    EXPECT_EQ(calendar.ids(), (std::vector<int>{2, 3, 1}));
}

TEST_F(PlaylistSelection, ExpiredPlaylistIsDroppedBeforeItIsAsked)
{
    // These lists are set up by hand because `activate()` always passes the current time and no
    // duration.
    media.touch("late.mp3");
    media.touch("base.mp3");
    manager.registerPlaylist("late", media.write("late.m3u", "late.mp3\n"), false);
    manager.registerPlaylist("base", media.write("base.m3u", "base.mp3\n"), false);
    ASSERT_TRUE(manager.activatePlaylist(8, "base", true, 1, false, 0, std::time(nullptr)));
    // Started ten seconds ago for one second.
    ASSERT_TRUE(manager.activatePlaylist(9, "late", true, 10, false, 1, std::time(nullptr) - 10));
    // The time of "late" ran out nine seconds ago. With priority 10 against 1 it would otherwise
    // play first, and as a looping list it would not run out by itself.
    EXPECT_EQ(play(1), std::vector<std::string>{"base.mp3"});
    EXPECT_EQ(calendar.ids(), std::vector<int>{9});
}

TEST_F(PlaylistSelection, ShuffleWithAFixedSeed)
{
    std::vector<std::string> names;
    for (int i = 0; i < 8; ++i)
    {
        // Single digits keep s0 to s7 in alphabetical order, which the comparison of each sorted
        // pass with `names` relies on.
        names.push_back("s" + std::to_string(i) + ".mp3");
    }
    auto run = [&](unsigned seed)
    {
        // Seeding resets the random sequence of the whole process, so it has to come before the
        // activation and the selections that may draw from it.
        std::srand(seed);
        // A new manager for each run, so that no queue or play position carries over from the run
        // before.
        playlistManager mgr;
        for (const std::string& n : names)
        {
            media.touch(n);
        }
        std::string content;
        for (const std::string& n : names)
        {
            content += n + "\n";
        }
        mgr.registerPlaylist("mix", media.write("mix.m3u", content), false);
        mgr.activatePlaylist(1, "mix", true, 1, true, 0, std::time(nullptr));
        std::vector<std::string> order;
        // 24 selections are three full passes through the eight entries.
        for (int i = 0; i < 24; ++i)
        {
            order.push_back(shortName(mgr.selectNextEntry().current.path()));
        }
        return order;
    };
    const std::vector<std::string> order = run(42);
    // Each pass through the list plays every entry once.
    bool reordered = false;
    for (int pass = 0; pass < 3; ++pass)
    {
        std::vector<std::string> block(order.begin() + pass * 8, order.begin() + pass * 8 + 8);
        // Compared before the sort below, which would hide any difference. A single pass may come
        // out in list order by chance; the test asks only that one of the three differs.
        reordered = reordered || block != names;
        std::sort(block.begin(), block.end());
        EXPECT_EQ(block, names) << "pass " << pass;
    }
    EXPECT_TRUE(reordered);
    EXPECT_EQ(run(42), order);
}

TEST_F(PlaylistSelection, CommandEntriesNameTheTracks)
{
    const std::string song = media.touch("song.mp3");
    const std::string got = media.file("argument");
    // Prints the track and exactly nextlookahead more: they are the upcoming list.
    const std::string full = media.script("full.sh", "echo \"$1\" > " + got + "\nprintf ' " + song +
                                                         " \\n\\n/n1.mp3\\n/n2.mp3\\n/n3.mp3'\n");
    // Prints one more than asked: the upcoming list comes from the playlist.
    const std::string extra = media.script("extra.sh", "printf '/x.mp3\\n/1\\n/2\\n/3\\n/4\\n'\n");
    // Both commands and the plain entry stand in one list, so the test also covers the step from
    // one command to the next and from a command to a file.
    activate("cmds", {"#!" + full, "#!" + extra, "tail.mp3"}, 4, false);

    nextEntryResult r = manager.selectNextEntry();
    // The script puts blanks around the path and an empty line after it. Neither reaches the
    // result: the path is trimmed and the empty line is not taken as an entry.
    EXPECT_EQ(r.current.path().toStdString(), song);
    EXPECT_EQ(shortNames(r.upcoming), (std::vector<std::string>{"/n1.mp3", "/n2.mp3", "/n3.mp3"}));
    EXPECT_EQ(r.soon.path().toStdString(), "/n1.mp3");
    // The command gets the look-ahead as its first argument, and `echo` adds the line end.
    EXPECT_EQ(testSupport::readFile(got), "3\n");

    r = manager.selectNextEntry();
    // Five lines were printed: one for the current entry and four more, where three were asked
    // for. The count does not match, so the upcoming list is what follows in the playlist, here
    // tail.mp3 alone.
    EXPECT_EQ(r.current.path().toStdString(), "/x.mp3");
    EXPECT_EQ(shortNames(r.upcoming), std::vector<std::string>{"tail.mp3"});
    // The four surplus lines are not queued either: tail.mp3 comes next and then the list is used
    // up.
    EXPECT_EQ(play(2), (std::vector<std::string>{"tail.mp3", ""}));
}

// A list registered through the API may hold bytes from the network (a DJ's
// recording): its "#!" lines never reach the shell, whichever way it is read.
// The same file named in the config runs them.
TEST_F(PlaylistSelection, OnlyTheOperatorsListsRunCommands)
{
    // The script's only effect is to create this file, so its existence tells whether the command
    // ran.
    const std::string marker = media.file("MARKER");
    const std::string song = media.touch("song.mp3");
    const std::string touch = media.script("touch.sh", "touch " + marker + "\n");
    const std::string list = media.write("shared.lst", "#!" + touch + "\n" + song + "\n");
    testSupport::logCapture log;
    const std::string skipped = "[PLAYLISTMGR] Skipped 1 \"#!\" line(s) of playlist file " + list +
                                ": a playlist registered through the API never runs a command";

    // The last argument asks for the gain calculator, which reads the file at registration. That
    // read gives the first of the three warnings counted below.
    manager.registerPlaylist("api", list, true);
    ASSERT_TRUE(manager.activatePlaylist(1, "api", false, 1, false, 0, std::time(nullptr)));
    // With the "#!" line skipped the song is the only entry. The second, empty selection also
    // takes "api" out of the queue, so that "operator" stands alone later.
    EXPECT_EQ(play(2), (std::vector<std::string>{"song.mp3", ""}));
    std::deque<playlistEntry> listed;
    manager.loadRegisteredPlaylist("api", listed);
    // Fatal, because the next line reads element 0.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].path().toStdString(), song);
    EXPECT_FALSE(std::filesystem::exists(marker));
    // Read for the gain calculator, for the activation and for the listing.
    EXPECT_EQ(logged(log, 'W', skipped), 3) << log.text();

    manager.registerFromConfig({{"operator", list}});
    ASSERT_TRUE(manager.activatePlaylist(2, "operator", false, 1, false, 0, std::time(nullptr)));
    // The command runs but prints nothing, so the same selection moves on to the song. The marker,
    // not the song, shows the difference between the two registrations.
    EXPECT_EQ(play(1), std::vector<std::string>{"song.mp3"});
    EXPECT_TRUE(std::filesystem::exists(marker));
    EXPECT_EQ(logged(log, 'W', skipped), 3);
}

// A DJ's recording, anything in the recordings folder and any file named as
// audio hold bytes from the network or are no list at all: their "#!" lines
// never run, whichever way the file became a playlist. A name the config
// marks with playlistcommands_N=0 is read the same way; the operator's own
// lists and priority lists still run theirs.
TEST(PlaylistCommandRule, FilesThatMayHoldNetworkBytesNeverRunCommandsWhateverTheRoute)
{
    mediaFolder media;
    // `djbroadcasts` names the recordings folder. The path comes from `media`, which therefore has
    // to be declared first.
    optionScope options("nextlookahead=3\ndjbroadcasts=" + media.file("recorded") + "\n");
    const std::string song = media.touch("music/song.mp3");
    media.touch("recorded/.keep");
    enum class route
    {
        config,
        markedInConfig,
        priorityFolder,
    };
    const struct
    {
        const char* file;
        route via;
        const char* priorityFolder;
        bool runs;
        // Text expected in the warning. The recording night_2026_12_27.mp3 meets two rules, being
        // audio and lying in the recordings folder, and is reported as audio; copied.MP3 shows
        // that the case of the extension does not matter.
        const char* reason;
    } cases[] = {
        {"recorded/night_2026_12_27.mp3", route::config, "priority", false, "an audio file"},
        {"recorded/notes.lst", route::config, "priority", false, "a file in the DJ recordings folder"},
        {"music/copied.MP3", route::config, "priority", false, "an audio file"},
        {"music/show.aac", route::config, "priority", false, "an audio file"},
        {"music/link-to-notes.lst", route::config, "priority", false, "a file in the DJ recordings folder"},
        {"music/evening.lst", route::markedInConfig, "priority", false, "registered through the API"},
        {"recorded/drop.lst", route::priorityFolder, "recorded", false, ""},
        {"music/evening.lst", route::config, "priority", true, ""},
        {"priority/drop.lst", route::priorityFolder, "priority", true, ""},
    };
    const std::string marker = media.file("MARKER");
    const std::string touch = media.script("touch.sh", "touch " + marker + "\n");
    const std::string content = "#!" + touch + "\n" + song + "\n";
    // Written before the loop because the link created below points to it, and the loop writes
    // nothing for a row whose path is a link.
    media.write("recorded/notes.lst", content);
    std::filesystem::create_directories(media.file("archived"));
    std::filesystem::create_directories(media.file("priority"));
    // `create_symlink` fails if the name is already taken.
    std::filesystem::remove(media.file("music/link-to-notes.lst"));
    // The link lies in the music folder and its target among the recordings. The row expects the
    // target to decide, so a link does not get a recording past the rule.
    std::filesystem::create_symlink(media.file("recorded/notes.lst"), media.file("music/link-to-notes.lst"));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        // Removed for each row, so that a marker left by an earlier row cannot count for this one.
        std::filesystem::remove(marker);
        const std::string path = media.file(c.file);
        // `is_symlink` looks at the link itself and not at its target, so the link made above is
        // left as it is.
        if (!std::filesystem::is_symlink(path))
        {
            media.write(c.file, content);
        }
        testSupport::logCapture log;
        playlistManager manager;
        // The folder given as the priority folder differs by row: for recorded/drop.lst it is the
        // recordings folder itself, which tests that the rule holds on this route too.
        manager.setDirectories(media.write("main.m3u", song + "\n"), media.file(c.priorityFolder),
                               media.file("archived"));
        if (c.via == route::priorityFolder)
        {
            // The priority list plays first; the main playlist's song follows it.
            EXPECT_EQ(manager.selectNextEntry().current.path().toStdString(), song);
        }
        else
        {
            // The second argument holds the names whose lists are read without commands. Only the
            // marked row passes "list"; the same evening.lst appears again unmarked and runs its
            // command.
            manager.registerFromConfig({{"list", path}}, c.via == route::markedInConfig
                                                             ? std::set<uniString::utf8>{"list"}
                                                             : std::set<uniString::utf8>{});
            ASSERT_TRUE(manager.activatePlaylist(1, "list", false, 5, false, 0, std::time(nullptr)));
            // The main playlist holds the same song, so this proves only that something plays. The
            // marker and the warning show how the list was read.
            EXPECT_EQ(manager.selectNextEntry().current.path().toStdString(), song);
            // Only names marked in the config are reported here. A list that loses its commands
            // for being audio or a recording is not among them.
            EXPECT_EQ(manager.commandFreeNames().count("list"), c.via == route::markedInConfig ? 1u : 0u);
        }
        EXPECT_EQ(std::filesystem::exists(marker), c.runs);
        if (!c.runs)
        {
            EXPECT_EQ(
                logged(log, 'W', std::string("[PLAYLISTMGR] Skipped 1 \"#!\" line(s) of playlist file ")), 1)
                << log.text();
            EXPECT_EQ(log.count('W', c.reason), 1) << log.text();
        }
    }
}

TEST_F(PlaylistSelection, SilentOrFailingCommandSkipsOnlyThatEntry)
{
    // Prints one empty line and one of blanks only, which counts as no output.
    const std::string silent = media.script("silent.sh", "printf '\\n  \\n'\n");
    // Prints a path but exits with 1. The path must not be played: a failed command's output is
    // dropped.
    const std::string failing = media.script("failing.sh", "echo /never.mp3; exit 1\n");
    activate("mixed", {"#!" + silent, "after1.mp3", "#!" + failing, "after2.mp3"}, 6, false);
    testSupport::logCapture log;
    // A skipped entry uses up no selection: the first call passes the silent command and returns
    // after1.mp3, the second passes the failing one.
    EXPECT_EQ(play(3), (std::vector<std::string>{"after1.mp3", "after2.mp3", ""}));
    EXPECT_EQ(logged(log, 'E', "[PLAYLISTMGR] runRemoteApp WEXITSTATUS() == 1 [" + failing + " 3]"), 1)
        << log.text();
    EXPECT_EQ(calendar.ids(), std::vector<int>{6});
}

TEST_F(PlaylistSelection, LoopOfCommandsThatPrintNothingEndsTheSelection)
{
    // Both scripts append to this file, so it records how often and in what order they ran.
    const std::string runs = media.file("runs");
    const std::string a = media.script("a.sh", "echo a >> " + runs + "\n");
    const std::string b = media.script("b.sh", "echo b >> " + runs + "; exit 2\n");
    activate("silent", {"#!" + a, "#!" + b}, 7, true);
    // Priority 0 puts this list behind "silent", which has the default of 1, so it plays only once
    // the other has been given up.
    activate("fallback", {"fallback.mp3"}, 8, true, 0);
    // Each command ran once; the playlist had nothing, so the next one plays.
    EXPECT_EQ(play(1), std::vector<std::string>{"fallback.mp3"});
    EXPECT_EQ(testSupport::readFile(runs), "a\nb\n");
    // The list is ended although it loops. Without a limit of one pass, a loop of commands that
    // give nothing would keep the selection from ever returning.
    EXPECT_EQ(calendar.ids(), std::vector<int>{7});
}

TEST_F(PlaylistSelection, RegistryStaysOpenWhileACommandRuns)
{
    // The two files keep the threads in step: the script creates `started` when it runs, and the
    // test creates `go` to let it finish.
    const std::string started = media.file("started");
    const std::string go = media.file("go");
    const std::string song = media.touch("late.mp3");
    // Waits for the test's go (giving up after five seconds), then names the song.
    const std::string slow = media.script("slow.sh", "touch " + started + "\ni=0\nwhile [ ! -e " + go +
                                                         " ] && [ $i -lt 500 ]; do sleep 0.01; i=$((i+1)); "
                                                         "done\necho " +
                                                         song + "\n");
    activate("slow", {"#!" + slow}, 2, false);
    // Atomic because the test reads it while the other thread may write it. `r` needs no such
    // care, as it is read only after the join.
    std::atomic<bool> selected{false};
    nextEntryResult r;
    std::thread decoder(
        [&]
        {
            r = manager.selectNextEntry();
            selected = true;
        });
    // Without this wait the calls below could happen before the command starts and would prove
    // nothing.
    while (!std::filesystem::exists(started))
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Operations of other threads go ahead meanwhile, deactivation included.
    std::vector<std::pair<uniString::utf8, uniString::utf8>> pairs;
    uniString::utf8 current, mainName;
    manager.listPlaylists(pairs, current, mainName);
    EXPECT_EQ(current.toStdString(), "slow");
    manager.registerPlaylist("added", media.write("added.m3u", "x.mp3\n"), false);
    // The script is still waiting for `go`, so the calls above returned in the middle of a
    // selection. Had the registry been locked for the whole run, they would have waited until the
    // script gave up.
    EXPECT_FALSE(selected);
    testSupport::writeFile(go, "");
    // Joined before `r` is read, so that the other thread has finished writing it.
    decoder.join();
    EXPECT_EQ(r.current.path().toStdString(), song);
    EXPECT_EQ(manager.getRegistry().count("added"), 1u);
}

TEST_F(PlaylistSelection, PlaylistDeactivatedWhileItsCommandRunsIsNotPlayed)
{
    const std::string started = media.file("started");
    const std::string go = media.file("go");
    const std::string slow = media.script("slow.sh", "touch " + started + "\ni=0\nwhile [ ! -e " + go +
                                                         " ] && [ $i -lt 500 ]; do sleep 0.01; i=$((i+1)); "
                                                         "done\necho /from-command.mp3\n");
    // Priority 0 against 5: "base" can be chosen only if the selection gives up "slow".
    activate("base", {"base.mp3"}, 1, true, 0);
    activate("slow", {"#!" + slow}, 2, false, 5);
    nextEntryResult r;
    std::thread decoder([&] { r = manager.selectNextEntry(); });
    while (!std::filesystem::exists(started))
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Must come between `started` and `go`: the playlist leaves the queue while its command is
    // running, and the command then still prints a path.
    manager.deactivateByCalendarId(2);
    testSupport::writeFile(go, "");
    decoder.join();
    // The printed path is discarded and the same selection goes on to the next playlist instead of
    // returning nothing.
    EXPECT_EQ(shortName(r.current.path()), "base.mp3");
    // A deactivation by calendar id does not end the event in the calendar, unlike a playlist that
    // runs out.
    EXPECT_TRUE(calendar.ids().empty());
}

// Adds a main playlist of two entries. The file is only written here; each test decides what to
// pass to `setDirectories`.
class MainPlaylist : public PlaylistSelection
{
protected:
    MainPlaylist()
    {
        media.touch("m1.mp3");
        media.touch("m2.mp3");
        mainPath = media.write("main.m3u", "m1.mp3\nm2.mp3\n");
    }
    std::string mainPath;
};

TEST_F(MainPlaylist, ReloadRereadsTheFileAndReplacesOnlyTheMainRecord)
{
    // The test checks the order of the main playlist, so shuffle is turned off for it.
    optionScope unshuffled("nextlookahead=3\nshuffle=0\n");
    // The request is a flag outside the manager, so one left by an earlier test would otherwise be
    // taken by the first selection here.
    clearPlaylistReloadRequest();
    manager.setDirectories(mainPath, media.file("priority"), media.file("archive"));
    EXPECT_EQ(play(3), (std::vector<std::string>{"m1.mp3", "m2.mp3", "m1.mp3"}));

    // A calendar playlist of the main playlist's priority stands in front.
    activate("cal", {"c1.mp3", "c2.mp3"}, 12, true, 0);
    media.touch("m3.mp3");
    media.write("main.m3u", "m3.mp3\n");
    requestPlaylistReload();
    // Without the reload c1.mp3 would play, as "cal" is the newer of two lists with priority 0.
    // The reload activates the main playlist anew, which makes it the newest and puts it in front.
    EXPECT_EQ(play(1), std::vector<std::string>{"m3.mp3"});
    const std::string queue = manager.queueText();
    // The main playlist appears once, so its old record was replaced and not joined by a second.
    // It has the id -1, while "cal" keeps its own id and settings.
    EXPECT_EQ(queue, "name:main priority:0 loop:1 shuffle:0 id:-1 stop:0\n name:cal priority:0 loop:1 "
                     "shuffle:0 id:12 stop:0");
    // Taken once: the next selection plays on.
    EXPECT_EQ(play(1), std::vector<std::string>{"m3.mp3"});
    // Taking the request clears it, so nothing is left once the selection has done so.
    EXPECT_FALSE(takePlaylistReloadRequest());
}

TEST_F(MainPlaylist, MediaFileAsMainPlaylistRegistersNothing)
{
    testSupport::logCapture log;
    // `touch` returns the path of the new file, so a song is passed where a playlist is expected.
    manager.setDirectories(media.touch("song.mp3"), media.file("priority"), media.file("archive"));
    EXPECT_EQ(
        logged(log, 'E',
               "[PLAYLISTMGR] Playlist file's extension matches supported source media files - aborting "
               "playlist loading"),
        1);
    EXPECT_TRUE(manager.getRegistry().empty());
    // Nothing was registered or activated, so the queue is empty and the selection returns an
    // entry without a path.
    EXPECT_EQ(play(1), std::vector<std::string>{""});
}

TEST_F(MainPlaylist, MissingMainPlaylist)
{
    {
        testSupport::logCapture log;
        playlistManager mgr;
        mgr.setDirectories(media.file("none.m3u"), media.file("priority"), media.file("archive"));
        // The playlist takes its name from the file without the extension: none.m3u is reported as
        // `none'.
        EXPECT_EQ(logged(log, 'E',
                         "[PLAYLISTMGR] Could not activate playlist `none' because no playlist file found " +
                             media.file("none.m3u")),
                  1);
        // Without the calculator a missing file is only logged: `setDirectories` returns and the
        // manager can still be asked, with nothing to play.
        EXPECT_EQ(mgr.selectNextEntry().current.path().toStdString(), "");
    }
    // With the replay-gain calculator on, the file is read at registration,
    // and start-up fails.
    optionScope calculating("calculatereplaygain=1\n");
    playlistManager mgr;
    EXPECT_THROW(mgr.setDirectories(media.file("none.m3u"), media.file("priority"), media.file("archive")),
                 std::runtime_error);
}

} // namespace
