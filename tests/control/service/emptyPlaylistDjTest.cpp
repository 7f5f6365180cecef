// A station of live DJs only, against the daemon binary and a real
// icecast2: with a playlist that gives nothing to play the daemon waits for
// a file, and a DJ who is let on (an always-on DJ event) and streams with
// ezstream is heard there with the DJ's title, while icecast2 keeps the
// endpoint's mount. The forms of an empty playlist reach the wait by
// different roads: no main playlist at all, or one dropped as exhausted.
#include "tests/support/childProcess.h"
#include "tests/support/daemonProcess.h"
#include "tests/support/ezstreamDj.h"
#include "tests/support/icecastServer.h"
#include "tests/support/localPorts.h"
#include "tests/support/mp3Decode.h"
#include "tests/support/mp3Frames.h"
#include "tests/support/pcmSignal.h"
#include "tests/support/tempDir.h"
#include "tests/support/textCount.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ostream>
#include <string>

namespace
{

using namespace std::chrono_literals;
using testSupport::occurrences;
using testSupport::readFile;

// Seconds icecast2 lets a source send nothing before it drops the mount:
// short, so that a stream that stops is seen within the test.
constexpr int sourceTimeout = 4;
constexpr double djTone = 880.0;

struct emptyPlaylist
{
    const char* name;
    // The main playlist's text; none: no playlistfile at all.
    const char* list;
};

const emptyPlaylist forms[] = {
    {"NoPlaylistFile", nullptr},
    {"ListWithoutEntries", "# the night's list comes later\n"},
    {"EntriesWhoseFilesAreMissing", "gone.mp3\nold/gone.wav\n"},
};

// Names the form in test output.
void PrintTo(const emptyPlaylist& form, std::ostream* os)
{
    *os << form.name;
}

testSupport::icecastServer::settings quickToDrop()
{
    testSupport::icecastServer::settings s;
    s.sourceTimeout = sourceTimeout;
    return s;
}

class EmptyPlaylistDj : public ::testing::TestWithParam<emptyPlaylist>
{
protected:
    EmptyPlaylistDj()
    {
        testSupport::writeFile(dir.file("calendar.xml"),
                               "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<eventlist>\n"
                               "<event type=\"dj\"><dj archive=\"0\">night</dj><calendar /></event>\n"
                               "</eventlist>\n");
        std::string playlist;
        if (GetParam().list != nullptr)
        {
            testSupport::writeFile(dir.file("night.lst"), GetParam().list);
            playlist = "\nplaylistfile=" + dir.file("night.lst");
        }
        testSupport::writeFile(
            dir.file("station.conf"),
            "log=1\nscreenlog=0\nlogfile=" + logFile + playlist + "\nadminport=0\ndjport=" +
                std::to_string(djport) + "\ncalendarfile=" + dir.file("calendar.xml") +
                "\ncalendarrewrite=0\ncalendardebug=1\ndjlogin_1=night\ndjpassword_1=night-pw\ndjpriority_1=1"
                "\noutprotocol_1=1\nendpointname_1=main\nencoder_1=mp3\nbitrate_1=128000"
                "\nsamplerate_1=44100\nchannels_1=2\nserverip_1=127.0.0.1\nserverport_1=" +
                std::to_string(icecast.port()) + "\npassword_1=" + icecast.sourcePassword() + "\n");
        const std::string show = dir.file("show.mp3");
        testSupport::writeTaggedShow(show, "Owl", "Night Song", dir.file("ffmpeg.log"));
        testSupport::writeEzstreamDjConfig(ezstreamConfig, djport, "night:night-pw", show, "@a@ - @t@");
        m_daemon = testSupport::spawnDaemon(dir, {dir.file("station.conf")});
        reaper.watch(m_daemon.pid);
    }
    ~EmptyPlaylistDj() override
    {
        dj.stop();
        ::kill(m_daemon.pid, SIGTERM);
        testSupport::exitStatus(m_daemon.pid);
    }

    // The tone a listener of the mount hears in `seconds`; 0 without audio.
    double toneHeard(int seconds)
    {
        const std::string bytes = icecast.listen(seconds, dir.file("listen.mp3"));
        const auto scan = testSupport::scanMp3(bytes);
        if (scan.frames.size() < 20)
        {
            return 0.0;
        }
        return testSupport::measuredFrequency(testSupport::decodeMp3(bytes.substr(scan.skipped)).pcm, 44100, 2);
    }

    std::string diagnostics() const
    {
        return "daemon:\n" + readFile(logFile) + "\nicecast2:\n" + icecast.errorLog() + "\nezstream:\n" +
               readFile(dir.file("ezstream.log"));
    }

    testSupport::icecastServer icecast{quickToDrop()};
    testSupport::tempDir dir;
    const std::string logFile = dir.file("station.log");
    const std::string ezstreamConfig = dir.file("ezstream.xml");
    const int djport = testSupport::freePortPair();
    testSupport::daemonProcess m_daemon;
    testSupport::daemonReaper reaper;
    testSupport::childProcess dj;
};

TEST_P(EmptyPlaylistDj, ADjWhoIsLetOnIsHeardWithTheTitleAndTheMountStays)
{
    ASSERT_TRUE(testSupport::waitForText(logFile, "[CALENDARMGR] id=1 is active", 60)) << diagnostics();
    ASSERT_TRUE(testSupport::waitForText(logFile, "W\tmsg:[DECODE] Playlist is empty", 60)) << diagnostics();

    testSupport::childProcess::options opts;
    opts.outputFile = dir.file("ezstream.log");
    dj.start({"ezstream", "-c", ezstreamConfig}, opts);
    ASSERT_TRUE(testSupport::waitForText(logFile, "[DJPROTOCOLCALYXTONE] Connected", 60)) << diagnostics();
    std::string status;
    EXPECT_TRUE(icecast.waitForStatus("\"title\":\"Owl - Night Song\"", 60s, status))
        << status << "\n"
        << diagnostics();

    // Longer than icecast2 lets a silent source keep its mount.
    const std::string dropped = "Disconnecting source due to socket timeout";
    const std::size_t dropsBefore = occurrences(icecast.errorLog(), dropped);
    EXPECT_NEAR(toneHeard(2 * sourceTimeout), djTone, 15.0) << diagnostics();
    EXPECT_EQ(occurrences(icecast.errorLog(), dropped), dropsBefore) << "the mount stayed while the DJ played\n"
                                                                      << diagnostics();
    EXPECT_TRUE(dj.running()) << diagnostics();
}

INSTANTIATE_TEST_SUITE_P(Forms, EmptyPlaylistDj, ::testing::ValuesIn(forms),
                         [](const ::testing::TestParamInfo<emptyPlaylist>& info) { return std::string(info.param.name); });

} // namespace
