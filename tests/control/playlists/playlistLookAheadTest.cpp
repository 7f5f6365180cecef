// Playlist entries loading their tags from real audio files, and the
// look-ahead titles built from them.
#include "control/playlists/nextEntryResult.h"
#include "control/playlists/playlistEntry.h"
#include "control/playlists/playlistManager.h"

#include "tests/control/playlistTestSupport.h"
#include "tests/support/errorText.h"
#include "tests/sources/audioFixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <ctime>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

using playlistTest::logged;
using playlistTest::mediaFolder;
using playlistTest::optionScope;
using testSupport::errorText;

class PlaylistLookAhead : public ::testing::Test
{
protected:
    PlaylistLookAhead()
    {
        // 44,100 frames at 44,100 per second make the one second that the duration test expects.
        const audioFixtures::pcm tone = audioFixtures::sine(44100, 2, 44100, 440.0);
        // The ampersand in the artist is there to be escaped in the XML. The next file has an
        // album but no artist, so its title must appear alone.
        tagged = media.write("tide.ogg", audioFixtures::encodeOgg(tone, {"TITLE=Tide", "ARTIST=Reef & Co"}));
        other = media.write("dune.ogg", audioFixtures::encodeOgg(tone, {"TITLE=Dune", "ALBUM=Sand"}));
        // No tags at all, so the title has to come from the file name, whose angle brackets need
        // escaping too.
        untagged = media.write("Plain <Name>.ogg", audioFixtures::encodeOgg(tone));
        flac =
            media.write("drift.flac", audioFixtures::encodeFlac(tone, {16, false, {"TITLE=Drift"}, false}));
    }

    // Builds a result by hand, without a manager choosing the entries. An empty string gives an
    // entry with an empty path, which the XML leaves out.
    nextEntryResult result(const std::string& current, const std::vector<std::string>& upcoming,
                           const std::string& soon)
    {
        nextEntryResult r;
        r.current = playlistEntry(current);
        for (const std::string& p : upcoming)
        {
            r.upcoming.emplace_back(p);
        }
        r.soon = playlistEntry(soon);
        return r;
    }

    // Declared before the other members, so it applies while they are built. Tests that need other
    // settings open a second scope on top of it.
    optionScope options{"nextlookahead=3\n"};
    mediaFolder media;
    std::string tagged, other, untagged, flac;
};

TEST_F(PlaylistLookAhead, EntryLoadsTagsAndLengthOnce)
{
    playlistEntry entry(tagged);
    entry.load();
    EXPECT_TRUE(entry.loaded());
    EXPECT_EQ(entry.getMetadata().valueText("TIT2").toStdString(), "Tide");
    // The tolerance leaves room for a length that is not exact to the frame.
    EXPECT_NEAR(entry.duration(), 1.0, 0.01);
    EXPECT_GT(entry.audioBytes(), 0);

    // Loaded once: a changed file is not read again until a reset.
    media.write("tide.ogg", "");
    // The file is now empty, so a second real read would fail. The call returns quietly and the
    // tags stay.
    entry.load();
    EXPECT_EQ(entry.getMetadata().valueText("TIT2").toStdString(), "Tide");
    // A reset drops the tags, the length and the loaded state but keeps the path, so the same
    // entry can be loaded again.
    entry.reset();
    EXPECT_FALSE(entry.loaded());
    EXPECT_TRUE(entry.getMetadata().titleMissing());
    EXPECT_EQ(entry.duration(), 0.0);
    EXPECT_EQ(entry.path().toStdString(), tagged);
    // This time the empty file is read, and the failure must leave the entry unloaded and not half
    // filled.
    EXPECT_THROW(entry.load(), std::runtime_error);
    EXPECT_FALSE(entry.loaded());
    // Unlike a reset, this takes the path away as well.
    entry.clear();
    EXPECT_EQ(entry.path().toStdString(), "");
}

