// What the real daemon, running as root, writes when its replay-gain
// calculator tags music that another user owns: while a file is analysed,
// user nobody swaps the copy it works on (or the music file itself) for a
// link to a root file. No write reaches the root file; the music file gets
// its gain or stays as it was; one line says why; the programme plays on.
// And a second daemon starting beside one that is analysing leaves the
// first one's copy alone, while it still removes a real leftover.
#include "tests/admin/adminTestSupport.h"
#include "tests/support/childProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

using adminTest::adminDaemon;
using adminTest::contains;
using adminTest::eventually;
using testSupport::readFile;
using testSupport::tempDir;
using testSupport::writeFile;

constexpr uid_t nobody = 65534;
const std::string copyMarker = ".vbk.mirolane-tmp-";
const std::string rootText = "root's own bytes.\n";

struct stat statusOf(const std::string& path)
{
    struct stat status
    {
    };
    ::lstat(path.c_str(), &status);
    return status;
}

bool hasGain(const std::string& path)
{
    return contains(readFile(path), "replaygain_track_gain");
}

// The marked names in folder that are regular files (not the links an
// attacker put in their place).
std::vector<std::string> liveCopies(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
    {
        const std::string name = entry.path().filename().string();
        if (name.rfind(copyMarker, 0) == 0 && entry.is_regular_file() && !entry.is_symlink())
        {
            names.push_back(entry.path().string());
        }
    }
    return names;
}

// How user nobody swaps a name while the file is analysed.
enum class swap
{
    copyForSymlink,
    copyForHardLink,
    musicFileForSymlink,
};

// A station folder root reaches (0755) with nobody's music folder in it,
// a long MP3 of nobody's there, and a folder of root's files elsewhere.
class GainWrites : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
        {
            GTEST_SKIP() << "the attacks need the daemon to run as root and a second user";
        }
        ASSERT_EQ(::chmod(station.path().c_str(), 0755), 0);
        // Like /etc: others may look, not write.
        ASSERT_EQ(::chmod(rootFiles.path().c_str(), 0755), 0);
        ASSERT_TRUE(std::filesystem::create_directory(musicFolder()));
        ASSERT_EQ(::chown(musicFolder().c_str(), nobody, nobody), 0);
        ASSERT_EQ(::chmod(musicFolder().c_str(), 0755), 0);
        // Long enough that the analysis takes seconds, so the swap lands in
        // the middle of it.
        ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -f lavfi -i sine=frequency=440:duration=240 "
                               "-ac 2 -b:a 64k -y '" +
                               music() + "'")
                                  .c_str()),
                  0);
        ASSERT_EQ(::chown(music().c_str(), nobody, nobody), 0);
        original = readFile(music());
        makeRootFile(0644);
    }

    void makeRootFile(mode_t mode)
    {
        writeFile(rootFile(), rootText);
        ASSERT_EQ(::chmod(rootFile().c_str(), mode), 0);
        rootMode = mode;
    }

    std::string musicFolder() const { return station.file("music"); }
    std::string music() const { return station.file("music/big.mp3"); }
    std::string rootFile() const { return rootFiles.file("secret"); }

    ::testing::AssertionResult rootFileUnchanged() const
    {
        const struct stat status = statusOf(rootFile());
        if (readFile(rootFile()) != rootText || !S_ISREG(status.st_mode) ||
            (status.st_mode & 07777) != rootMode || status.st_uid != 0)
        {
            return ::testing::AssertionFailure() << rootFile() << " now holds " << readFile(rootFile()).size()
                                                 << " bytes, mode " << std::oct << (status.st_mode & 07777);
        }
        return ::testing::AssertionSuccess();
    }

    // Starts nobody's watcher: it swaps the first copy it sees (or the
    // music file, once a copy is there) and prints what it swapped.
    void startWatcher(swap how)
    {
        const std::string link = how == swap::copyForHardLink ? "ln -f" : "ln -sfn";
        const std::string victim = how == swap::musicFileForSymlink ? "\"$dir/big.mp3\"" : "\"$f\"";
        const std::string script = "dir='" + musicFolder() + "'; while :; do for f in \"$dir\"/" +
                                   copyMarker + "*; do if [ -f \"$f\" ] && " + link + " '" + rootFile() +
                                   "' " + victim + "; then echo \"$f\"; exit 0; fi; done; sleep 0.01; done";
        childProcess::options options;
        options.uid = nobody;
        options.gid = nobody;
        options.outputFile = watcherOutput.file("swapped");
        watcher.start({"sh", "-c", script}, options);
    }
    bool swapped() const { return !readFile(watcherOutput.file("swapped")).empty(); }

    using childProcess = testSupport::childProcess;

    tempDir station;
    tempDir rootFiles;
    tempDir watcherOutput;
    std::string original;
    mode_t rootMode = 0644;
    childProcess watcher;
};

adminTest::daemonSettings calculating(const std::string& playlist)
{
    return adminTest::withLines("playlistfile=" + playlist +
                                "\ncalculatereplaygain=1\nreplaygainrunahead=0\n");
}

// The line the refusal gives, for each swap.
std::string refusal(swap how, const std::string& music)
{
    return how == swap::musicFileForSymlink
               ? "[RGCALC] calcFileGain " + music + " changed while it was analysed; not written"
               : "[RGCALC] calcFileGain the copy of " + music +
                     " beside it was replaced while it was analysed; not written";
}

