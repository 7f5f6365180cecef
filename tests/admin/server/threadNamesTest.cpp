// The names a running daemon gives its threads, as an operator sees them in
// /proc (top -H, ps -L): a station on air to a real icecast2 with every
// listener it can open (admin, DJ receivers and title page, policy server)
// and a VU level stream, so that each kind of thread is running.
#include "tests/admin/adminTestSupport.h"
#include "tests/admin/vuTestSupport.h"
#include "tests/support/icecastServer.h"
#include "tests/support/localPorts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

namespace
{

using namespace std::chrono_literals;

// Every thread's name, with how many threads carry it.
std::map<std::string, int> threadNames(pid_t pid)
{
    std::map<std::string, int> names;
    std::error_code ignored;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored))
    {
        std::string name = testSupport::readFile((task.path() / "comm").string());
        if (!name.empty() && name.back() == '\n')
        {
            name.pop_back();
        }
        ++names[name];
    }
    return names;
}

std::string listed(const std::map<std::string, int>& names)
{
    std::string text;
    for (const auto& [name, count] : names)
    {
        text += "\"" + name + "\" x" + std::to_string(count) + "\n";
    }
    return text;
}

TEST(ThreadNames, EveryThreadOfARunningStationHasItsOwnName)
{
    testSupport::icecastServer icecast;
    testSupport::tempDir media;
    vuTest::writeImages(media, 4);
    testSupport::writeFile(media.file("tone.wav"), vuTest::toneWav(4.0, 10000.0));
    testSupport::writeFile(media.file("playlist.lst"), media.file("tone.wav") + "\n");
    const int djport = testSupport::freePortPair();
    const int djport2 = testSupport::freePortPair();
    const int flashPort = testSupport::freePortPair();
    adminTest::daemonSettings s;
    s.extraLines = "playlistfile=" + media.file("playlist.lst") + "\nshuffle=0\nxfade=1\n" +
                   "vuimagedirectory=" + media.path().string() + "/\n" +
                   "djport=" + std::to_string(djport) + "\ndjport2=" + std::to_string(djport2) + "\n" +
                   "flashpolicyserverport=" + std::to_string(flashPort) + "\n" +
                   "outprotocol_1=1\nendpointname_1=names\nencoder_1=mp3\nbitrate_1=128000\n"
                   "samplerate_1=44100\nchannels_1=2\nserverip_1=127.0.0.1\nserverport_1=" +
                   std::to_string(icecast.port()) + "\npassword_1=" + icecast.sourcePassword() + "\n";
    adminTest::adminDaemon daemon(s);
    ASSERT_TRUE(daemon.waitUntilServing()) << daemon.log();
    std::string status;
    ASSERT_TRUE(icecast.waitForStatus("\"title\":\"", 60s, status)) << status << daemon.log();
    netTest::client meter(daemon.port());
    meter.send("GET /vu.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    char byte = 0;
    ASSERT_EQ(::recv(meter.get(), &byte, 1, 0), 1) << "the level stream is running";

    std::map<std::string, int> names;
    // Threads start as the station comes up; the encoder's is among the last.
    ASSERT_TRUE(adminTest::eventually(
        [&]
        {
            names = threadNames(daemon.pid());
            return names.count("enc names") != 0 && names.count("send names") != 0;
        },
        30))
        << listed(names);
    // The main thread (the calendar) carries the process's own name, which
    // killall, ps -C and init scripts look for; no other thread does, but for
    // ThreadSanitizer's own background thread, which inherits it.
    EXPECT_EQ(testSupport::readFile("/proc/" + std::to_string(daemon.pid()) + "/comm"), "mirolane\n");
#ifdef __SANITIZE_THREAD__
    const int sanitizerThreads = 1;
#else
    const int sanitizerThreads = 0;
#endif
    EXPECT_EQ(names["mirolane"], 1 + sanitizerThreads) << listed(names);
    EXPECT_EQ(names.count(""), 0u) << listed(names);
    // A thread without a name of its own carries its creator's: the level
    // stream would show as a second "admin".
    for (const char* own : {"title page", "title meter", "vu left", "vu right", "vu stream"})
    {
        EXPECT_EQ(names[own], 1) << own << "\n" << listed(names);
    }
    EXPECT_EQ(names["admin"], 1) << listed(names);
}

} // namespace
