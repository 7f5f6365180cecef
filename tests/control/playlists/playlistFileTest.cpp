// Reading playlist files: plain lists, PLS, comments, byte-order marks,
// "#!" lines, wildcards, relative paths, the end marker, long lines, read
// errors and the main playlist's cache.
#include "control/playlists/playlistFileReader.h"
#include "control/playlists/playlistManager.h"
#include "control/playlists/reloadPlaylistFlag.h"

#include "tests/control/playlistTestSupport.h"
#include "tests/support/errorText.h"
#include "tests/support/logCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

using playlistTest::logged;
using playlistTest::mediaFolder;
using playlistTest::optionScope;
using playlistTest::paths;

// Each test runs against its own folder of media files and its own manager, so a name in a list
// can be made to exist or not by choice. Tests write a list into that folder, load it through the
// manager and compare the paths that come back, or the log lines the load left.
class PlaylistFile : public ::testing::Test
{
protected:
    PlaylistFile()
    {
        // The set covers the accepted extensions, a name without one, an upper-case one and two
        // refused ones. x.aac and y.txt really exist, so when a list drops them the extension is
        // the reason and not a missing file. Names such as missing.mp3 must stay out of this set,
        // because tests rely on their absence.
        for (const char* name : {"a.mp3", "b.flac", "c.ogg", "d.wav", "e.mpeg", "noext", "sub/f.MP3",
                                 "sub/g.mp3", "x.aac", "y.txt", "dotted.dir/h"})
        {
            media.touch(name);
        }
    }

    // The paths read from a playlist file with the content, in the folder.
    std::vector<std::string> read(const std::string& content, const std::string& name = "list.m3u")
    {
        std::deque<playlistEntry> entries;
        // Most calls write the same list.m3u again and load it through the same manager. A list
        // kept from an earlier call would show up here as the previous content.
        manager.loadFromFile(media.write(name, content), entries);
        return paths(entries);
    }

    // Gives the absolute form in which entries come back. It creates nothing, so it also serves
    // for files that must be missing.
    std::string at(const std::string& name) const { return media.file(name); }

    // Members are built from top to bottom and destroyed in reverse, so the options are in force
    // for the manager's whole life. Keep this one above the manager.
    optionScope options{""};
    mediaFolder media;
    playlistManager manager;
};

struct listCase
{
    const char* what;
    // A std::string, because one row holds a NUL byte. That row passes the length 9 explicitly: a
    // plain literal would end at the NUL, and nine bytes stop after a.mp3, so its last line has no
    // line end.
    std::string content;
    std::vector<std::string> expected; // names in the media folder, or "=" + a literal entry
};

TEST_F(PlaylistFile, LinesBecomeEntries)
{
    // 3,007 characters in one line. A reader that cut lines at a fixed size would return a shorter
    // entry or several pieces.
    const std::string longCommand = "#!echo " + std::string(3000, 'x');
    // Some literals are split after the byte-order mark because a hex escape swallows all hex
    // digits that follow: \xBF directly before a.mp3 or b.flac would take the a or b with it.
    // Before #EXTM3U no split is needed. In the row with the mark on a later line, the three bytes
    // stay part of the name, which then names no file and yields nothing.
    const std::vector<listCase> cases = {
        {"plain names, LF and CR LF", "a.mp3\nb.flac\r\nc.ogg\r\n\r\n", {"a.mp3", "b.flac", "c.ogg"}},
        {"every accepted extension and none", "d.wav\ne.mpeg\nnoext\n", {"d.wav", "e.mpeg", "noext"}},
        {"comments and empty lines", "#EXTM3U\n#\n# a.mp3\n\n\na.mp3\n", {"a.mp3"}},
        {"mark and header comment on the first line", "\xEF\xBB\xBF#EXTM3U\na.mp3\n", {"a.mp3"}},
        {"mark on a plain first line",
         "\xEF\xBB\xBF"
         "a.mp3\n",
         {"a.mp3"}},
        {"mark on a later line stays",
         "a.mp3\n\xEF\xBB\xBF"
         "b.flac\n",
         {"a.mp3"}},
        {"end marker", "a.mp3\n###!EOF\nb.flac\n", {"a.mp3"}},
        {"end marker with CR LF", "a.mp3\r\n###!EOF\r\nb.flac\r\n", {"a.mp3"}},
        {"no end marker and no final line end", "a.mp3\nb.flac", {"a.mp3", "b.flac"}},
        {"command lines kept whole", "#!echo /x.mp3\na.mp3\n", {"=#!echo /x.mp3", "a.mp3"}},
        {"command line longer than any buffer", longCommand + "\n", {"=" + longCommand}},
        {"backslash and upper-case extension", "sub\\f.MP3\n", {"sub/f.MP3"}},
        {"unsupported extensions", "x.aac\ny.txt\na.mp3\n", {"a.mp3"}},
        {"dot in a folder name is no extension", "dotted.dir/h\n", {"dotted.dir/h"}},
        {"missing file", "missing.mp3\na.mp3\n", {"a.mp3"}},
        {"a line starting with a NUL byte", std::string("\0zz\na.mp3\n", 9), {"a.mp3"}},
        {"PLS form",
         "[playlist]\nNumberOfEntries=2\nFile1=a.mp3\nTitle1=The File\nLength1=-1\nFile2=b.flac\n"
         "Version=2\n",
         {"a.mp3", "b.flac"}},
        {"PLS with a command", "[playlist]\nFile1=#!echo /x.mp3\n#!ignored\n", {"=#!echo /x.mp3"}},
        {"PLS after plain lines", "a.mp3\n[playlist]\nb.flac\nFile1=c.ogg\n", {"a.mp3", "c.ogg"}},
        {"PLS empty entry", "[playlist]\nFile1=\nFile2=a.mp3\n", {"a.mp3"}},
    };
    for (const listCase& c : cases)
    {
        std::vector<std::string> expected;
        for (const std::string& e : c.expected)
        {
            // A row's "=" marks text that must come back unchanged, so "=#!echo /x.mp3" expects
            // "#!echo /x.mp3". Other names are turned into absolute paths, since that is what the
            // reader returns for files.
            expected.push_back(e[0] == '=' ? e.substr(1) : at(e));
        }
        EXPECT_EQ(read(c.content), expected) << c.what;
    }
}

