// Real libshout DJ clients (ezstream, GStreamer's shout2send) against the
// daemon binary: before each title update libshout asks the title page on
// djport whether it would switch to TLS ("OPTIONS *" with "Upgrade:
// TLS/1.0"). The DJ goes on air, its titles come through, and the title
// page logs no refusal for that question. A real icecast2 shows each DJ's
// title, which is how the test knows the DJ is on air.
#include "tests/sources/audioFixtures.h"
#include "tests/support/childProcess.h"
#include "tests/support/daemonProcess.h"
#include "tests/support/eventually.h"
#include "tests/support/ezstreamDj.h"
#include "tests/support/icecastServer.h"
#include "tests/support/localPorts.h"
#include "tests/support/tempDir.h"
#include "tests/support/textCount.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

namespace
{

using namespace std::chrono_literals;
using testSupport::readFile;

using testSupport::occurrences;

class LibshoutDj : public ::testing::Test
{
protected:
    LibshoutDj()
    {
        // An always-on slot for the account, so its logins are granted; the
        // calendar's debug lines say when it has begun.
        testSupport::writeFile(dir.file("calendar.xml"),
                               "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<eventlist>\n"
                               "<event type=\"dj\"><dj archive=\"0\">night</dj><calendar /></event>\n"
                               "</eventlist>\n");
        // The playlist the DJs take over from.
        testSupport::writeFile(dir.file("tone.wav"),
                               audioFixtures::wavFile(audioFixtures::sine(44100, 2, 44100 * 30, 440.0)));
        testSupport::writeFile(dir.file("playlist.lst"), dir.file("tone.wav") + "\n");
        testSupport::writeFile(
            dir.file("station.conf"),
            "log=1\nscreenlog=0\nlogfile=" + logFile + "\nplaylistfile=" + dir.file("playlist.lst") +
                "\nadminport=0\ndjport=" + std::to_string(djport) +
                "\ncalendarfile=" + dir.file("calendar.xml") +
                "\ncalendardebug=1\ndjlogin_1=night\ndjpassword_1=night-pw\ndjpriority_1=1"
                "\noutprotocol_1=1\nendpointname_1=main\nencoder_1=mp3\nbitrate_1=128000"
                "\nsamplerate_1=44100\nchannels_1=2\nserverip_1=127.0.0.1\nserverport_1=" +
                std::to_string(icecast.port()) + "\npassword_1=" + icecast.sourcePassword() + "\n");
        m_daemon = testSupport::spawnDaemon(dir, {dir.file("station.conf")});
        reaper.watch(m_daemon.pid);
    }
    ~LibshoutDj() override { ::kill(m_daemon.pid, SIGTERM); }

    // A minute of MP3 tagged with an artist and the title, which the
    // clients send as the DJ's title.
    std::string taggedShow(const std::string& title)
    {
        const std::string show = dir.file(title + ".mp3");
        testSupport::writeTaggedShow(show, "Owl", title, dir.file("ffmpeg.log"));
        return show;
    }

    std::string ezstreamConfig(const std::string& show)
    {
        const std::string config = dir.file("ezstream.xml");
        testSupport::writeEzstreamDjConfig(config, djport, "night:night-pw", show, "@a@ - @t@");
        return config;
    }

    std::string log() const { return readFile(logFile); }

    testSupport::icecastServer icecast;
    testSupport::tempDir dir;
    const std::string logFile = dir.file("station.log");
    const int djport = testSupport::freePortPair();
    testSupport::daemonProcess m_daemon;
    testSupport::daemonReaper reaper;
};

TEST_F(LibshoutDj, EzstreamAndShout2sendGoOnAirAndTheirTlsQuestionIsNoRefusal)
{
    ASSERT_TRUE(testSupport::waitForText(logFile, "[MAIN] Title-update server listening on port")) << log();
    ASSERT_TRUE(testSupport::waitForText(logFile, "[CALENDARMGR] id=1 is active")) << log();
    const std::string port = std::to_string(djport);
    const struct
    {
        const char* name;
        std::string title;
        std::vector<std::string> argv;
    } clients[] = {
        {"ezstream", "Night Song", {"ezstream", "-c", ezstreamConfig(taggedShow("Night Song"))}},
        {"shout2send",
         "Owl Call",
         {"gst-launch-1.0", "-q", "filesrc", "location=" + taggedShow("Owl Call"), "!", "id3demux", "!",
          "mpegaudioparse", "!", "shout2send", "ip=127.0.0.1", "port=" + port, "password=night:night-pw",
          "mount=/live", "protocol=icy"}},
    };
    for (const auto& c : clients)
    {
        const std::string left = "[DJMGR] DJ `night' is done.";
        const std::size_t leftBefore = occurrences(log(), left);
        testSupport::childProcess::options opts;
        opts.outputFile = dir.file(std::string(c.name) + ".log");
        testSupport::childProcess client(c.argv, opts);
        // libshout sends a title only after its question about TLS has had
        // its answer.
        std::string status;
        EXPECT_TRUE(icecast.waitForStatus("\"title\":\"Owl - " + c.title + "\"", 60s, status))
            << c.name << "\n"
            << status << "\n"
            << log() << readFile(opts.outputFile);
        EXPECT_TRUE(client.running()) << c.name << " still streams\n" << readFile(opts.outputFile);
        client.stop();
        // The next client's login waits until this DJ has left.
        EXPECT_TRUE(testSupport::eventually([&] { return occurrences(log(), left) > leftBefore; }, 60s))
            << log();
    }
    EXPECT_EQ(log().find("W\tmsg:[TITLEUPDATE]"), std::string::npos) << log();
}

} // namespace
