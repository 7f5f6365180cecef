// The daemon's intro and backup files on a Kessabar 2.1 endpoint: converted
// at start-up and again, from the edited config file, after "/restart" (the
// file options change only in the config file).
#include "tests/broadcast/kbarScriptedServer.h"
#include "tests/support/aacProbe.h"
#include "tests/support/childProcess.h"
#include "tests/support/daemonProcess.h"
#include "tests/support/localPorts.h"
#include "tests/support/pcmSignal.h"
#include "tests/support/tempDir.h"
#include "tests/support/wavFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace
{

using namespace std::chrono_literals;
using server = testSupport::kbarScriptedServer;

// Runs the daemon binary against a scripted server and checks which special files reach it before
// and after a restart. The first config names an intro and no backup; the test waits for a
// complete intro and probes its audio format. The same config path is then rewritten with a backup
// and no intro, and curl requests "/restart" on the admin port. Connections counted before that
// request separate the new cycle from the old one, so the order of these steps matters.
TEST(SpecialFiles, IntroAndBackupReachAKessabar21ServerAndFollowTheirOptions)
{
    testSupport::tempDir dir;
    testSupport::daemonReaper reaper;
    server kbar({});
    const std::string intro = dir.file("intro.wav");
    const std::string backup = dir.file("backup.wav");
    // Neither source file is in the endpoint's format: this one is 44100 Hz stereo, the backup
    // 22050 Hz mono, the endpoint 32000 Hz stereo. The probe further down can therefore see 32000
    // only if the daemon converted the intro.
    testSupport::writeFile(intro, testSupport::wavFile(testSupport::sinePcm(44100, 2, 440.0, 2.0), 44100, 2));
    testSupport::writeFile(backup,
                           testSupport::wavFile(testSupport::sinePcm(22050, 1, 660.0, 1.0), 22050, 1));
    const std::string logFile = dir.file("station.log");
    const int adminPort = testSupport::freePortPair();
    const std::string config = dir.file("station.conf");
    testSupport::writeFile(
        config,
        "log=1\nscreenlog=0\nlogfile=" + logFile + "\nadminport=" + std::to_string(adminPort) +
            "\nadminpassword=pw\nreplaygaintmpdir=" + dir.path().string() + "\nserverintrofile=" + intro +
            "\noutprotocol_1=3\nencoder_1=aacp\nbitrate_1=48000\nsamplerate_1=32000"
            "\nchannels_1=2\nserverip_1=127.0.0.1\nserverport_1=" +
            std::to_string(kbar.port()) + "\nkbarstreamid_1=1\nkbaruserid_1=station\nkbarauth_1=secret\n");
    const testSupport::daemonProcess daemon = testSupport::spawnDaemon(dir, {config});
    reaper.watch(daemon.pid);

    // Both an intro and an announcement must be there before going on, because the next wait reads
    // files.at("intro") and announcements.front() unguarded.
    ASSERT_TRUE(
        kbar.waitFor([](const auto& cs)
                     { return !cs.empty() && cs[0].files.count("intro") && !cs[0].announcements.empty(); },
                     60s))
        << testSupport::readFile(logFile);
    ASSERT_TRUE(kbar.waitFor(
        [](const auto& cs)
        {
            // The number after the colon is the announced length: "intro:5120" gives 5120. Waiting
            // until as many bytes have arrived keeps a half-received file from being probed.
            const auto& a = cs[0].announcements.front();
            return cs[0].files.at("intro").size() == std::stoul(a.substr(a.find(':') + 1));
        },
        60s));
    const auto first = kbar.connections().at(0);
    EXPECT_TRUE(first.loggedIn);
    testSupport::writeFile(dir.file("got.aac"), first.files.at("intro"));
    const auto probe = testSupport::probeAudio(dir.file("got.aac"));
    EXPECT_EQ(probe.codec, "aac");
    EXPECT_EQ(probe.profile, "HE-AAC");
    EXPECT_EQ(probe.samplerate, 32000) << "in the endpoint's format";

    // The argument must start with a newline and end without one, as it is placed between the end
    // of one option and the "\n" that opens the next.
    const auto writeConfig = [&](const std::string& files)
    {
        testSupport::writeFile(
            config,
            "log=1\nscreenlog=0\nlogfile=" + logFile + "\nadminport=" + std::to_string(adminPort) +
                "\nadminpassword=pw\nreplaygaintmpdir=" + dir.path().string() + files +
                "\noutprotocol_1=3\nencoder_1=aacp\nbitrate_1=48000\nsamplerate_1=32000"
                "\nchannels_1=2\nserverip_1=127.0.0.1\nserverport_1=" +
                std::to_string(kbar.port()) + "\nkbarstreamid_1=1\nkbaruserid_1=station\nkbarauth_1=secret\n");
    };
    writeConfig("\nserverbackupfile=" + backup);
    // Taken before the request goes out; taken later, it could already include the new connection,
    // and the wait below would run into its timeout.
    const std::size_t before = kbar.connections().size();
    testSupport::childProcess curl({"curl", "-s", "-u", "admin:pw", "-o", dir.file("reply.html"),
                                    "http://127.0.0.1:" + std::to_string(adminPort) + "/restart"},
                                   {});
    ASSERT_TRUE(curl.waitFor(20s));
    ASSERT_TRUE(kbar.waitFor(
        [before](const auto& cs)
        {
            if (cs.size() <= before)
            {
                return false;
            }
            for (const auto& a : cs.back().announcements)
            {
                // rfind from position 0 is a prefix test. "backup:5120" counts, while "backup:0"
                // announces no content and does not.
                if (a.rfind("backup:", 0) == 0 && a != "backup:0")
                {
                    return true;
                }
            }
            return false;
        },
        60s))
        << testSupport::readFile(logFile);
    EXPECT_EQ(kbar.connections().back().files.count("intro"), 0u) << "the new cycle has no intro";
    EXPECT_EQ(testSupport::readFile(logFile).find("secret"), std::string::npos);
}

} // namespace
