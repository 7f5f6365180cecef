// Writes of the real daemon, running as root, beyond its config and calendar:
// a DJ's recording into a recordings folder another user planted as a link,
// and the start-up clean-up beside another process's live temporary files.
// No root file changes, nothing in use is removed, and the programme goes on.
#include "runtime/files/fileDescriptor.h"
#include "tests/admin/server/fileWritesFixture.h"
#include "tests/sources/audioFixtures.h"
#include "tests/support/childProcess.h"
#include "tests/support/icecastServer.h"
#include "tests/support/liquidsoapDj.h"
#include "tests/support/mp3Decode.h"
#include "tests/support/mp3Frames.h"
#include "tests/support/pcmSignal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using namespace std::chrono_literals;
using adminTest::contains;
using adminTest::eventually;
using fileWritesTest::asNobody;
using fileWritesTest::FileWrites;
using fileWritesTest::rootFile;
using testSupport::readFile;
using testSupport::tempDir;
using testSupport::writeFile;

constexpr int samplerate = 44100;
constexpr double playlistTone = 440.0;
constexpr double djTone = 880.0;

std::size_t entries(const std::filesystem::path& folder)
{
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

// The recordings folder lies in a shared sticky folder and is absent when
// the daemon starts; user nobody then plants it as a link to a root folder.
// A DJ whose calendar event records the show goes on air: nothing is
// written into the root folder, one line says which recording was not made
// and why, and listeners hear the DJ.
TEST_F(FileWrites, ARecordingsFolderPlantedAsALinkIsNeverFollowed)
{
    testSupport::icecastServer icecast;
    tempDir shared;
    ASSERT_EQ(::chmod(shared.path().c_str(), 01777), 0);
    const rootFile shadow(system, "shadow", 0640);
    writeFile(home.file("Playlist tone.wav"),
              audioFixtures::wavFile(audioFixtures::sine(samplerate, 2, samplerate * 300, playlistTone)));
    writeFile(home.file("playlist.lst"), home.file("Playlist tone.wav") + "\n");
    writeFile(home.file("show.mp3"),
              audioFixtures::encodeMp3(audioFixtures::sine(samplerate, 2, samplerate * 120, djTone)));
    writeFile(home.file("calendar.xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<eventlist>\n"
                                         "<event type=\"dj\"><dj archive=\"1\">night</dj><calendar /></event>\n"
                                         "</eventlist>\n");
    const int djport = testSupport::freePortPair();
    const std::string config = home.file("station.conf");
    writeFile(config, settings("playlistfile=" + home.file("playlist.lst") + "\nshuffle=0\nxfade=0\ncalendarfile=" +
                               home.file("calendar.xml") + "\ncalendarrewrite=0\ndjport=" + std::to_string(djport) +
                               "\ndjbroadcasts=" + shared.file("rec") +
                               "/\ndjlogin_1=night\ndjpassword_1=night-pw\ndjpriority_1=1\n"
                               "outprotocol_1=1\nendpointname_1=onair\nencoder_1=mp3\nbitrate_1=128000\n"
                               "samplerate_1=44100\nchannels_1=2\nserverip_1=127.0.0.1\nserverport_1=" +
                               std::to_string(icecast.port()) + "\npassword_1=" + icecast.sourcePassword() + "\n"));
    start(config);
    std::string status;
    ASSERT_TRUE(icecast.waitForStatus("\"title\":\"Playlist tone\"", 60s, status)) << status << logs();
    ASSERT_TRUE(eventually(
        [&] {
            return contains(adminTest::curl({"-u", "admin:pw", "--data-binary", "op=listdjs&seq=1&name=night",
                                             "http://127.0.0.1:" + std::to_string(port) + "/api"})
                                .body,
                            "<enabled>1</enabled>");
        },
        60))
        << logs();
    ASSERT_EQ(asNobody("ln -s " + system.path().string() + " " + shared.file("rec")), 0);

    writeFile(home.file("dj.liq"),
              testSupport::icyDjScript(djport, "night:night-pw", home.file("show.mp3"), "Night", "Show"));
    testSupport::childProcess::options options;
    options.outputFile = home.file("liquidsoap.log");
    testSupport::childProcess dj({"liquidsoap", home.file("dj.liq")}, options);
    const std::string refusal = ": " + shared.file("rec") + " is a symbolic link owned by another user";
    EXPECT_TRUE(eventually([&] { return contains(logs(), refusal); }, 60))
        << logs() << readFile(home.file("liquidsoap.log"));
    EXPECT_TRUE(contains(logs(), "Could not open recording " + shared.file("rec/night_"))) << logs();

    bool heard = false;
    for (int n = 0; n < 30 && !heard; ++n)
    {
        const std::string bytes = icecast.listen(2, home.file("listen" + std::to_string(n) + ".mp3"));
        const auto scan = testSupport::scanMp3(bytes);
        heard = scan.frames.size() >= 20 &&
                std::abs(testSupport::measuredFrequency(testSupport::decodeMp3(bytes.substr(scan.skipped)).pcm,
                                                        samplerate, 2) -
                         djTone) < 15;
    }
    EXPECT_TRUE(heard) << "the DJ goes on air unrecorded\n" << logs();
    dj.stop();
    EXPECT_EQ(stop(), 0);
    EXPECT_EQ(adminTest::occurrences(logs(), "Could not open recording"), 1u) << logs();
    EXPECT_TRUE(shadow.unchanged());
    EXPECT_EQ(entries(system.path()), 1u) << "nothing was written into the root folder";
}

// A first daemon's live temporary file, held locked as the daemon's writers
// hold theirs, beside the leftovers of a killed run: a second daemon starting
// on the same folders removes the leftovers and leaves the live file alone.
TEST_F(FileWrites, TheStartUpCleanUpLeavesATemporaryFileAnotherProcessHolds)
{
    std::filesystem::create_directory(home.file("music"));
    adminTest::writeSineWav(home.file("music/tone.wav"));
    writeFile(home.file("music/main.lst"), home.file("music/tone.wav") + "\n");
    const std::vector<std::string> live = {home.file("music/.vbk.mirolane-tmp-Live01"),
                                           home.file(".station.conf.mirolane-tmp-Live02")};
    const std::vector<std::string> leftovers = {home.file("music/.vbk.mirolane-tmp-Left01"),
                                                home.file(".station.conf.mirolane-tmp-Left02")};
    std::vector<fileDescriptor> held;
    for (const std::string& path : live)
    {
        writeFile(path, "in use");
        held.emplace_back(::open(path.c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_EQ(::flock(held.back().get(), LOCK_EX | LOCK_NB), 0) << path;
    }
    for (const std::string& path : leftovers)
    {
        writeFile(path, "left behind");
    }
    const std::string config = home.file("station.conf");
    writeFile(config, settings("playlistfile=" + home.file("music/main.lst") + "\n"));
    start(config);

    for (const std::string& path : leftovers)
    {
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
        EXPECT_TRUE(contains(logs(), "[MAIN] Removed leftover temporary file " + path + "\n")) << logs();
    }
    for (const std::string& path : live)
    {
        EXPECT_EQ(readFile(path), "in use") << path;
        EXPECT_FALSE(contains(logs(), path)) << logs();
    }
    EXPECT_EQ(stop(), 0);
}

} // namespace
