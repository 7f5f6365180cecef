// The VU meters and the Flash policy server in the running daemon: a
// playlist of a loud and a quiet tone streamed to a real icecast2 (which
// paces the programme), the meters read over the admin port by the tests'
// own multipart reader, the policy server asked over its own port.
#include "tests/admin/adminTestSupport.h"
#include "tests/admin/multipartReader.h"
#include "tests/support/icecastServer.h"
#include "tests/admin/vuTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <vector>

namespace
{

using namespace std::chrono_literals;
using adminTest::adminDaemon;
using adminTest::contains;
using adminTest::eventually;

// Sine peaks whose meter levels lie far apart: about 89 and about 4.
constexpr double loudPeak = 30000.0;
constexpr double quietPeak = 1000.0;
const std::string policy = "<cross-domain-policy><allow-access-from domain=\"*\" to-ports=\"*\"/></cross-domain-policy>";

class VUDaemon : public ::testing::Test
{
protected:
    VUDaemon()
    {
        for (unsigned level = 0; level <= 102; ++level)
        {
            testSupport::writeFile(media.file("vuimage_" + std::to_string(level) + ".png"), vuTest::image(level));
        }
        testSupport::writeFile(media.file("loud.wav"), vuTest::toneWav(3.0, loudPeak));
        testSupport::writeFile(media.file("quiet.wav"), vuTest::toneWav(3.0, quietPeak));
        testSupport::writeFile(media.file("playlist.lst"), media.file("loud.wav") + "\n" + media.file("quiet.wav") + "\n");
        testSupport::writeFile(media.file("crossdomain.xml"), policy);
    }

    adminTest::daemonSettings settings() const
    {
        adminTest::daemonSettings s;
        s.extraLines = "playlistfile=" + media.file("playlist.lst") + "\nshuffle=0\nxfade=0\n" +
                       "vuimagedirectory=" + media.path().string() + "/\n" +
                       "flashpolicyserverport=" + std::to_string(flashPort) + "\n" +
                       "flashpolicyfile=" + media.file("crossdomain.xml") + "\n" +
                       "outprotocol_1=1\nendpointname_1=vu\nencoder_1=mp3\nbitrate_1=128000\n"
                       "samplerate_1=44100\nchannels_1=2\nserverip_1=127.0.0.1\nserverport_1=" +
                       std::to_string(icecast.port()) + "\npassword_1=" + icecast.sourcePassword() + "\n";
        return s;
    }