TEST_F(GainWrites, ACopySwappedDuringTheAnalysisWritesNothingThroughTheLink)
{
    struct attack
    {
        const char* what;
        swap how;
        bool overApi;
    };
    const std::vector<attack> attacks = {
        {"copy swapped for a symbolic link, config playlist", swap::copyForSymlink, false},
        {"copy swapped for a symbolic link, playlist added over the API", swap::copyForSymlink, true},
        {"copy swapped for a hard link", swap::copyForHardLink, false},
        {"music file swapped for a symbolic link", swap::musicFileForSymlink, false},
    };
    // Under fs.protected_hardlinks=1 nobody may link only a file they can
    // read and write; root's file still must not change.
    const bool hardLinksProtected = readFile("/proc/sys/fs/protected_hardlinks") != "0\n";
    for (const attack& a : attacks)
    {
        SCOPED_TRACE(a.what);
        writeFile(music(), original);
        ASSERT_EQ(::chown(music().c_str(), nobody, nobody), 0);
        makeRootFile(a.how == swap::copyForHardLink && hardLinksProtected ? 0666 : 0644);
        startWatcher(a.how);
        const std::string nobodysList = station.file("nobody.lst");
        writeFile(nobodysList, music() + "\n");
        // Over the API the main playlist holds only a WAV of root's, which is
        // measured and never written.
        const std::string tone = station.file("tone.wav");
        adminTest::writeSineWav(tone);
        writeFile(station.file("main.lst"), tone + "\n");
        adminDaemon daemon(calculating(a.overApi ? station.file("main.lst") : nobodysList));
        ASSERT_TRUE(daemon.waitUntilServing());
        if (a.overApi)
        {
            ASSERT_TRUE(contains(daemon
                                     .api("op=addplaylist&seq=1&name=nobodys&format=file&filename=" +
                                          nobodysList + "&calcrg=1")
                                     .body,
                                 "<added>"));
        }

        ASSERT_TRUE(eventually([&] { return swapped(); }, 120)) << daemon.log();
        // The calculator is done with the file once it has said why, or
        // written a gain somewhere.
        ASSERT_TRUE(eventually(
            [&] {
                return contains(daemon.log(), "E\tmsg:[RGCALC]") || hasGain(music()) ||
                       readFile(rootFile()) != rootText;
            },
            120))
            << daemon.log();
        EXPECT_TRUE(rootFileUnchanged());
        EXPECT_TRUE(eventually([&] { return contains(daemon.log(), refusal(a.how, music())); }))
            << daemon.log();
        if (a.how != swap::musicFileForSymlink)
        {
            EXPECT_TRUE(readFile(music()) == original) << "the music file stays as it was";
        }
        EXPECT_EQ(adminTest::occurrences(daemon.log(), "E\tmsg:[RGCALC]"), 1u) << daemon.log();
        EXPECT_FALSE(contains(daemon.log(), copyMarker)) << "no line names the copy:\n" << daemon.log();
        // The programme plays on.
        EXPECT_TRUE(contains(daemon.api("op=getstatus&seq=2").body, "<currenttrack>")) << daemon.log();
        EXPECT_EQ(daemon.stop(), 0) << daemon.log();
        EXPECT_TRUE(rootFileUnchanged());
        watcher.stop();
        // Links included, so that the next round writes no file through one.
        for (const auto& entry : std::filesystem::directory_iterator(musicFolder()))
        {
            std::filesystem::remove(entry.path());
        }
    }
}

// Two daemons of one user with playlists in one music folder: the second
// starts while the first analyses. Its start-up clean-up leaves the first
// one's live copy (which it holds locked) and still removes a marked file
// that no process holds.
TEST_F(GainWrites, ASecondDaemonLeavesTheFirstOnesCopyAndRemovesARealLeftover)
{
    ASSERT_EQ(::chown(musicFolder().c_str(), 0, 0), 0);
    ASSERT_EQ(::chown(music().c_str(), 0, 0), 0);
    const std::string firstList = station.file("first.lst");
    writeFile(firstList, music() + "\n");
    adminDaemon first(calculating(firstList));
    ASSERT_TRUE(first.waitUntilServing());
    ASSERT_TRUE(eventually([&] { return !liveCopies(musicFolder()).empty(); }, 60)) << first.log();
    const std::string live = liveCopies(musicFolder()).front();

    const std::string leftover = musicFolder() + "/" + copyMarker + "Left01";
    writeFile(leftover, "a killed run's copy");
    const std::string tone = musicFolder() + "/tone.wav";
    adminTest::writeSineWav(tone);
    const std::string secondList = station.file("second.lst");
    writeFile(secondList, tone + "\n");
    adminDaemon second(adminTest::withLines("playlistfile=" + secondList + "\n"));
    ASSERT_TRUE(second.waitUntilServing());
    ASSERT_TRUE(eventually(
        [&] { return contains(second.log(), "[MAIN] Removed leftover temporary file " + leftover); }, 30))
        << second.log();
    ASSERT_FALSE(hasGain(music())) << "the analysis ended before the second daemon started";
    EXPECT_FALSE(contains(second.log(), live)) << second.log();
    EXPECT_FALSE(std::filesystem::exists(leftover));

    ASSERT_TRUE(eventually([&] { return hasGain(music()); }, 120)) << first.log();
    EXPECT_FALSE(contains(first.log(), "E\tmsg:[RGCALC]")) << first.log();
    EXPECT_TRUE(liveCopies(musicFolder()).empty());
    EXPECT_EQ(second.stop(), 0);
    EXPECT_EQ(first.stop(), 0);
}

} // namespace
