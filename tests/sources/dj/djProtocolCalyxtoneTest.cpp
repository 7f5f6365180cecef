// The ICY-style DJ receiver over real sockets on 127.0.0.1, driven by a
// scripted client for the exact bytes: login replies, header lines, the
// stream into the DJ live buffer, recordings, stop requests and bad input.
#include "sources/dj/djConnection.h"
#include "sources/dj/djManager.h"
#include "sources/dj/djProtocolCalyxtone.h"
#include "sources/interfaces/liveBuffers.h"

#include "runtime/threads/Tthread.h"
#include "tests/sources/audioFixtures.h"
#include "tests/sources/configScope.h"
#include "tests/sources/decodeFakes.h"
#include "tests/support/childProcess.h"
#include "tests/support/ezstreamDj.h"
#include "tests/support/logCapture.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

using namespace std::chrono_literals;
using uniString::utf8;

// A blocking client socket whose waits are bounded.
class djClient
{
public:
    // from: the loopback address the connection comes from; any other than
    // 127.0.0.1 stands for another machine.
    explicit djClient(int port, const char* from = "127.0.0.1")
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &source.sin_addr);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0)
        {
            throw std::runtime_error("bind failed");
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        {
            throw std::runtime_error("connect failed");
        }
    }
    // The object owns its descriptor; a copy would close the same number a second time, possibly
    // after it had been given to another socket.
    djClient(const djClient&) = delete;
    djClient& operator=(const djClient&) = delete;
    ~djClient() { close(); }

    void close()
    {
        if (m_fd >= 0)
        {
            ::close(m_fd);
            // Marks the descriptor as gone, so that the destructor after an explicit close, or a
            // second close, does nothing.
            m_fd = -1;
        }
    }

    // Closes with a reset instead of an orderly end.
    void reset()
    {
        // Lingering switched on with a time of zero makes close drop the connection with a reset,
        // which the peer sees as an error instead of an end of stream.
        const linger abort{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        close();
    }

    int localPort() const
    {
        // Asks for the port the system picked on bind, the number under which the receiver logs
        // this client as its peer.
        sockaddr_in local{};
        socklen_t size = sizeof local;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &size);
        return ntohs(local.sin_port);
    }

    bool send(const std::string& bytes)
    {
        // Without MSG_NOSIGNAL, writing to a connection the server has already closed would raise
        // SIGPIPE and end the test process. A partly accepted write counts as a failure.
        return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    // What arrives within the wait, up to the server closing; closed tells
    // whether it did.
    std::string read(std::chrono::milliseconds limit, bool& closed, std::size_t enough = 1 << 20)
    {
        std::string got;
        closed = false;
        const auto until = std::chrono::steady_clock::now() + limit;
        // enough ends the wait early but does not cap the result: one recv may bring up to 4096
        // bytes, so more than asked for can come back.
        while (got.size() < enough && std::chrono::steady_clock::now() < until)
        {
            pollfd p{m_fd, POLLIN, 0};
            // Waiting in slices of 20 ms lets the loop check its time limit. A timeout and an
            // interrupted poll are treated alike and just go round again.
            if (::poll(&p, 1, 20) != 1)
            {
                continue;
            }
            char bytes[4096];
            const ssize_t n = ::recv(m_fd, bytes, sizeof bytes, 0);
            // Zero is an orderly end and a negative value an error such as a reset; both count as
            // closed by the server.
            if (n <= 0)
            {
                closed = true;
                break;
            }
            got.append(bytes, static_cast<std::size_t>(n));
        }
        return got;
    }

    // Returns as soon as the expected length has arrived, since after a grant the server keeps the
    // connection open. A shorter text comes back if the server closes or ten seconds pass, and the
    // caller's comparison then fails.
    std::string readReply(std::size_t length)
    {
        bool closed = false;
        return read(10s, closed, length);
    }

    bool closedByServer(std::chrono::milliseconds limit = 10s)
    {
        // Whatever arrives before the end is thrown away, so use this only when the reply has been
        // read or does not matter.
        bool closed = false;
        read(limit, closed);
        return closed;
    }

private:
    int m_fd = -1;
};

