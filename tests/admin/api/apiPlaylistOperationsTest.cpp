// The playlist operations of the real daemon's XML API, with curl as the
// client: listing, paging, adding and deleting, and the requests that must
// change nothing (bad parameters, files outside the playlist folders,
// command lines written into a list).
#include "tests/admin/adminTestSupport.h"
#include "tests/support/pcmSignal.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace
{

using adminTest::adminDaemon;
using adminTest::contains;
using adminTest::opening;
using adminTest::reply;
using adminTest::writeSineWav;

// Builds the exact body expected for a refusal. The text goes in as it stands, so a caller must
// pass it already escaped, for example "&lt;" for "<". The line break after the closing tag is
// part of what is compared.
std::string errorReply(const std::string& seq, const std::string& text)
{
    return reply(seq, "<error>" + text + "</error>\n");
}

// Takes the names directly inside the folder, without their paths and without going into
// subfolders. Tests use it to learn the file name the daemon chose for a new list. The folder must
// exist, as directory_iterator throws otherwise.
std::set<std::string> namesIn(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
    {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// A daemon whose playlist folders are lists/ (the main playlist and a
// numbered playlist "big" of 25 entries), lists/priority and
// lists/priority/archived.
class ApiPlaylists : public ::testing::Test
{
protected:
    // settings() is a member function that runs while the object is still being built. It may use
    // dir, which is ready by then, but must not touch daemon.
    ApiPlaylists() : daemon(settings()) {}
    void SetUp() override { ASSERT_TRUE(daemon.waitUntilServing()); }

    // Makes the folders and files, then the settings that name them.
    adminTest::daemonSettings settings()
    {
        // One call makes lists/, priority/ and archived/, because create_directories also makes
        // missing parents. It has to come first: the files written next go into lists/.
        std::filesystem::create_directories(archive());
        writeSineWav(lists() + "/tone.wav");
        testSupport::writeFile(lists() + "/main.lst", lists() + "/tone.wav\n");
        std::string big;
        // Writes t00.mp3 to t24.mp3, padded to two digits. The files are empty but must exist,
        // since a reading leaves out entries whose file is missing and the total of 25 would drop.
        // The naming has to stay the same as in entries().
        for (int i = 0; i < 25; ++i)
        {
            const std::string name = lists() + "/t" + (i < 10 ? "0" : "") + std::to_string(i) + ".mp3";
            testSupport::writeFile(name, "");
            big += name + "\n";
        }
        testSupport::writeFile(lists() + "/big.lst", big);
        adminTest::daemonSettings s;
        s.extraLines = "playlistfile=" + lists() + "/main.lst\nplaylists=" + lists() +
                       "/priority\narchive=" + archive() +
                       "\nplaylistfilename_1=big\nplaylistfilepath_1=" + lists() + "/big.lst\n";
        return s;
    }
    std::string lists() const { return dir.path().string() + "/lists"; }
    std::string archive() const { return lists() + "/priority/archived"; }
    const testSupport::tempDir& folder() const { return dir; }

    // Keeps only the body of the answer, so a test that needs the status or the headers has to
    // call daemon.api itself.
    std::string ask(const std::string& form) { return daemon.api(form).body; }
    // Gives the expected lines for a half-open range: entries(20, 25) yields t20 to t24, and equal
    // bounds yield an empty string.
    std::string entries(int from, int to)
    {
        std::string text;
        for (int i = from; i < to; ++i)
        {
            text += "<entry>" + lists() + "/t" + (i < 10 ? "0" : "") + std::to_string(i) + ".mp3</entry>\n";
        }
        return text;
    }

    // Must stay declared before daemon. Members are built in this order and destroyed in reverse,
    // so the folder exists when settings() fills it and is still there while the daemon is being
    // destroyed.
    testSupport::tempDir dir;
    adminDaemon daemon;
};

TEST_F(ApiPlaylists, ListPlaylistsNamesTheMainAndEveryRegisteredPlaylist)
{
    // Waits first, because the daemon can answer requests before main has become the current
    // playlist. The whole-body comparison after it would otherwise depend on timing.
    EXPECT_TRUE(adminTest::eventually(
        [&] { return contains(ask("op=listplaylists&seq=1"), "<currentplaylist>main</currentplaylist>"); }));
    // Compares the complete body, so the order is pinned too: big comes before main, although main
    // is the master playlist.
    EXPECT_EQ(
        ask("op=listplaylists&seq=1"),
        reply("1", "<data>\n<currentplaylist>main</currentplaylist>\n<masterplaylist>main</masterplaylist>\n"
                   "<playlists>\n<playlist>\n\t<name>big</name>\n\t<path>" +
                       lists() + "/big.lst</path>\n</playlist>\n<playlist>\n\t<name>main</name>\n\t<path>" +
                       lists() + "/main.lst</path>\n</playlist>\n</playlists>\n</data>\n"));
}

TEST_F(ApiPlaylists, PlaylistDataPagesInSixtyFourBitsAndRefusesWhatWouldWrap)
{
    const std::string total = "<data><playlist total=\"25\">\n";
    const std::string end = "</playlist></data>\n";
    // Pages count from 0 and start at entry page x max: max=10 with page=2 gives entries 20 to 24,
    // and page=3 starts at 30, past the end, and gives an empty list. The total stays 25 on every
    // page. In "+5x" the plus decodes to a space and reading stops at the x, so max is 5; "%201"
    // is page 1, hence entries 5 to 9. "abc" counts as 0. A lone max=0 is still refused, so it is
    // the presence of both parameters that matters, not their values.
    const struct
    {
        std::string query;
        std::string body;
    } cases[] = {
        {"name=big", total + entries(0, 25) + end},
        {"name=big&max=10&page=0", total + entries(0, 10) + end},
        {"name=big&max=10&page=2", total + entries(20, 25) + end},
        {"name=big&max=10&page=3", total + end},
        {"name=big&max=0&page=7", total + end},
        {"name=big&max=+5x&page=%201", total + entries(5, 10) + end},
        {"name=big&max=abc&page=0", total + end},
        // 2^31 x 2 wraps to 0 in 32 bits: the first entries would come back.
        {"name=big&max=2147483648&page=2", total + end},
        {"name=big&max=4294967295&page=4294967295", total + end},
        {"name=big&max=10", "<error>(big) Both max and page parameters must be provided</error>\n"},
        {"name=big&page=1", "<error>(big) Both max and page parameters must be provided</error>\n"},
        {"name=big&max=0", "<error>(big) Both max and page parameters must be provided</error>\n"},
        {"name=big&max=-1&page=0",
         "<error>(big) Page and max parameters must be whole numbers from 0 to 4294967295</error>\n"},
        {"name=big&max=10&page=-1",
         "<error>(big) Page and max parameters must be whole numbers from 0 to 4294967295</error>\n"},
        {"name=big&max=4294967296&page=0",
         "<error>(big) Page and max parameters must be whole numbers from 0 to 4294967295</error>\n"},
        {"max=1&page=1", "<error>() Name parameter can not be empty</error>\n"},
        {"name=a%3Cb", "<error>(a&lt;b) a&lt;b not found</error>\n"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(ask("op=playlistdata&seq=2&" + c.query), reply("2", c.body)) << c.query;
    }
}

TEST_F(ApiPlaylists, AddPlaylistWritesAListInTheArchiveAndRegistersIt)
{
    // Both files exist, so c.mp3 can be absent from the written list only because of the gap in
    // the entry numbers, not because its file is missing.
    testSupport::writeFile(lists() + "/a.mp3", "");
    testSupport::writeFile(lists() + "/c.mp3", "");
    // Entry 1 is missing, so entry 2 is never read.
    const std::string added = ask("op=addplaylist&seq=3&name=morning-show_2&format=list&entry0=" + lists() +
                                  "/a.mp3&entry2=" + lists() + "/c.mp3&calcrg=true");
    const std::set<std::string> files = namesIn(archive());
    // The archive folder starts empty, so the single file in it is the new list. Its name carries
    // a suffix picked by the daemon, which is why the test reads the name from disk and checks
    // only the prefix. The assertion also guards the next line, as dereferencing begin() of an
    // empty set is undefined.
    ASSERT_EQ(files.size(), 1u);
    const std::string file = *files.begin();
    EXPECT_EQ(file.rfind("morning-show_2_", 0), 0u) << file;
    const std::string path = archive() + "/" + file;
    EXPECT_EQ(added, reply("3", "<data><added>\n\t<name>morning-show_2</name>\n\t<path>" + path +
                                    "</path>\n</added></data>\n"));
    // The daemon ends each line with CR LF, unlike the lists of the fixture, which use a bare line
    // feed.
    EXPECT_EQ(testSupport::readFile(path), lists() + "/a.mp3\r\n");
    // The word struct is needed here: stat is also the name of the function called below, and
    // without it the function would be meant.
    struct stat status
    {
    };
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // The mask drops the file type bits that st_mode also holds. What remains must be read and
    // write for the owner and read for everyone else.
    EXPECT_EQ(status.st_mode & 0777, 0644u);
    EXPECT_TRUE(contains(ask("op=listplaylists&seq=4"), "<name>morning-show_2</name>\n\t<path>" + path));
    EXPECT_EQ(ask("op=playlistdata&seq=5&name=morning-show_2"),
              reply("5", "<data><playlist total=\"1\">\n<entry>" + lists() +
                             "/a.mp3</entry>\n</playlist></data>\n"));

    // A file of the playlist folders registers under a name; relative names
    // count from the archive folder.
    EXPECT_EQ(ask("op=addplaylist&seq=6&name=big2&format=file&filename=../../big.lst"),
              reply("6", "<data><added>\n\t<name>big2</name>\n\t<path>" + lists() +
                             "/big.lst</path>\n</added></data>\n"));
}

// A list may name files that are not there yet (a sync or a mount still to
// come, in a folder that may not exist yet either): it is written whole,
// each reading leaves them out with a line naming the file and why, and a
// file that has arrived by the time the list is read plays.
TEST_F(ApiPlaylists, AListNamingFilesNotThereYetIsWrittenWholeAndTheyPlayOnceThere)
{
    // The two missing files differ on purpose: later.wav lacks only the file, while next.mp3 lacks
    // its folder incoming/ as well. Of the three entries only tone.wav is there at first.
    const std::string later = lists() + "/later.wav";
    const std::string deeper = lists() + "/incoming/next.mp3";
    const std::string added = ask("op=addplaylist&seq=1&name=late&format=list&calcrg=1&entry0=" + later +
                                  "&entry1=" + lists() + "/tone.wav&entry2=" + deeper);
    const std::set<std::string> files = namesIn(archive());
    ASSERT_EQ(files.size(), 1u) << added;
    const std::string path = archive() + "/" + *files.begin();
    EXPECT_EQ(added, reply("1", "<data><added>\n\t<name>late</name>\n\t<path>" + path +
                                    "</path>\n</added></data>\n"));
    EXPECT_EQ(testSupport::readFile(path), later + "\r\n" + lists() + "/tone.wav\r\n" + deeper + "\r\n");
    // calcrg=1 read the list at once.
    for (const std::string& missing : {later, deeper})
    {
        EXPECT_TRUE(adminTest::eventually(
            [&]
            {
                return contains(daemon.log(), "[PLAYLISTMGR] The playlist entry " + missing +
                                                  " generated no entries: the file does not exist");
            }))
            << missing << "\n"
            << daemon.log();
    }
    // The total counts what the reading kept, not the lines in the file: the list holds three
    // paths, but only one of the files exists.
    EXPECT_EQ(ask("op=playlistdata&seq=2&name=late"),
              reply("2", "<data><playlist total=\"1\">\n<entry>" + lists() +
                             "/tone.wav</entry>\n</playlist></data>\n"));

    // Real audio is needed here rather than an empty file, because the event below has to play it.
    // The list itself is not sent again: the next playlistdata finds the new file, and in its
    // place ahead of tone.wav.
    writeSineWav(later);
    EXPECT_EQ(ask("op=playlistdata&seq=3&name=late"),
              reply("3", "<data><playlist total=\"2\">\n<entry>" + later + "</entry>\n<entry>" + lists() +
                             "/tone.wav</entry>\n</playlist></data>\n"));
    // Stops the test if the event is refused, since the wait below could then not succeed. The
    // current track must become later.wav, the first entry of the list, which was missing when the
    // list was added.
    ASSERT_EQ(ask("op=addevent&seq=4&type=playlist&name=late&loopatend=1&priority=5"),
              reply("4", "<data><id>1</id></data>"));
    EXPECT_TRUE(adminTest::eventually(
        [&] { return contains(ask("op=getstatus&seq=5"), "<currenttrack>" + later + "</currenttrack>"); },
        60))
        << ask("op=getstatus&seq=5");
}

TEST_F(ApiPlaylists, BadAddPlaylistRequestsChangeNothing)
{
    // The file exists, one level above lists/, so a refusal rests on where it lies and not on its
    // absence. Seen from the archive folder it is ../../../outside.mp3, the relative form tried
    // below.
    const std::string outside = folder().path().string() + "/outside.mp3";
    testSupport::writeFile(outside, "");
    const std::string link = lists() + "/link.lst";
    // The link lies inside the playlist folders but its target does not. Registering it must fail,
    // so a path that merely looks right is not enough.
    std::filesystem::create_symlink("/etc/passwd", link);
    // Taken before the bad requests and compared with a second listing at the end. Both use seq=1,
    // because seq is echoed and a different number would make equal listings differ.
    const std::string listing = ask("op=listplaylists&seq=1");
    const struct
    {
        std::string query;
        // The text as it appears in the XML, so quotes and angle brackets are written here as
        // entities.
        std::string error;
    } cases[] = {
        {"format=list&entry0=x.mp3", "Name is missing"},
        {"name=..%2Fx&format=list&entry0=x.mp3",
         "Name may only hold the letters A-Z and a-z, the digits 0-9, &quot;_&quot; and &quot;-&quot;"},
        {"name=a%20b&format=list&entry0=x.mp3",
         "Name may only hold the letters A-Z and a-z, the digits 0-9, &quot;_&quot; and &quot;-&quot;"},
        {"name=x&format=file", "Missing filename"},
        {"name=x&format=list", "Entry list is empty"},
        {"name=x&format=list&entry1=" + lists() + "/t00.mp3", "Entry list is empty"},
        {"name=x&format=xml&entry0=x.mp3", "Unknown format type xml"},
        {"name=x&entry0=x.mp3", "Unknown format type "},
        {"name=x&format=list&entry0=%23!touch%20" + lists() + "/owned", "invalid playlist line in x"},
        {"name=x&format=list&entry0=" + lists() + "/t00.mp3&entry1=%23%20comment",
         "invalid playlist line in x"},
        {"name=x&format=list&entry0=" + lists() + "/t00.mp3%0D%0A%23!touch%20" + lists() + "/owned",
         "invalid playlist line in x"},
        {"name=x&format=list&entry0=/etc/passwd.mp3",
         "the playlist entry /etc/passwd.mp3 is not inside the playlist folders"},
        // Text that came with the request goes back as the characters it
        // was, escaped once; bytes that are no UTF-8 come back as U+FFFD.
        {"name=x&format=list&entry0=%EF%BB%BF/../%C3%A9t%C3%A9%3C1%3E.mp3",
         "the playlist entry \xEF\xBB\xBF/../\xC3\xA9t\xC3\xA9&lt;1&gt;.mp3 is not inside the playlist "
         "folders"},
        {"name=x&format=list&entry0=/etc/%FF.mp3",
         "the playlist entry /etc/\xEF\xBF\xBD.mp3 is not inside the playlist folders"},
        {"name=x&format=list&entry0=" + outside,
         "the playlist entry " + outside + " is not inside the playlist folders"},
        {"name=x&format=list&entry0=../../../outside.mp3",
         "the playlist entry ../../../outside.mp3 is not inside the playlist folders"},
        // A folder that is not there yet is no way out either.
        {"name=x&format=list&entry0=" + lists() + "/incoming/../../outside.mp3",
         "the playlist entry " + lists() + "/incoming/../../outside.mp3 is not inside the playlist folders"},
        {"name=x&format=file&filename=/etc/passwd",
         "The file /etc/passwd is not inside the playlist folders"},
        {"name=x&format=file&filename=../../../../../../../../etc/passwd",
         "The file ../../../../../../../../etc/passwd is not inside the playlist folders"},
        {"name=x&format=file&filename=" + link, "The file " + link + " is not inside the playlist folders"},
        // The operator's playlists are never taken over.
        {"name=main&format=list&entry0=" + lists() + "/t00.mp3", "You cannot replace the main playlist"},
        {"name=main&format=file&filename=" + lists() + "/big.lst", "You cannot replace the main playlist"},
        {"name=big&format=list&entry0=" + lists() + "/t00.mp3",
         "big is already registered and cannot be replaced"},
        {"name=big&format=file&filename=" + lists() + "/main.lst",
         "big is already registered and cannot be replaced"},
    };
    // All rows go to the same daemon, one after the other. The checks after the loop therefore
    // cover the whole series: no list file left in the archive, no file made by a "touch" line,
    // and the same registered playlists as before.
    for (const auto& c : cases)
    {
        EXPECT_EQ(ask("op=addplaylist&seq=7&" + c.query), errorReply("7", c.error)) << c.query;
    }
    EXPECT_TRUE(namesIn(archive()).empty());
    EXPECT_FALSE(std::filesystem::exists(lists() + "/owned"));
    EXPECT_EQ(ask("op=listplaylists&seq=1"), listing);
}

// Entries that a PLS reading would turn into a "#!" command are written as
// plain paths of the archive folder: the list never holds a command.
TEST_F(ApiPlaylists, ListEntriesNeverBecomeCommands)
{
    // The file is literally named like a PLS line with a command in it. As it exists, the entry
    // can be read back as an ordinary path, which the playlistdata check at the end relies on.
    testSupport::writeFile(archive() + "/File1=#!touch PWNED", "");
    const std::string added = ask("op=addplaylist&seq=1&name=inj&format=list&entry0=[playlist]&entry1=File1%3D%23!"
                                  "touch%20PWNED&entry2=%EF%BB%BF%23!touch%20PWNED");
    ASSERT_TRUE(contains(added, "<name>inj</name>")) << added;
    const std::set<std::string> files = namesIn(archive());
    // The archive now holds two files, the one made above and the new list, so the list is picked
    // by its prefix instead of by taking the first name.
    const auto written = std::find_if(files.begin(), files.end(),
                                      [](const std::string& name) { return name.rfind("inj_", 0) == 0; });
    ASSERT_NE(written, files.end());
    // Each entry is relative, so it is written with the archive folder in front. That way no line
    // starts with "[playlist]", "File1=" or "#!", with or without a byte order mark. Only the
    // second path names an existing file, hence the total of 1 below.
    EXPECT_EQ(testSupport::readFile(archive() + "/" + *written),
              archive() + "/[playlist]\r\n" + archive() + "/File1=#!touch PWNED\r\n" + archive() +
                  "/\xEF\xBB\xBF#!touch PWNED\r\n");
    EXPECT_EQ(ask("op=playlistdata&seq=2&name=inj"),
              reply("2", "<data><playlist total=\"1\">\n<entry>" + archive() +
                             "/File1=#!touch PWNED</entry>\n</playlist></data>\n"));
}

TEST_F(ApiPlaylists, DeletePlaylistRemovesOnlyListsItWrote)
{
    testSupport::writeFile(lists() + "/a.mp3", "");
    ask("op=addplaylist&seq=1&name=written&format=list&entry0=" + lists() + "/a.mp3");
    ask("op=addplaylist&seq=1&name=kept&format=list&entry0=" + lists() + "/a.mp3");
    // The two replies above are not looked at; two files in the archive show that both lists were
    // written. Without them the rows below would prove nothing.
    ASSERT_EQ(namesIn(archive()).size(), 2u);
    // The rows run in order on one daemon, and the last two change it. With deletefile=yes the
    // name is dropped but filedeleted is 0 and the file stays, while deletefile=1 removes both.
    const struct
    {
        std::string query;
        std::string body;
    } cases[] = {
        {"deletefile=1", "<error>Name is missing</error>\n"},
        {"name=main&deletefile=1", "<error>You cannot delete the main playlist</error>\n"},
        {"name=nothing", "<error>nothing not found</error>\n"},
        // A playlist the daemon did not write keeps its file and its name.
        {"name=big&deletefile=1", "<error>big was not written through addplaylist; only such lists can be "
                                  "deleted with their file</error>\n"},
        {"name=kept&deletefile=yes",
         "<data><deleted>\n\t<name>kept</name>\n\t<filedeleted>0</filedeleted>\n</deleted></data>\n"},
        {"name=written&deletefile=1",
         "<data><deleted>\n\t<name>written</name>\n\t<filedeleted>1</filedeleted>\n</deleted></data>\n"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(ask("op=deleteplaylist&seq=8&" + c.query), reply("8", c.body)) << c.query;
    }
    EXPECT_TRUE(std::filesystem::exists(lists() + "/big.lst"));
    // Only the file of written may be gone. The file of kept remains although its name is no
    // longer listed, so the folder and the listing are checked separately.
    const std::set<std::string> left = namesIn(archive());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.begin()->rfind("kept_", 0), 0u);
    const std::string listing = ask("op=listplaylists&seq=9");
    EXPECT_TRUE(contains(listing, "<name>big</name>"));
    EXPECT_FALSE(contains(listing, "<name>kept</name>"));
    EXPECT_FALSE(contains(listing, "<name>written</name>"));
}

} // namespace

namespace
{

// The daemon's own replay-gain calculator: a FLAC file (encoded by the flac
// tool) of the main playlist gets its track gain, read back with metaflac,
// and playback starts once the calculator has had its head start.
TEST(DaemonReplayGain, TheCalculatorTagsThePlaylistAndPlaybackFollows)
{
    // Declared before the daemon so that the folder outlives it: the daemon reads the list from
    // here and the FLAC file is tagged in place.
    testSupport::tempDir media;
    const std::string wav = media.file("tone.wav");
    writeSineWav(wav);
    const std::string flac = media.file("tone.flac");
    // A missing or failing flac tool gives a nonzero result and ends the test here, before a
    // daemon is started. The single quotes keep a path with spaces in one piece.
    ASSERT_EQ(std::system(("flac -s -f '" + wav + "' -o '" + flac + "'").c_str()), 0);
    const std::string list = media.file("main.lst");
    testSupport::writeFile(list, flac + "\n");
    adminTest::daemonSettings settings;
    settings.extraLines = "playlistfile=" + list + "\ncalculatereplaygain=1\nreplaygainrunahead=0\n";
    adminDaemon daemon(settings);
    ASSERT_TRUE(daemon.waitUntilServing());
    EXPECT_TRUE(adminTest::eventually(
        [&] { return contains(daemon.log(), "[RGCALC] Calculating replay gain for " + flac); }, 60));
    EXPECT_TRUE(adminTest::eventually(
        [&] { return contains(daemon.api("op=getstatus&seq=1").body, "<currenttrack>" + flac); }, 60));
    std::string tag;
    // Asks again until the tag appears, because it may be written after the calculator's log line.
    // A pipe that does not open leaves the earlier value and is retried; a run without output sets
    // tag to an empty string, which also means another try.
    EXPECT_TRUE(adminTest::eventually(
        [&]
        {
            std::FILE* pipe =
                ::popen(("metaflac --show-tag=REPLAYGAIN_TRACK_GAIN '" + flac + "'").c_str(), "r");
            char line[256] = {};
            if (pipe != nullptr)
            {
                tag = std::fgets(line, sizeof line, pipe) != nullptr ? line : "";
                ::pclose(pipe);
            }
            return contains(tag, "REPLAYGAIN_TRACK_GAIN=");
        },
        60));
    // The sine at half of full scale is loud: a gain well below 0 dB.
    EXPECT_TRUE(contains(tag, "=-")) << tag;
    // The log is read after the stop, since the calculator's exit line is expected only once the
    // daemon shuts down.
    daemon.stop();
    EXPECT_TRUE(contains(daemon.log(), "[RGCALC] Thread exiting"));
    EXPECT_FALSE(contains(daemon.log(), "E\tmsg:[RGCALC]")) << daemon.log();
}

} // namespace