TEST_F(PlaylistFile, AbsolutePathsAndWildcards)
{
    // The order in which a folder's files are listed is not fixed, so results with more than one
    // match are sorted before the comparison.
    auto sorted = [](std::vector<std::string> v)
    {
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(read(at("sub/g.mp3") + "\n"), std::vector<std::string>{at("sub/g.mp3")});
    EXPECT_EQ(sorted(read("sub/*\n")), (std::vector<std::string>{at("sub/f.MP3"), at("sub/g.mp3")}));
    EXPECT_EQ(sorted(read(at("sub") + "/*.*\n")),
              (std::vector<std::string>{at("sub/f.MP3"), at("sub/g.mp3")}));
    // Matching a pattern respects case, unlike the extension check: f.MP3 is a playable file but
    // does not match *.mp3.
    EXPECT_EQ(read("sub/*.mp3\n"), std::vector<std::string>{at("sub/g.mp3")});
    // A pattern in a folder that does not exist gives an empty result and no exception.
    EXPECT_EQ(read("nothing/*\n"), std::vector<std::string>{});
}

// The folder of the list is put in front of the entry as it stands: ../a.mp3 comes back as
// sub/../a.mp3, with the ".." not folded away.
TEST_F(PlaylistFile, RelativeEntriesFollowThePlaylistsFolder)
{
    // The list lives in a sub-folder: its entries are relative to it.
    EXPECT_EQ(read("f.MP3\n../a.mp3\n", "sub/inner.m3u"),
              (std::vector<std::string>{at("sub/f.MP3"), at("sub/../a.mp3")}));
}

TEST_F(PlaylistFile, ProblemsAreLoggedAndSkipped)
{
    testSupport::logCapture log;
    // Entries keep the order of their lines, not of their numbers: File2 comes before File1 in the
    // result. The last two lines have no File key and are dropped as foreign to the PLS form.
    EXPECT_EQ(read("[playlist]\nFile2=b.flac\nFile1=a.mp3\nx.aac\nmissing.mp3\n"),
              (std::vector<std::string>{at("b.flac"), at("a.mp3")}));
    EXPECT_EQ(logged(log, 'W',
                     "[PLAYLISTMGR] Inconsistency parsing playlist file. Expected file index 1 but found 2"),
              1);
    // The expected index goes on from the number just found, not from a count of lines: after
    // File2 it is 3, so File1 is reported as 3 against 1.
    EXPECT_EQ(logged(log, 'W',
                     "[PLAYLISTMGR] Inconsistency parsing playlist file. Expected file index 3 but found 1"),
              1);
    EXPECT_EQ(read("x.aac\ny.txt\n"), std::vector<std::string>{});
    // The log has been collecting since the first list, which also held x.aac. A count of 1 here
    // shows that the plain line in the PLS list was dropped without a message; the same goes for
    // missing.mp3 below.
    EXPECT_EQ(logged(log, 'E', "[PLAYLISTMGR] Playlist entry [x.aac] is not supported."), 1);
    EXPECT_EQ(logged(log, 'E', "[PLAYLISTMGR] Playlist entry [y.txt] is not supported."), 1);
    read("missing.mp3\n");
    EXPECT_EQ(
        logged(log, 'W', "[PLAYLISTMGR] The playlist entry " + at("missing.mp3") + " generated no entries"),
        1);
    // One line for each of the three loads above, including the two that produced no entry.
    EXPECT_EQ(logged(log, 'I', "[PLAYLISTMGR] Load complete"), 3) << log.text();
}

// Each skipped entry's line says why, after the fixed text.
TEST_F(PlaylistFile, SkippedEntriesSayWhy)
{
    const std::string plays = "a playlist plays .mp3, .mpeg, .flac, .ogg and .wav files";
    // Unsupported types are logged as errors, absent files as warnings. show.AACP and notes.txt
    // are not in the media folder either, yet the reason given is the extension, so that check
    // comes before the search for the file.
    const struct
    {
        std::string line;
        char type;
        std::string logged;
    } cases[] = {
        {"x.aac", 'E',
         "[PLAYLISTMGR] Playlist entry [x.aac] is not supported. AAC is decoded only from live streams (DJs "
         "and relays); " +
             plays},
        {"show.AACP", 'E',
         "[PLAYLISTMGR] Playlist entry [show.AACP] is not supported. AAC is decoded only from live streams "
         "(DJs and relays); " +
             plays},
        {"notes.txt", 'E',
         "[PLAYLISTMGR] Playlist entry [notes.txt] is not supported. Its extension names no decoder: " +
             plays},
        {"missing.mp3", 'W',
         "[PLAYLISTMGR] The playlist entry " + at("missing.mp3") +
             " generated no entries: the file does not "
             "exist"},
        {"nofolder/a.mp3", 'W',
         "[PLAYLISTMGR] The playlist entry " + at("nofolder/a.mp3") +
             " generated no entries: the file does "
             "not exist"},
        {"none*.mp3", 'W',
         "[PLAYLISTMGR] The playlist entry " + at("none*.mp3") +
             " generated no entries: no file matches the "
             "pattern"},
    };
    for (const auto& c : cases)
    {
        // A new capture for each case keeps the count of 1 tied to this entry alone.
        testSupport::logCapture log;
        EXPECT_EQ(read(c.line + "\n"), std::vector<std::string>{}) << c.line;
        EXPECT_EQ(logged(log, c.type, c.logged), 1) << log.text();
    }
}

TEST_F(PlaylistFile, MissingFileFailsAndAFolderEndsTheReadAtOnce)
{
    std::deque<playlistEntry> entries;
    // A list that does not exist throws, and the message carries its full path. A folder given as
    // a list, below, is only logged.
    EXPECT_EQ(testSupport::errorText([&] { manager.loadFromFile(at("none.m3u"), entries); }),
              "no playlist file found " + at("none.m3u"));

    testSupport::logCapture log;
    // On Linux a folder can be opened for reading and fails at the first read. A loop that waited
    // only for the end of the file would never stop, so the single warning also shows that the
    // read error ends it.
    manager.loadFromFile(at("sub"), entries);
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(logged(log, 'W', "[PLAYLISTMGR] Error reading playlist file " + at("sub")), 1) << log.text();
}

TEST_F(PlaylistFile, MainPlaylistIsReadOnceUntilAReload)
{
    const std::string main = media.write("main.m3u", "a.mp3\n");
    playlistManager mgr;
    // The main list is read here, not at the first selection: the file is rewritten right after
    // this call, and the old a.mp3 is still what the load below returns.
    mgr.setDirectories(main, media.file("priority"), media.file("archive"));
    media.write("main.m3u", "b.flac\n");
    {
        testSupport::logCapture log;
        std::deque<playlistEntry> entries;
        mgr.loadFromFile(main, entries);
        EXPECT_EQ(paths(entries), std::vector<std::string>{at("a.mp3")});
        EXPECT_EQ(logged(log, 'I', "[PLAYLISTMGR] Loading playlist from cache"), 1);
        // Other lists are read from disk every time.
        const std::string other = media.write("other.m3u", "c.ogg\n");
        mgr.loadFromFile(other, entries);
        media.write("other.m3u", "d.wav\n");
        // The deque is used again without being cleared. It ends up holding d.wav alone, so a load
        // replaces what was there and does not append.
        mgr.loadFromFile(other, entries);
        EXPECT_EQ(paths(entries), std::vector<std::string>{at("d.wav")});
    }
    // The request is a free function and not a call on the manager. The manager acts on it at the
    // next selection, which then starts with the new content.
    requestPlaylistReload();
    EXPECT_EQ(mgr.selectNextEntry().current.path().toStdString(), at("b.flac"));
}

TEST(PlaylistFileExtension, AcceptedExtensions)
{
    // Only the text of the path is judged; none of these files is created. The part after the last
    // dot counts, so a.mp3.txt fails, while the dot in d.x/a belongs to the folder. A name without
    // a dot passes but a trailing dot does not, and patterns ending in * pass.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"a.mp3", true},  {"a.MPEG", true}, {"a.wav", true}, {"a.Flac", true},    {"a.ogg", true},
        {"a.*", true},    {"*", true},      {"a", true},     {"a.aac", false},    {"a.aacp", false},
        {"a.m4a", false}, {"a.", false},    {"d.x/a", true}, {"d.x/a.mp3", true}, {"a.mp3.txt", false},
    };
    for (const auto& [path, accepted] : cases)
    {
        EXPECT_EQ(playlistFileReader::acceptedExtension(path), accepted) << path;
    }
}

} // namespace