TEST_F(PlaylistLookAhead, LoadFromTheCallersStreamLeavesItOpen)
{
    // The FLAC decoder closes the stream it gets; Ogg leaves it to the caller.
    for (const std::string& path : {flac, other})
    {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        playlistEntry entry(path);
        // Here the caller lends an open stream instead of letting the entry open the path.
        // Ownership stays with the caller whichever decoder is used.
        entry.load(file);
        EXPECT_TRUE(entry.loaded()) << path;
        EXPECT_FALSE(entry.getMetadata().titleMissing()) << path;
        // Seeking and reading work only on a stream that is still open, so these two checks are
        // the proof that the load did not close it.
        EXPECT_EQ(std::fseek(file, 0, SEEK_SET), 0) << path;
        unsigned char first[4] = {};
        EXPECT_EQ(std::fread(first, 1, 4, file), 4u) << path;
        // The one close of this stream. Had the load closed it too, this would be a second close
        // of the same FILE, which is undefined.
        std::fclose(file);
    }
}

TEST_F(PlaylistLookAhead, LoadFailures)
{
    // This file exists, so the error can only come from its extension.
    const std::string text = media.touch("notes.txt");
    const std::string missing = media.file("missing.ogg");
    // A FIFO stands in for a file on a dead network mount: open() on it
    // would wait for a writer for ever.
    const std::string fifo = media.file("stalled.ogg");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A folder with an audio extension gets past the choice of a decoder and reaches the check for
    // a regular file, as the FIFO does.
    const std::string folder = media.file("folder.ogg");
    std::filesystem::create_directory(folder);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {text, "There is no decoder registered for " + text},
        {missing, "could not open file " + missing + ": No such file or directory"},
        {fifo, "could not open file " + fifo + ": is not a regular file"},
        {folder, "could not open file " + folder + ": is not a regular file"},
    };
    for (const auto& [path, error] : cases)
    {
        playlistEntry entry(path);
        // For the FIFO this is also a check against blocking: if the load simply opened it for
        // reading, the test would hang here instead of failing.
        EXPECT_EQ(errorText([&] { entry.load(); }), error);
        EXPECT_FALSE(entry.loaded());
    }
}

TEST_F(PlaylistLookAhead, TitlesFromTagsAndFileNames)
{
    // The empty entry between two real ones takes no number: the current title is 1, the untagged
    // file 2 and dune.ogg 3. The last argument is written as the separate soon element.
    nextEntryResult r = result(tagged, {untagged, "", other}, other);
    EXPECT_EQ(r.lookAheadXml().toStdString(), "<extension>\n"
                                              "\t<title seq=\"1\">Reef &amp; Co - Tide</title>\n"
                                              "\t<title seq=\"2\">Plain &lt;Name&gt;</title>\n"
                                              "\t<title seq=\"3\">Dune</title>\n"
                                              "\t<soon>Dune</soon>\n"
                                              "</extension>\n");
    // The XML is built from the entries inside the result itself, so they stay loaded afterwards
    // and need no second read.
    EXPECT_TRUE(r.upcoming[0].loaded());

    optionScope withoutTags("nextlookahead=3\nusemetadata=0\n");
    // With tags turned off the title is the file name without its extension, hence the lower-case
    // tide and no artist.
    EXPECT_EQ(result(tagged, {}, "").lookAheadXml().toStdString(),
              "<extension>\n\t<title seq=\"1\">tide</title>\n</extension>\n");
}

TEST_F(PlaylistLookAhead, NoLookAheadListsOnlyTheCurrentTitle)
{
    // A look-ahead of zero removes the soon element as well as the upcoming titles, although both
    // are supplied below.
    optionScope none("nextlookahead=0\n");
    EXPECT_EQ(result(tagged, {other}, other).lookAheadXml().toStdString(),
              "<extension>\n\t<title seq=\"1\">Reef &amp; Co - Tide</title>\n</extension>\n");
}