const std::string granted = "OK2\r\nicy-caps:11\r\n\r\n";
const std::string refused = "invalid password\r\n";

djInfo enabledAccount(const char* name, const char* password, int priority, bool archive)
{
    djInfo dj(priority, name, password);
    dj.enabled = true;
    dj.archive = archive;
    return dj;
}

// Runs a real receiver thread against a local manager and ring buffer, which it reaches through
// the two global pointers. There is no decoder: a test that needs the ring emptied or a session
// finished does that itself.
class CalyxtoneDj : public ::testing::Test
{
protected:
    explicit CalyxtoneDj(int autodumpSeconds = 30)
        : options("djbroadcasts=" + dir.path().string() + "\nautodumpsourcetime=" + std::to_string(autodumpSeconds) +
                  "\n")
    {
        std::map<utf8, djInfo> accounts;
        // The accounts differ in what they exercise: night has a colon in its password, rec is
        // recorded, boss outranks the others with 9 against 1, and ../up would write outside the
        // recordings folder.
        accounts["night"] = enabledAccount("night", "pa:ss", 1, false);
        accounts["rec"] = enabledAccount("rec", "r", 1, true);
        accounts["boss"] = enabledAccount("boss", "b", 9, false);
        accounts["../up"] = enabledAccount("../up", "u", 1, true);
        manager.setDJList(accounts);
        // Both globals are set before the receiver starts, because its thread may use them from
        // then on.
        theDJManager.set(&manager);
        djLiveBuffer.set(&ring);
        receiver.start();
    }
    ~CalyxtoneDj() override
    {
        // The thread must have ended before the pointers are cleared, or it could still be working
        // with the manager or the ring.
        receiver.stop();
        receiver.join();
        djLiveBuffer.set(nullptr);
        theDJManager.set(nullptr);
    }

    int port() const { return receiver.localPort(); }

    std::string activeType()
    {
        djInfo dj;
        std::string type;
        std::string address;
        int peerPort = 0;
        return manager.getActiveDJ(dj, type, address, peerPort) ? type : "<none>";
    }