    // Opens a VU path with a plain GET and returns the connection.
    static netTest::client open(const adminDaemon& daemon, const std::string& pathAndQuery)
    {
        netTest::client c(daemon.port());
        c.send("GET " + pathAndQuery + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        return c;
    }

    // Asks the policy server on port; what came back before it closed.
    static std::string askPolicy(int port)
    {
        netTest::client c(port);
        c.send(std::string("<policy-file-request/>") + '\0');
        std::string got;
        char buffer[4096];
        for (ssize_t n; (n = ::recv(c.get(), buffer, sizeof buffer, 0)) > 0;)
        {
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

    testSupport::icecastServer icecast;
    testSupport::tempDir media;
    const int flashPort = testSupport::freePortPair();
};

// The image names a meter stream shows until a loud one came and then a
// quiet one (the meters start at 0 before the first block, so a quiet image
// before the loud one proves nothing), or the parts ran out.
bool seesLoudAndQuiet(vuTest::multipartReader& reader, std::string& seen)
{
    bool loud = false;
    bool quiet = false;
    for (int n = 0; n < 400 && !(loud && quiet); ++n)
    {
        const auto p = reader.next();
        if (!p)
        {
            return false;
        }
        const std::string name = vuTest::imageName(p->body);
        const int level = std::atoi(name.c_str() + 6);
        loud = loud || level >= 80;
        quiet = loud && level <= 10;
        if (seen.find(name + " ") == std::string::npos)
        {
            seen += name + " ";
        }
    }
    return loud && quiet;
}

TEST_F(VUDaemon, TheMeterImagesAndTheLevelStreamFollowTheProgramme)
{
    adminDaemon daemon(settings());
    ASSERT_TRUE(daemon.waitUntilServing()) << daemon.log();

    netTest::client left = open(daemon, "/vumeterleft");
    netTest::client right = open(daemon, "/vumeterright");
    vuTest::multipartReader leftReader(left.get());
    vuTest::multipartReader rightReader(right.get());
    ASSERT_TRUE(contains(leftReader.readHeader(), "multipart/x-mixed-replace; boundary=zimbrolette"));
    ASSERT_FALSE(rightReader.readHeader().empty());
    std::string seenLeft;
    std::string seenRight;
    EXPECT_TRUE(seesLoudAndQuiet(leftReader, seenLeft)) << seenLeft << "\n" << daemon.log();
    EXPECT_TRUE(seesLoudAndQuiet(rightReader, seenRight)) << seenRight;

    netTest::client bin = open(daemon, "/vu.bin?period=50");
    const std::string header = "HTTP/1.1 200 OK\r\nContent-Type: misc/zq-vu\r\n\r\n";
    std::string got;
    char buffer[1024];
    bool loud = false;
    bool quiet = false;
    for (int reads = 0; reads < 2000 && !(loud && quiet); ++reads)
    {
        const ssize_t n = ::recv(bin.get(), buffer, sizeof buffer, 0);
        ASSERT_GT(n, 0) << got.size();
        got.append(buffer, static_cast<std::size_t>(n));
        if (got.size() < header.size())
        {
            continue;
        }
        ASSERT_EQ(got.substr(0, header.size()), header);
        const std::size_t body = got.size() - header.size();
        for (std::size_t at = header.size(); at + 3 <= header.size() + body / 3 * 3; at += 3)
        {
            ASSERT_EQ(static_cast<unsigned char>(got[at]), 0xA5) << at;
            const int l = static_cast<unsigned char>(got[at + 1]);
            loud = loud || l >= 80;
            quiet = quiet || (loud && l <= 10);
        }
    }
    EXPECT_TRUE(loud && quiet);
}

// What curl, reading "/vu.bin" for the seconds given, got after the header:
// the frames' left levels in order. Empty when the reply was no level
// stream or a frame was malformed.
std::vector<int> levelFrames(const adminDaemon& daemon, const std::string& query, int seconds, std::string& problem)
{
    const adminTest::httpReply reply =
        adminTest::curl({"--max-time", std::to_string(seconds), daemon.url("/vu.bin" + query)});
    if (reply.status != 200 || !contains(reply.headers, "Content-Type: misc/zq-vu"))
    {
        problem = "no level stream: " + reply.headers;
        return {};
    }
    std::vector<int> levels;
    for (std::size_t at = 0; at + 3 <= reply.body.size(); at += 3)
    {
        if (static_cast<unsigned char>(reply.body[at]) != 0xA5)
        {
            problem = "no frame start at byte " + std::to_string(at);
            return {};
        }
        levels.push_back(static_cast<unsigned char>(reply.body[at + 1]));
    }
    return levels;
}

// The programme reaches the encoders in batches of a second, but a meter
// gets one frame a period, the first with the header: counted over a
// window, with room for a busy machine to lose some, never to add any.
TEST_F(VUDaemon, TheLevelStreamSendsAFrameEveryPeriodFromItsStart)
{
    adminDaemon daemon(settings());
    ASSERT_TRUE(daemon.waitUntilServing()) << daemon.log();
    std::string status;
    ASSERT_TRUE(icecast.waitForStatus("\"title\":\"", 60s, status)) << status << daemon.log();
    const struct
    {
        int period;
        int seconds;
        std::size_t atLeast;
        std::size_t atMost;
    } rows[] = {
        {100, 4, 26, 41},
        {250, 4, 10, 17},
        // Only the one that comes with the header within the window.
        {2500, 2, 1, 1},
    };
    for (const auto& r : rows)
    {
        std::string problem;
        const std::vector<int> levels =
            levelFrames(daemon, "?period=" + std::to_string(r.period), r.seconds, problem);
        ASSERT_TRUE(problem.empty()) << problem;
        std::string seen;
        for (const int l : levels)
        {
            seen += std::to_string(l) + " ";
        }
        EXPECT_GE(levels.size(), r.atLeast) << "period " << r.period << ": " << seen;
        EXPECT_LE(levels.size(), r.atMost) << "period " << r.period << ": " << seen;
    }
}

TEST_F(VUDaemon, CommandCodeFiveReloadsTheImages)
{
    adminDaemon daemon(settings());
    ASSERT_TRUE(daemon.waitUntilServing()) << daemon.log();
    netTest::client before = open(daemon, "/vumeterleft");
    vuTest::multipartReader beforeReader(before.get());
    ASSERT_FALSE(beforeReader.readHeader().empty());
    const auto first = beforeReader.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->body.rfind("image-", 0), 0u);

    // The image folder and suffix change only in the config file; new
    // images in the same files and a new type over the API reload them.
    for (unsigned level = 0; level <= 102; ++level)
    {
        testSupport::writeFile(media.file("vuimage_" + std::to_string(level) + ".png"),
                               "gif-" + std::to_string(level) + ".");
    }
    const auto reply = daemon.api("op=setoptions&seq=1&vuimagemimetype=image/gif");
    ASSERT_FALSE(contains(reply.body, "<error>")) << reply.body;
    ASSERT_TRUE(testSupport::waitForText(daemon.logFile(), "[MAIN] VU image reload"));
    EXPECT_TRUE(beforeReader.closed(std::chrono::seconds(60))) << "the old pusher's client must reconnect";

    netTest::client after = open(daemon, "/vumeterleft");
    vuTest::multipartReader afterReader(after.get());
    ASSERT_FALSE(afterReader.readHeader().empty());
    const auto p = afterReader.next();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->headers, "Content-Type: image/gif\r\n");
    EXPECT_EQ(p->body.rfind("gif-", 0), 0u);
}

TEST_F(VUDaemon, AnAdminServerRestartDropsTheImageClientsAndKeepsTheLevelStreams)
{
    adminDaemon daemon(settings());
    ASSERT_TRUE(daemon.waitUntilServing()) << daemon.log();
    netTest::client image = open(daemon, "/vumeterleft");
    vuTest::multipartReader imageReader(image.get());
    ASSERT_FALSE(imageReader.readHeader().empty());
    netTest::client levels = open(daemon, "/vu.bin?period=20");
    char buffer[256];
    ASSERT_GT(::recv(levels.get(), buffer, sizeof buffer, 0), 0);

    const int moved = testSupport::freePortPair();
    const auto reply = daemon.api("op=setoptions&seq=1&adminport=" + std::to_string(moved));
    ASSERT_FALSE(contains(reply.body, "<error>")) << reply.body;
    ASSERT_TRUE(testSupport::waitForText(daemon.logFile(), "[MAIN] Admin server restart"));
    EXPECT_TRUE(imageReader.closed());
    // The level stream goes on: more frames keep coming.
    std::size_t more = 0;
    for (int reads = 0; reads < 50 && more < 30; ++reads)
    {
        const ssize_t n = ::recv(levels.get(), buffer, sizeof buffer, 0);
        ASSERT_GT(n, 0) << "the level stream ended with the admin server";
        more += static_cast<std::size_t>(n);
    }
    EXPECT_GE(more, 30u);
}

TEST_F(VUDaemon, ThePolicyServerAnswersAndMovesWithItsPort)
{
    adminDaemon daemon(settings());
    ASSERT_TRUE(daemon.waitUntilServing()) << daemon.log();
    ASSERT_TRUE(eventually([&] { return testSupport::accepting(flashPort); })) << daemon.log();
    EXPECT_EQ(askPolicy(flashPort), policy);
    EXPECT_TRUE(contains(daemon.log(), "[MAIN] Flash policy server receiver thread starting"));

    const int moved = testSupport::freePortPair();
    const auto reply = daemon.api("op=setoptions&seq=1&flashpolicyserverport=" + std::to_string(moved));
    ASSERT_FALSE(contains(reply.body, "<error>")) << reply.body;
    ASSERT_TRUE(testSupport::waitForText(daemon.logFile(), "[MAIN] Flash policy server restart"));
    ASSERT_TRUE(eventually([&] { return testSupport::accepting(moved); })) << daemon.log();
    EXPECT_EQ(askPolicy(moved), policy);
    EXPECT_TRUE(eventually([&] { return !testSupport::accepting(flashPort); }));
}

TEST_F(VUDaemon, CrossDomainServesOnlyTheConfiguredRegularFile)
{
    struct row
    {
        const char* name;
        std::string target; // what flashpolicyfile names
        int status;
        std::string body;
    };
    const std::string secret = media.file("secret.txt");
    testSupport::writeFile(secret, "adminpassword=hunter2\n");
    std::filesystem::create_symlink(secret, media.file("link.xml"));
    testSupport::writeFile(media.file("big.xml"), std::string(64 * 1024 + 1, 'x'));
    const row rows[] = {
        {"the configured file", media.file("crossdomain.xml"), 200, policy},
        {"a symbolic link", media.file("link.xml"), 404, ""},
        {"a file over 64 KiB", media.file("big.xml"), 404, ""},
    };
    for (const row& r : rows)
    {
        adminTest::daemonSettings s;
        s.extraLines = "flashpolicyfile=" + r.target + "\n";
        adminDaemon daemon(s);
        ASSERT_TRUE(daemon.waitUntilServing()) << daemon.log();
        const adminTest::httpReply reply = adminTest::curl({daemon.url("/crossdomain.xml")});
        EXPECT_EQ(reply.status, r.status) << r.name;
        if (r.status == 200)
        {
            EXPECT_EQ(reply.body, r.body) << r.name;
            EXPECT_TRUE(contains(reply.headers, "text/xml")) << r.name;
        }
        EXPECT_FALSE(contains(reply.body, "hunter2")) << r.name;
    }
}

} // namespace