TEST_F(PlaylistLookAhead, LoadFailureKeepsTheTitlesThatCanBeMade)
{
    testSupport::logCapture log;
    const std::string missing = media.file("Gone.ogg");
    nextEntryResult r = result(missing, {other}, "");
    // After the first failure the remaining titles come from file names too: dune.ogg could be
    // read, yet it appears as dune and not as its tag Dune. The document stays complete, with one
    // title for each entry.
    EXPECT_EQ(r.lookAheadXml().toStdString(), "<extension>\n"
                                              "\t<title seq=\"1\">Gone</title>\n"
                                              "\t<title seq=\"2\">dune</title>\n"
                                              "</extension>\n");
    EXPECT_EQ(logged(log, 'W', "Could not load metadata because could not open file " + missing), 1);
}

TEST_F(PlaylistLookAhead, LoadFailureNamesTheFileThatFailed)
{
    const audioFixtures::pcm tone = audioFixtures::sine(44100, 2, 4410, 440.0);
    // 24 bits per sample is a depth the decoder refuses, so a well-formed file fails while
    // loading.
    const std::string deep =
        media.write("deep.flac", audioFixtures::encodeFlac(tone, {24, false, {}, false}));
    // The failing file is an upcoming one, not the track that plays now.
    testSupport::logCapture log;
    // The XML is ignored; the call is made for its warning. The decoder's own text names no file,
    // so the path in brackets has to be that of the entry being loaded, not of the current one.
    result(tagged, {deep}, "").lookAheadXml();
    EXPECT_EQ(
        logged(log, 'W', "Could not load metadata because Bad FLAC bits per sample (24) (" + deep + ")"), 1);
}

TEST_F(PlaylistLookAhead, DecoderThreadsView)
{
    playlistManager manager;
    // The entries are relative and resolve against the folder of tagged.m3u, where the fixture
    // wrote the audio files.
    manager.registerPlaylist("tagged", media.write("tagged.m3u", "tide.ogg\ndune.ogg\n"), false);
    ASSERT_TRUE(manager.activatePlaylist(1, "tagged", false, 1, false, 0, std::time(nullptr)));
    // From here on the calls go through the interface, so they see just what it offers and not the
    // manager's other methods.
    playlistInterface& decoderSide = manager;
    const std::unique_ptr<playlistInterface::entryChoice> first = decoderSide.nextEntry();
    EXPECT_EQ(first->path().toStdString(), tagged);
    // Two titles although three are allowed: the list has no more entries and this manager has no
    // main playlist to continue with.
    EXPECT_EQ(decoderSide.lookAheadXml(*first).toStdString(),
              "<extension>\n"
              "\t<title seq=\"1\">Reef &amp; Co - Tide</title>\n"
              "\t<title seq=\"2\">Dune</title>\n"
              "</extension>\n");
    EXPECT_EQ(decoderSide.nextEntry()->path().toStdString(), other);
    // When nothing is left to play the choice is an object with an empty path, never a null
    // pointer, so callers may ask for its path without a check.
    EXPECT_EQ(decoderSide.nextEntry()->path().toStdString(), "");

    // Another implementation of the interface type, not one of the manager's own choices. The
    // manager has to notice that and throw, since it cannot get a result of its own out of it.
    struct foreignChoice : playlistInterface::entryChoice
    {
        uniString::utf8 path() const override { return "/x.mp3"; }
    };
    EXPECT_THROW(decoderSide.lookAheadXml(foreignChoice()), std::logic_error);
}

TEST_F(PlaylistLookAhead, UpcomingListIsBounded)
{
    nextEntryResult r;
    for (const char* p : {"/1.mp3", "/2.mp3", "/3.mp3"})
    {
        r.addNext(playlistEntry(p));
    }
    EXPECT_EQ(errorText([&] { r.addNext(playlistEntry("/4.mp3")); }),
              "addNext look ahead list too large adding /4.mp3");
    // Positions count from zero, so 2 is the third entry. It is still in place after the refused
    // fourth one, and asking past the end gives an entry with an empty path instead of an
    // exception.
    EXPECT_EQ(r.entryAt(2).path().toStdString(), "/3.mp3");
    EXPECT_EQ(r.entryAt(3).path().toStdString(), "");
}

} // namespace
