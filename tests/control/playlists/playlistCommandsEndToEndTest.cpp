// The real daemon, driven over its admin API with curl and by a DJ on its
// ICY-style port: bytes that came from the network never reach the shell as
// a "#!" line, not even once the playlists the API registered have been
// written into the config by /writeconfig and read back by /restart. The
// operator's own config playlist runs its "#!" line all along.
#include "tests/admin/adminTestSupport.h"
#include "tests/sources/audioFixtures.h"
#include "tests/support/localPorts.h"
#include "tests/support/mp3Frames.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace
{

using adminTest::contains;

// A DJ client that logs in and streams; false when the login was refused.
bool streamAsDj(int port, const std::string& login, const std::string& show)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const timeval wait{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    bool granted = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                   ::send(fd, (login + "\r\n").data(), login.size() + 2, MSG_NOSIGNAL) > 0;
    std::string reply;
    char byte = 0;
    while (granted && reply.find("\r\n\r\n") == std::string::npos && ::recv(fd, &byte, 1, 0) == 1)
    {
        reply += byte;
    }
    granted = granted && reply.rfind("OK2", 0) == 0;
    const std::string stream = "content-type:audio/mpeg\r\n\r\n" + show;
    for (std::size_t sent = 0; granted && sent < stream.size();)
    {
        const ssize_t n =
            ::send(fd, stream.data() + sent, std::min<std::size_t>(4096, stream.size() - sent), MSG_NOSIGNAL);
        granted = n > 0;
        sent += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    ::close(fd);
    return granted;
}

// An MP3 show with a "#!" line after every 20th frame.
std::string showWithCommands(const std::string& command)
{
    const std::string mp3 = audioFixtures::encodeMp3(audioFixtures::sine(44100, 2, 44100 * 3, 660.0));
    const testSupport::mp3Scan scan = testSupport::scanMp3(mp3);
    std::string show = mp3.substr(0, scan.skipped);
    std::size_t at = scan.skipped;
    for (std::size_t i = 0; i < scan.frames.size(); ++i)
    {
        show += mp3.substr(at, scan.frames[i].length);
        at += scan.frames[i].length;
        if (i % 20 == 0)
        {
            show += "\n#!" + command + "\n";
        }
    }
    return show + mp3.substr(std::min(at, mp3.size()));
}

std::vector<std::string> filesIn(const std::string& folder)
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
    {
        files.push_back(entry.path().string());
    }
    return files;
}

class PlaylistCommandsEndToEnd : public ::testing::Test
{
protected:
    PlaylistCommandsEndToEnd() : djport(testSupport::freePortPair()), daemon(settings()) {}

    adminTest::daemonSettings settings()
    {
        std::filesystem::create_directories(station.file("recorded"));
        std::filesystem::create_directories(station.file("priority/archived"));
        adminTest::writeSineWav(station.file("tone.wav"));
        testSupport::writeFile(station.file("main.lst"), station.file("tone.wav") + "\n");
        // The operator's own list: its command runs.
        testSupport::writeFile(station.file("operator.lst"), "#!touch " + station.file("OPERATOR_RAN") +
                                                                 "\n" + station.file("tone.wav") + "\n");
        // A text list among the playlist files that the operator did not
        // write (it stands for any file holding bytes from elsewhere).
        testSupport::writeFile(station.file("shared.lst"),
                               "#!touch " + pwn() + "\n" + station.file("tone.wav") + "\n");
        adminTest::daemonSettings s;
        s.extraLines =
            "playlistfile=" + station.file("main.lst") + "\nplaylists=" + station.file("priority") +
            "\narchive=" + station.file("priority/archived") + "\ndjport=" + std::to_string(djport) +
            "\ndjbroadcasts=" + station.file("recorded") + "\ncalendarfile=" + station.file("calendar.xml") +
            "\nplaylistfilename_1=operator\nplaylistfilepath_1=" + station.file("operator.lst") + "\n";
        return s;
    }

    std::string pwn() const { return station.file("PWN"); }
    std::string ask(const std::string& form) { return daemon.api(form).body; }
    // The log since the given size; the whole file once a restart has
    // rotated it (the old one is then daemon_1.log).
    std::string logSince(std::size_t size) const
    {
        const std::string text = daemon.log();
        return std::filesystem::exists(daemon.folder() + "/daemon_1.log") || text.size() < size
                   ? text
                   : text.substr(size);
    }

    // Queues the playlist by a calendar event and lets selection reach it.
    void play(const std::string& name, int priority)
    {
        const std::string added =
            ask("op=addevent&seq=1&type=playlist&name=" + name + "&priority=" + std::to_string(priority));
        ASSERT_TRUE(contains(added, "<id>")) << added;
    }

    // The operator's playlist queued last and below the others: once its
    // command has run, selection has been through every one before it.
    bool operatorCommandRuns()
    {
        play("operator", 2);
        return adminTest::eventually(
            [&]
            {
                ask("op=nexttrack&seq=5");
                return std::filesystem::exists(station.file("OPERATOR_RAN"));
            },
            60);
    }

    testSupport::tempDir station;
    int djport;
    adminTest::adminDaemon daemon;
};

TEST_F(PlaylistCommandsEndToEnd, NetworkBytesNeverRunAcrossWriteconfigAndRestart)
{
    ASSERT_TRUE(daemon.waitUntilServing());
    ASSERT_TRUE(contains(ask("op=adddj&seq=1&name=mallory&password=m-pw&priority=1"), "</response>"));
    ASSERT_TRUE(contains(ask("op=addevent&seq=2&type=dj&name=mallory&archive=1"), "<id>"));
    ASSERT_TRUE(
        adminTest::eventually([&] { return contains(ask("op=listdjs&seq=2"), "<enabled>1</enabled>"); }, 60));
    const std::string show = showWithCommands("touch " + pwn());
    ASSERT_TRUE(streamAsDj(djport + 1, "mallory:m-pw", show)) << daemon.log();
    std::string recording;
    ASSERT_TRUE(adminTest::eventually(
        [&]
        {
            const std::vector<std::string> files = filesIn(station.file("recorded"));
            recording = files.empty() ? "" : files.front();
            return !recording.empty() && std::filesystem::file_size(recording) == show.size();
        },
        60))
        << daemon.log();

    // Every way the API registers a playlist, the recording and the text list.
    const std::vector<std::string> registrations = {
        "name=rec1&format=file&filename=" + recording,
        "name=text1&format=file&filename=" + station.file("shared.lst"),
        "name=rec2&format=list&entry0=" + recording,
        "name=text2&format=list&entry0=" + station.file("shared.lst"),
    };
    for (const std::string& form : registrations)
    {
        const std::string added = ask("op=addplaylist&seq=3&" + form);
        ASSERT_TRUE(contains(added, "<added>")) << form << "\n" << added;
    }
    std::vector<std::string> names = {"rec1", "text1", "rec2", "text2"};
    for (const std::string& name : names)
    {
        play(name, 5);
    }
    ASSERT_TRUE(operatorCommandRuns()) << daemon.log();
    EXPECT_FALSE(std::filesystem::exists(pwn()));

    ASSERT_EQ(daemon.command("/writeconfig").status, 200);
    const std::string written = testSupport::readFile(daemon.configFile());
    // Each API playlist is written with its mark; the operator's without one.
    for (const std::string name : {"rec1", "rec2", "text1", "text2", "operator"})
    {
        const std::size_t at = written.find("=" + name + "\n");
        ASSERT_NE(at, std::string::npos) << name << "\n" << written;
        const std::size_t start = written.rfind("\nplaylistfilename_", at);
        ASSERT_NE(start, std::string::npos) << name;
        const std::string instance = written.substr(start + 18, at - start - 18);
        EXPECT_EQ(contains(written, "\nplaylistcommands_" + instance + "=0\n"), name != "operator")
            << name << "\n"
            << written;
    }

    // The operator also names the recording in the config by hand, without
    // the mark: a recording runs no command whichever way it is named.
    testSupport::writeFile(daemon.configFile(),
                           written + "playlistfilename_20=byhand\nplaylistfilepath_20=" + recording + "\n");
    std::filesystem::remove(station.file("OPERATOR_RAN"));
    const std::size_t logBefore = daemon.log().size();
    ASSERT_EQ(daemon.command("/restart").status, 200);
    ASSERT_TRUE(adminTest::eventually(
        [&] { return contains(logSince(logBefore), "[PLAYLISTMGR] Load complete"); }, 60));
    ASSERT_TRUE(daemon.waitUntilServing());
    ASSERT_TRUE(adminTest::eventually(
        [&] { return contains(ask("op=listplaylists&seq=4"), "<name>text2</name>"); }, 60));
    names.push_back("byhand");
    for (const std::string& name : names)
    {
        play(name, 5);
    }
    ASSERT_TRUE(operatorCommandRuns()) << daemon.log();
    EXPECT_FALSE(std::filesystem::exists(pwn())) << daemon.log();
    const std::string after = logSince(logBefore);
    EXPECT_TRUE(contains(after, "line(s) of playlist file " + recording +
                                    ": an audio file (such as a DJ's recording) never runs a command"))
        << after;
    for (const std::string& file : {recording, station.file("shared.lst")})
    {
        EXPECT_TRUE(contains(after, "line(s) of playlist file " + file +
                                        ": a playlist registered through the API never runs a command"))
            << file << "\n"
            << after;
    }
}

} // namespace