    // The receiver works on threads of its own, so its effects are polled for every 10 ms, for up
    // to 15 seconds, instead of being checked once.
    bool waitFor(const std::function<bool()>& condition)
    {
        const auto until = std::chrono::steady_clock::now() + 15s;
        while (std::chrono::steady_clock::now() < until)
        {
            if (condition())
            {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // Logs in, sends the headers and waits until the manager knows the type.
    void goOnAir(djClient& dj, const std::string& login, const std::string& headers, const std::string& type)
    {
        ASSERT_TRUE(dj.send(login + "\r\n"));
        ASSERT_EQ(dj.readReply(granted.size()), granted);
        // The headers passed in each end with a line break already, so the one added here makes
        // the blank line that ends the header block.
        ASSERT_TRUE(dj.send(headers + "\r\n"));
        ASSERT_TRUE(waitFor([&] { return activeType() == type; })) << activeType();
    }

    std::vector<std::string> recordings()
    {
        std::vector<std::string> names;
        if (DIR* d = opendir(dir.path().string().c_str()))
        {
            while (dirent* e = readdir(d))
            {
                // Leaves out "." and ".." along with hidden files. The names are sorted further
                // down because readdir gives them in no fixed order.
                if (e->d_name[0] != '.')
                {
                    names.push_back(e->d_name);
                }
            }
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    testSupport::logCapture log;
    // The order of these members matters. The initializer of options takes the path of dir, so dir
    // must be declared before it, and both manager and ring must outlive the receiver, which is
    // declared last and destroyed first.
    testSupport::tempDir dir;
    sourcesTest::configScope options;
    djManager manager;
    // Holds 65536 bytes, well above the 5000 at most that the scripted clients send, so their data
    // fits although nobody empties the ring.
    circularBuffer ring{1 << 16};
    Tthread<djConnection<djProtocolCalyxtone>> receiver{0};
};

TEST_F(CalyxtoneDj, AGrantedDjStreamsIntoTheLiveBufferWithItsAnnouncedType)
{
    djClient dj(port());
    // The header name and the type are written in capitals on purpose: both are matched without
    // regard to case, and the type is passed on as aacp.
    goOnAir(dj, "night:pa:ss", "icy-name:Night show\r\nCONTENT-TYPE:audio/AACP\r\n", "aacp");
    const std::string audio(5000, '\x55');
    ASSERT_TRUE(dj.send(audio));
    // The bytes arrive in pieces, so the test waits until all 5000 are in the ring before it reads
    // them back in one go.
    ASSERT_TRUE(waitFor([&] { return ring.dataSizeLocked() == audio.size(); }));
    std::string got(audio.size(), '\0');
    ring.read(got.data(), static_cast<std::uint32_t>(got.size()));
    EXPECT_EQ(got, audio);
    EXPECT_TRUE(recordings().empty()) << "the account is not recorded";
}

TEST_F(CalyxtoneDj, HeaderLinesDecideTheStreamType)
{
    struct headerCase
    {
        const char* headers;
        const char* type;
    };
    // With no content-type the stream counts as mpeg, and of two the later one wins. What follows
    // a semicolon is ignored, and x-content-type must not be taken for the real header, or
    // text/plain would end the connection.
    const headerCase cases[] = {
        {"icy-br:128\r\n", "mpeg"},
        {"content-type:audio/mpeg\r\n", "mpeg"},
        {"Content-Type:audio/aac; rate=44100\r\n", "aac"},
        // Blanks after the colon are the header's spacing.
        {"Content-Type: audio/aacp\r\n", "aacp"},
        {"content-type:\t audio/aac \r\n", "aac"},
        {"content-type:audio/aacp\r\ncontent-type:audio/mpeg\r\n", "mpeg"},
        {"x-content-type:text/plain\r\n", "mpeg"},
    };
    for (const headerCase& c : cases)
    {
        djClient dj(port());
        goOnAir(dj, "night:pa:ss", c.headers, c.type);
        dj.close();
        // No audio was sent, so there is nothing to play out and closing releases the DJ. The next
        // round has to wait for that, because the login is the same one.
        ASSERT_TRUE(waitFor([&] { return !manager.isDJActive(); })) << c.headers;
    }
}

TEST_F(CalyxtoneDj, BadLoginsAreRefusedAndLogged)
{
    struct loginCase
    {
        std::string line;
        std::string reply;
        const char* logged;
    };
    // A line without a colon and one of 251 characters are cut off without a reply; a login that
    // can be split gets the refusal text. Six characters of "night:" plus 244 make 250, which is
    // still accepted as a line and fails on the password. The last case splits its literal because
    // the b of bob would otherwise be read as part of the hex escape.
    const loginCase cases[] = {
        {"nightpass\n", "", "Received password is in wrong format"},
        {"night:zq-guess\n", refused, "[DJPROTOCOLCALYXTONE] Login denied from night (wrong password) at 127.0.0.1:"},
        {"night:pa\n", refused, "Login denied from night (wrong password)"},
        {"ghost:x\n", refused, "Login denied from ghost (no such account)"},
        {std::string(251, 'a') + "\n", "", "Password length has been exceeded"},
        {"night:" + std::string(244, 'x') + "\n", refused, "Login denied from night (wrong password)"},
        {"\x01\x02:x\n", refused, "Login denied from \\x01\\x02 (no such account)"},
        // Bytes that are no UTF-8 and terminal controls reach the log escaped.
        {"\xFF\xFE" "bob\x1B[2J\xC2\x9B:x\n", refused, "Login denied from \\xFF\\xFEbob\\x1B[2J\\u009B (no such account)"},
    };
    for (const loginCase& c : cases)
    {
        djClient dj(port());
        ASSERT_TRUE(dj.send(c.line));
        bool closed = false;
        // The read runs until the server closes, so this also proves that nothing follows the
        // expected reply.
        EXPECT_EQ(dj.read(15s, closed), c.reply) << c.line;
        EXPECT_TRUE(closed) << c.line;
        EXPECT_TRUE(log.waitFor(c.logged)) << c.logged;
    }
    for (const std::string& line : log.lines())
    {
        EXPECT_EQ(line.find("zq-guess"), std::string::npos) << "a password reached the log: " << line;
    }
    EXPECT_FALSE(manager.isDJActive());
}

// ezstream is a real libshout client: libshout probes the server on a
// connection of its own before it logs in on the next.
TEST_F(CalyxtoneDj, ALibshoutClientsProbeIsNoErrorAndItsLoginGoesOnAir)
{
    const std::string show = dir.file("show.mp3");
    testSupport::writeFile(show, audioFixtures::encodeMp3(audioFixtures::sine(44100, 2, 44100 * 60, 880.0)));
    const std::string config = dir.file("ezstream.xml");
    // The port a DJ's software is given: the receiver's, less one.
    testSupport::writeEzstreamDjConfig(config, port() - 1, "night:pa:ss", show);
    testSupport::childProcess::options opts;
    opts.outputFile = dir.file("ezstream.log");
    testSupport::childProcess ezstream({"ezstream", "-c", config}, opts);
    // The client's own output is shown on failure, since a wrong setup of ezstream would otherwise
    // look like a fault of the receiver.
    ASSERT_TRUE(waitFor([&] { return activeType() == "mpeg"; })) << testSupport::readFile(opts.outputFile);
    EXPECT_TRUE(log.waitFor("[DJPROTOCOLCALYXTONE] Server probe (!POKE) from 127.0.0.1:"));
    // Nobody reads this test's small ring: only its overflow may be an error.
    // The receiver still runs, so the lines are read without stopping the logger.
    std::istringstream logged(log.text());
    for (std::string line; std::getline(logged, line);)
    {
        // A log line starts with the letter of its level, so one that begins with "E " is an
        // error.
        if (line.find("Data arriving too fast") == std::string::npos)
        {
            EXPECT_NE(line.rfind("E ", 0), 0u) << line;
        }
    }
    ezstream.stop();
}

TEST_F(CalyxtoneDj, HeaderFaultsEndTheConnectionAndReleaseTheDj)
{
    struct faultCase
    {
        const char* headers;
        const char* logged;
    };
    // Each fault comes after a successful login, when the DJ already counts as active. The first
    // case is a blank line with no header before it. The audio/ prefix is dropped from the logged
    // type, so audio/ogg shows as ogg, while application/ogg and video/mp4 stay whole.
    const faultCase cases[] = {
        {"\r\n", "Empty ICY data line"},
        {"content-type:audio/ogg\r\n\r\n", "Stream type ogg has no live decoder"},
        {"content-type:audio/x-\x07weird\r\n\r\n", "Stream type x-\\x07weird has no live decoder"},
        // liquidsoap's Ogg output declares itself this way.
        {"icy-pub:1\r\ncontent-type:application/ogg\r\n\r\n",
         "Stream type application/ogg has no live decoder"},
        {"Content-Type: video/mp4\r\n\r\n", "Stream type video/mp4 has no live decoder"},
        {"Content-Type: audio/ogg\r\n\r\n", "Stream type ogg has no live decoder"},
    };
    for (const faultCase& c : cases)
    {
        djClient dj(port());
        ASSERT_TRUE(dj.send("night:pa:ss\n"));
        ASSERT_EQ(dj.readReply(granted.size()), granted);
        ASSERT_TRUE(dj.send(c.headers));
        EXPECT_TRUE(dj.closedByServer()) << c.headers;
        EXPECT_TRUE(log.waitFor(c.logged)) << c.logged;
        // The fault must release the DJ as well as close the socket; without that, the same login
        // could not be granted in the next round.
        EXPECT_TRUE(waitFor([&] { return !manager.isDJActive(); }));
    }
}

TEST_F(CalyxtoneDj, AConnectionResetSaysWhatItMeansAndNamesThePeer)
{
    const struct
    {
        bool loggedIn; // reset while the headers are awaited, else while the login is
        const char* logged;
    } cases[] = {
        {false, "Socket error 104 (Connection reset by peer) from 127.0.0.1:"},
        {true, "Socket error while waiting for ICY data 104 (Connection reset by peer) from 127.0.0.1:"},
    };
    for (const auto& c : cases)
    {
        djClient dj(port());
        // Read before the reset, since the socket is closed afterwards and can no longer be asked
        // for its port.
        const int from = dj.localPort();
        if (c.loggedIn)
        {
            ASSERT_TRUE(dj.send("night:pa:ss\n"));
            ASSERT_EQ(dj.readReply(granted.size()), granted);
            // The line is left unfinished so that the receiver is still waiting for header data
            // when the reset arrives. The login in the other branch lacks its line end for the
            // same reason.
            ASSERT_TRUE(dj.send("icy-name:"));
        }
        else
        {
            ASSERT_TRUE(dj.send("night:pa"));
        }
        dj.reset();
        EXPECT_TRUE(log.waitFor(c.logged + std::to_string(from), std::chrono::seconds(30))) << log.text();
        EXPECT_TRUE(waitFor([&] { return !manager.isDJActive(); }));
    }
}

TEST_F(CalyxtoneDj, ADjWhoLeavesKeepsItsBufferedShowOnAirAndOneToldToStopTakesItAlong)
{
    // Stands in for the real source manager and records which sources are removed. It is local to
    // the test while the receiver runs on until the fixture is destroyed, so the global pointer is
    // cleared again below.
    sourcesTest::fakeSourceManager sources;
    theSourceManager.set(&sources);
    {
        djClient dj(port());
        goOnAir(dj, "night:pa:ss", "content-type:audio/mpeg\r\n", "mpeg");
        ASSERT_TRUE(dj.send(std::string(3000, 'x')));
        ASSERT_TRUE(waitFor([&] { return ring.dataSizeLocked() == 3000; }));
        dj.close();
        EXPECT_TRUE(log.waitFor("Source dropped connection. Disconnecting."));
        utf8 name;
        // Starts as true, so the false expected below shows that leaving by itself does not cut
        // the show.
        bool cut = true;
        ASSERT_TRUE(waitFor([&] { return manager.leftDJ(name, cut); }));
        EXPECT_FALSE(cut);
        // The decoder's DJ step plays it out and ends the session.
        EXPECT_EQ(ring.dataSizeLocked(), 3000u);
        EXPECT_TRUE(manager.isDJActive());
        EXPECT_TRUE(sources.removals().empty()) << "the title stays while the show plays";
        // The test plays the decoder's part here: it empties the ring and then ends the session,
        // which makes room for the second half.
        ring.clear();
        manager.djDone("night");
    }
    {
        djClient dj(port());
        goOnAir(dj, "night:pa:ss", "content-type:audio/mpeg\r\n", "mpeg");
        ASSERT_TRUE(dj.send(std::string(3000, 'x')));
        ASSERT_TRUE(waitFor([&] { return ring.dataSizeLocked() == 3000; }));
        // The second session ends by a kick instead of by the client. This time the receiver
        // itself must empty the ring, release the DJ and remove the source.
        manager.banActiveDJ(60);
        EXPECT_TRUE(dj.closedByServer());
        EXPECT_TRUE(waitFor([&] { return !manager.isDJActive(); }));
        EXPECT_EQ(ring.dataSizeLocked(), 0u) << "the next DJ must not start on these bytes";
        // Nor on this session's title.
        EXPECT_TRUE(waitFor([&] { return !sources.removals().empty(); }));
    }
    theSourceManager.set(nullptr);
    // Exactly one removal over both halves: the first was checked to have none before its session
    // ended, so this one belongs to the kicked session.
    ASSERT_EQ(sources.removals().size(), 1u);
    EXPECT_EQ(sources.removals()[0], sourceDescriptor_dj("night"));
}

TEST_F(CalyxtoneDj, AHigherPriorityDjWaitsSilentlyThenTakesOver)
{
    djClient first(port());
    goOnAir(first, "night:pa:ss", "content-type:audio/mpeg\r\n", "mpeg");
    djClient equal(port());
    // rec has priority 1, the same as night, and is turned away at once. boss with 9 is left
    // without a reply until night has gone, so its grant can be read only after the first
    // connection has closed.
    ASSERT_TRUE(equal.send("rec:r\n"));
    EXPECT_EQ(equal.readReply(refused.size()), refused) << "equal priority is refused";

    djClient boss(port());
    ASSERT_TRUE(boss.send("boss:b\n"));
    EXPECT_TRUE(first.closedByServer()) << "the active DJ is told to stop";
    EXPECT_EQ(boss.readReply(granted.size()), granted);
    ASSERT_TRUE(boss.send("content-type:audio/aacp\r\n\r\n"));
    EXPECT_TRUE(waitFor([&] { return activeType() == "aacp"; }));
}

TEST_F(CalyxtoneDj, ABanOrAKickWhileStreamingEndsTheConnection)
{
    djClient dj(port());
    goOnAir(dj, "night:pa:ss", "content-type:audio/mpeg\r\n", "mpeg");
    manager.banActiveDJ(900);
    EXPECT_TRUE(dj.closedByServer());
    EXPECT_TRUE(waitFor([&] { return !manager.isDJActive(); }));
    // Nobody is on air at this point, so the right password is refused because the kick also
    // banned the account for 900 seconds.
    djClient again(port());
    ASSERT_TRUE(again.send("night:pa:ss\n"));
    EXPECT_EQ(again.readReply(refused.size()), refused);
}

TEST_F(CalyxtoneDj, ARecordedShowGetsANewFileEveryTimeWithGroupReadableMode)
{
    for (int show = 0; show < 2; ++show)
    {
        djClient dj(port());
        goOnAir(dj, "rec:r", "content-type:audio/aacp\r\n", "aacp");
        ASSERT_TRUE(dj.send("show" + std::to_string(show)));
        // The text sent is five bytes long, "show0" or "show1". Once it is in the ring the audio
        // has passed through the receiver.
        ASSERT_TRUE(waitFor([&] { return ring.dataSizeLocked() >= 5; }));
        // Played by the time the DJ leaves: the next show may start at once.
        ring.clear();
        dj.close();
        // The DJ is released here only because the ring was cleared before the close. With bytes
        // left over it would stay on air as a DJ who has left, and no decoder is there to finish
        // the show.
        ASSERT_TRUE(waitFor([&] { return !manager.isDJActive(); }));
    }
    // Two shows within one second share the date part: the second gets a
    // suffix instead of overwriting the first.
    const std::vector<std::string> files = recordings();
    ASSERT_EQ(files.size(), 2u);
    std::string contents;
    for (const std::string& name : files)
    {
        EXPECT_EQ(name.rfind("rec_", 0), 0u) << name;
        // aacp streams are recorded under the extension .aac; the type name itself is not used as
        // the extension.
        EXPECT_EQ(name.substr(name.size() - 4), ".aac") << name;
        struct stat st{};
        ASSERT_EQ(stat(dir.file(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u) << name;
        // The contents are joined because the order of the two names does not say which show is in
        // which file. Finding both texts proves that neither recording replaced the other.
        contents += testSupport::readFile(dir.file(name));
    }
    EXPECT_NE(contents.find("show0"), std::string::npos);
    EXPECT_NE(contents.find("show1"), std::string::npos);
}

TEST_F(CalyxtoneDj, ALoginNameThatWouldLeaveTheFolderIsNotRecorded)
{
    djClient dj(port());
    // The login itself is valid and goes on air; only the recording is left out.
    goOnAir(dj, "../up:u", "content-type:audio/mpeg\r\n", "mpeg");
    EXPECT_TRUE(log.waitFor("Not recording: DJ login name is not usable in a recording file name"));
    EXPECT_TRUE(recordings().empty());
}

TEST_F(CalyxtoneDj, GarbageAndALoginFloodLeaveTheReceiverServing)
{
    {
        std::vector<std::unique_ptr<djClient>> flood;
        for (int i = 0; i < 40; ++i)
        {
            flood.push_back(std::make_unique<djClient>(port(), "127.0.0.2"));
            flood.back()->send(i % 2 == 0 ? "night:guess" + std::to_string(i) + "\n"
                                          : std::string("\x00\xff\r\n\x5a garbage", 12));
        }
        // A login that never gets its line end. It is closed together with the whole flood when
        // this block ends, which leaves the receiver with many broken connections at once.
        djClient half(port(), "127.0.0.2");
        half.send("night:pa");
    }
    djClient dj(port());
    goOnAir(dj, "night:pa:ss", "content-type:audio/mpeg\r\n", "mpeg");
}

// Guesses from one address in parallel get a few tries at once, and the
// rest are refused unread; the right DJ from another address still gets on.
TEST_F(CalyxtoneDj, GuessingFromOneAddressIsThrottledAndOthersStillGetOn)
{
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<djClient>> guesses;
    // All thirty connections are opened and have sent their guess before any reply is read, so
    // they compete for the few tries instead of taking turns.
    for (int i = 0; i < 30; ++i)
    {
        guesses.push_back(std::make_unique<djClient>(port(), "127.0.0.3"));
        ASSERT_TRUE(guesses.back()->send("night:guess" + std::to_string(i) + "\n"));
    }
    for (auto& g : guesses)
    {
        bool closed = false;
        // A refusal by the throttle reads the same to the client as a wrong password; only the log
        // tells them apart.
        EXPECT_EQ(g->read(30s, closed), refused);
    }
    // Five go at once, then one after a second, two, four...: however slow
    // the machine, most of the thirty are never looked at, and their
    // refusals are logged a few a second.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
    const std::string refusal = "[DJMGR] Too many failed logins from 127.0.0.3; login refused for another";
    EXPECT_TRUE(log.waitFor('W', refusal, 30s));
    // At most three warnings a second, with one second added because the elapsed time is rounded
    // down.
    EXPECT_LE(log.count('W', refusal), 3 * (seconds + 1)) << log.text();
    EXPECT_FALSE(manager.isDJActive());
    djClient dj(port(), "127.0.0.4");
    goOnAir(dj, "night:pa:ss", "content-type:audio/mpeg\r\n", "mpeg");
}

// With a short autodumpsourcetime the silences end quickly.
class CalyxtoneDjTimeouts : public CalyxtoneDj
{
protected:
    // One second instead of the usual 30, so a silent DJ is dropped within the time the tests
    // wait.
    CalyxtoneDjTimeouts() : CalyxtoneDj(1) {}
};

TEST_F(CalyxtoneDjTimeouts, SilenceAndEndlessWaitsEndTheConnection)
{
    {
        djClient dj(port());
        goOnAir(dj, "night:pa:ss", "content-type:audio/mpeg\r\n", "mpeg");
        EXPECT_TRUE(dj.closedByServer(15s)) << "a DJ that sends no audio";
        EXPECT_TRUE(log.waitFor("Auto dump timeout receiving stream"));
        EXPECT_TRUE(waitFor([&] { return !manager.isDJActive(); })) << "released for the next source";
    }
    {
        djClient mute(port());
        EXPECT_TRUE(mute.closedByServer(15s)) << "no password line";
        EXPECT_TRUE(log.waitFor("Timeout while waiting to receive password"));
    }
    {
        // The previous DJ's audio plays out for longer than the idle limit:
        // the waiting DJ hears nothing meanwhile, keeps its connection, and
        // goes on air once the decoder lets it in.
        manager.disallowTransitions();
        djClient waiting(port());
        ASSERT_TRUE(waiting.send("night:pa:ss\n"));
        bool closed = false;
        // Four seconds is well past the limit of one, so a waiting DJ that was held to the idle
        // limit would have been dropped by now.
        EXPECT_EQ(waiting.read(4s, closed), "");
        EXPECT_FALSE(closed) << "a waiting DJ is not dropped while its connection is open";
        manager.allowTransitions();
        ASSERT_EQ(waiting.readReply(granted.size()), granted);
        ASSERT_TRUE(waiting.send("content-type:audio/mpeg\r\n\r\n"));
        EXPECT_TRUE(waitFor([&] { return activeType() == "mpeg"; })) << activeType();
        EXPECT_EQ(log.countContaining("Timeout while waiting for permission"), 0u);
    }
    // After going on air this DJ sends no audio, so the idle limit applies to it again. The next
    // part needs it gone, since it uses the same login.
    EXPECT_TRUE(waitFor([&] { return !manager.isDJActive(); })) << "released once the DJ went silent";
    {
        // A DJ that gives up while it waits is noticed at once.
        manager.disallowTransitions();
        {
            // The client lives only in this inner block: it sends a full login and is closed at
            // once, while transitions are held and it can only be waiting.
            djClient leaving(port());
            ASSERT_TRUE(leaving.send("night:pa:ss\n"));
        }
        EXPECT_TRUE(log.waitFor("Remote socket was closed while waiting for permission"));
        manager.allowTransitions();
    }
    EXPECT_FALSE(manager.isDJActive());
}

TEST(CalyxtoneDjLogin, SplitsAtTheFirstColon)
{
    struct splitCase
    {
        const char* line;
        bool ok;
        const char* name;
        const char* password;
    };
    // An empty name or password is still a valid split; refusing it is left to the manager.
    // Without a colon the call fails and must leave both outputs as they were, which the "keep"
    // values show.
    const splitCase cases[] = {
        {"night:pw", true, "night", "pw"},
        {"night:p:w", true, "night", "p:w"},
        {":pw", true, "", "pw"},
        {"night:", true, "night", ""},
        {"nightpw", false, "keep", "keep"},
    };
    for (const splitCase& c : cases)
    {
        utf8 name = "keep";
        utf8 password = "keep";
        EXPECT_EQ(djProtocolCalyxtone::splitLogin(c.line, name, password), c.ok) << c.line;
        EXPECT_EQ(name, utf8(c.name)) << c.line;
        EXPECT_EQ(password, utf8(c.password)) << c.line;
    }
}

TEST(DjArchiveFileName, FolderPatternAndName)
{
    struct nameCase
    {
        const char* folder;
        const char* pattern;
        const char* login;
        const char* expectedPrefix;
        const char* expectedSuffix;
    };
    // A slash is added to the folder when it lacks one, but not to an empty folder, which would
    // turn the path into one from the root. An empty pattern falls back to _baddatetime. and the
    // extension follows the pattern directly, so the dot has to be part of it: %Y gives the year
    // and then mp3.
    const nameCase cases[] = {
        {"rec", "_x.", "night", "rec/night_x.", "mp3"},
        {"rec/", "_x.", "night", "rec/night_x.", "mp3"},
        {"", "_x.", "night", "night_x.", "mp3"},
        {"rec/", "", "night", "rec/night_baddatetime.", "mp3"},
        {"rec/", "%Y", "a.b-c_d", "rec/a.b-c_d2", "mp3"},
    };
    for (const nameCase& c : cases)
    {
        sourcesTest::configScope options(std::string("djbroadcasts=") + c.folder + "\ndjfilepattern=" + c.pattern +
                                         "\n");
        const std::string path = djProtocol::archiveFileName(c.login, "mp3").toStdString();
        // Only the start and the end are compared, because an expanded pattern such as %Y depends
        // on the day the test runs.
        EXPECT_EQ(path.rfind(c.expectedPrefix, 0), 0u) << path;
        EXPECT_EQ(path.substr(path.size() - 3), c.expectedSuffix) << path;
    }
    // A slash, a leading dot, a blank, a line break and an empty name are refused by an exception.
    // Dots, hyphens and underscores inside a name are fine, as a.b-c_d above shows.
    for (const char* bad : {"../x", ".hidden", "a/b", "", "a b", "x\ny"})
    {
        EXPECT_THROW(djProtocol::archiveFileName(bad, "mp3"), std::runtime_error) << bad;
    }
}

TEST(DjLiveType, OnlyTypesWithALiveDecoderAreTaken)
{
    // Case, parameters after a semicolon and trailing blanks do not matter. An empty result means
    // the type has no live decoder, which is what makes the receiver end the connection.
    EXPECT_EQ(liveStreamType("mpeg"), "mpeg");
    EXPECT_EQ(liveStreamType("AACP;charset=x"), "aacp");
    EXPECT_EQ(liveStreamType("aac "), "aac");
    EXPECT_EQ(liveStreamType("ogg"), "");
    EXPECT_EQ(liveStreamType("vlb"), "");
    EXPECT_EQ(recordingExtension("aacp"), "aac");
    EXPECT_EQ(recordingExtension("mpeg"), "mp3");
}

} // namespace
