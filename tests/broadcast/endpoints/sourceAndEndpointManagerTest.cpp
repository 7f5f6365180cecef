/*
 * Runs the manager that joins PCM, encoders, broadcasters and titles, first for its start-up
 * errors and its choice of source, then end to end against real icecast servers and a scripted
 * Kessabar one. The order is configure, start with the endpoint list, set titles, then stop. In
 * the streaming tests a feeder thread keeps PCM waiting, each endpoint encodes and sends it, and
 * the test listens as a client and checks the frames, the decoded tone and the titles. Titles
 * carry due times well ahead, so those tests run the title senders' clock ahead too. The quit flag
 * and timeMultiplier are global, and the fixture puts them back.
 */
#include "broadcast/endpoints/sourceAndEndpointManager.h"

#include "broadcast/broadcaster/broadcastStallManager.h"
#include "broadcast/endpoints/liveSourceState.h"
#include "metadata/model/frameFactory.h"
#include "runtime/sync/quitFlag.h"
#include "runtime/threads/scaledTime.h"
#include "tests/broadcast/fakePcmSource.h"
#include "tests/broadcast/kbarScriptedServer.h"
#include "tests/support/aacProbe.h"
#include "tests/support/childProcess.h"
#include "tests/support/errorText.h"
#include "tests/support/icecastServer.h"
#include "tests/support/logCapture.h"
#include "tests/support/mp3Frames.h"
#include "tests/support/pcmSignal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>

namespace
{

using namespace std::chrono_literals;

// Describes a stereo endpoint on the local machine. The defaults make a valid 128 kbit/s MP3
// stream, so a failing case has to change only what should fail.
endpointRecord endpoint(const char* name, int port, const char* password, const char* encoder = "mp3",
                        int bitrate = 128000, outProtocol protocol = outProtocol::calyxtone1,
                        int samplerate = 44100)
{
    endpointRecord r;
    r.name = name;
    r.encoding.encoder = encoder;
    r.encoding.bitrate = bitrate;
    r.encoding.samplerate = samplerate;
    r.encoding.channels = 2;
    r.encoding.mp3quality = 7;
    r.connection.outprotocol = protocol;
    r.connection.serverip = "127.0.0.1";
    r.connection.serverport = static_cast<std::uint16_t>(port);
    r.connection.password = password;
    return r;
}

// Stands in for the live inputs. The tests set its fields directly, and an empty dj means that no
// DJ is on.
class fakeLiveSources : public liveSourceState
{
public:
    bool captureActive() override { return capture; }
    bool activeDJ(uniString::utf8& name) override
    {
        name = dj;
        return !dj.empty();
    }
    bool relayActive() override { return relay; }

    bool capture = false;
    uniString::utf8 dj;
    bool relay = false;
};

class managerTest : public ::testing::Test
{
protected:
    // Each test starts with a configured manager. A test that needs another clock configures it
    // again, before start.
    managerTest() { manager.configure(environment()); }

    sourceAndEndpointManager::environment environment()
    {
        sourceAndEndpointManager::environment env;
        env.stalls = &stalls;
        env.pcm = &pcm;
        env.live = &live;
        // Short steps and retries keep the title senders from slowing the tests down.
        env.titleTiming.step = 20ms;
        env.titleTiming.retry = 200ms;
        return env;
    }
    // This runs after the locals of the test body are gone, so the feeder has ended and the test
    // servers have been destroyed before the manager stops. The manager is stopped before the two
    // globals are put back, so that its threads do not see them change while they run.
    ~managerTest() override
    {
        manager.stop();
        setQuitRequested(false);
        timeMultiplier = 1;
    }

    testSupport::logCapture log;
    broadcastStallManager stalls{100ms};
    fakePcmSource pcm;
    fakeLiveSources live;
    // Declared last, so it is destroyed before the stalls, PCM and live objects that its
    // environment points to.
    sourceAndEndpointManager manager;
};

TEST_F(managerTest, withoutEndpointsNothingStarts)
{
    // An empty list is accepted and is no error; only asking for a broadcaster then throws.
    manager.start({});
    EXPECT_EQ(manager.endpointCount(), 0u);
    EXPECT_EQ(testSupport::errorText([&] { manager.broadcasterAt(0); }), "broadcaster index 0 out of range");
}

// Each error names the endpoint, except for an unknown encoder type, which is named instead. An
// endpoint without a name is called by its position counted from one, so the second in the list
// becomes endpoint2. The two AAC cases also show that the profile does not follow the encoder name
// alone: aacp at 128000 asks for AAC-LC, and aac at 32000 for HE-AAC v2.
TEST_F(managerTest, endpointsThatCannotBeBuiltAreClearStartUpErrors)
{
    struct
    {
        endpointRecord record;
        const char* error;
    } cases[] = {
        {endpoint("main", 8000, "pw", "ogg"), "[SOURCEANDENDPOINTMANAGER] Unknown encoder type ogg"},
        {endpoint("main", 8000, "pw", "aacp", 128000, outProtocol::calyxtone1, 7000),
         "[SOURCEANDENDPOINTMANAGER] Endpoint main: [AAC] Error opening AAC encoder instance: AAC-LC at "
         "128000 bit/s, 7000 Hz, 2 channel(s): the codec refuses this sample rate, channel and bitrate "
         "combination"},
        {endpoint("", 8000, "pw", "mp3", 4000), "[SOURCEANDENDPOINTMANAGER] Endpoint endpoint2: "
                                                "createEncoder bitrate 4000 is below 8000 bits per second"},
        {endpoint("framed", 8000, "pw", "aac", 32000, outProtocol::kbar21, 7000),
         "[SOURCEANDENDPOINTMANAGER] Endpoint framed: [AAC] Error opening AAC encoder instance: HE-AAC v2 at "
         "32000 bit/s, 7000 Hz, 2 channel(s): the codec refuses this sample rate, channel and bitrate "
         "combination"},
    };
    for (const auto& c : cases)
    {
        // A good endpoint first: what was built before the failure is stopped cleanly.
        EXPECT_EQ(testSupport::errorText(
                      [&] {
                          manager.start({endpoint("good", 1, "pw"), c.record});
                      }),
                  c.error);
        // The good endpoint stays in the list after the failure, so a caller that catches the
        // error still has to call stop.
        EXPECT_EQ(manager.endpointCount(), 1u);
        manager.stop();
        // The flag has to be clear before the next case starts its threads, or they could end at
        // once.
        setQuitRequested(false);
        EXPECT_EQ(manager.endpointCount(), 0u);
        EXPECT_EQ(pcm.readerCount(), 0u);
    }
}

// Each step adds a source and leaves the earlier ones on, so the result shows the order: capture
// over DJ, DJ over relay, relay over the playlist. A quit overrides them all.
TEST_F(managerTest, currentSourceFollowsThePrecedenceOfLiveSources)
{
    EXPECT_EQ(manager.currentSource(), sourceDescriptor_file());
    live.relay = true;
    EXPECT_EQ(manager.currentSource(), sourceDescriptor_relay());
    live.dj = "night";
    EXPECT_EQ(manager.currentSource(), sourceDescriptor_dj("night"));
    live.capture = true;
    EXPECT_EQ(manager.currentSource(), sourceDescriptor_capture());
    setQuitRequested(true);
    EXPECT_EQ(manager.currentSource(), sourceDescriptor_none());
}

// Keeps about two seconds of a sine pending for every encoder.
class programmeFeeder
{
public:
    explicit programmeFeeder(fakePcmSource& pcm) : m_pcm(pcm)
    {
        m_thread = std::thread(
            [this]
            {
                // 441 Hz fits a whole number of cycles into one second, so the same block can be
                // fed again and again without a jump in the wave.
                const auto second = testSupport::sinePcm(44100, 2, 441.0, 1.0);
                while (!m_stop)
                {
                    // 176400 bytes are one second of 16-bit stereo, and the pending bytes are
                    // compared with two seconds for each reader. A feed adds one second, so the
                    // backlog swings between about two and three. Without a reader nothing is fed.
                    if (m_pcm.readerCount() > 0 && m_pcm.pendingBytes() < 2 * 176400 * m_pcm.readerCount())
                    {
                        m_pcm.feedAll(second);
                    }
                    std::this_thread::sleep_for(5ms);
                }
            });
    }
    ~programmeFeeder()
    {
        // The thread uses the members and the PCM source, so it has to end before they go.
        // Destroying a std::thread that has not been joined would also end the program.
        m_stop = true;
        m_thread.join();
    }

private:
    fakePcmSource& m_pcm;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

std::string listen(const testSupport::icecastServer& server, int seconds, const std::string& file)
{
    return server.listen(seconds, file);
}

bool waitForStatus(testSupport::icecastServer& server, const std::string& part, std::chrono::seconds limit,
                   std::string& last)
{
    return server.waitForStatus(part, limit, last);
}

// A failed ASSERT in here leaves only this function, not the calling test, which goes on with its
// next step.
void expectValidStream(const std::string& bytes, std::size_t minimumFrames)
{
    const auto scan = testSupport::scanMp3(bytes);
    EXPECT_TRUE(scan.contiguous);
    // A listener joins in the middle of the stream, so some bytes before the first whole frame are
    // normal. A frame at this bitrate is about 418 bytes, which makes 2000 not quite five frames.
    EXPECT_LT(scan.skipped, 2000u);
    ASSERT_GE(scan.frames.size(), minimumFrames) << bytes.size() << " bytes";
    for (const auto& f : scan.frames)
    {
        ASSERT_EQ(f.bitrate, 128000);
        ASSERT_EQ(f.samplerate, 44100);
        ASSERT_EQ(f.channels, 2);
    }
}

TEST_F(managerTest, streamsToIcecastWithTitlesAndComesBackAfterTheServerRestarts)
{
    testSupport::icecastServer icecast;
    testSupport::tempDir dir;
    programmeFeeder feeder(pcm);
    timeMultiplier = 2; // the stream runs at twice real time
    // The feeder keeps the encoder's ring full, so a title is due some 18 s
    // ahead (the ring's audio at 128 kbit/s); the timing itself is tested
    // elsewhere, here the title senders' clock runs that much ahead.
    auto env = environment();
    env.titleTiming.now = [] { return static_cast<std::int64_t>(std::time(nullptr)) + 30; };
    manager.configure(env);
    manager.start({endpoint("main", icecast.port(), icecast.sourcePassword().c_str())});
    // Stops the test here if the endpoint is missing, since broadcasterAt throws for an index out
    // of range.
    ASSERT_EQ(manager.endpointCount(), 1u);
    baseBroadcaster* stream = manager.broadcasterAt(0);
    EXPECT_EQ(stream->typeName().toStdString(), "Calyxtone 1.0");

    std::string status;
    ASSERT_TRUE(waitForStatus(icecast, "\"server_type\":\"audio/mpeg\"", 15s, status))
        << status << log.text();
    EXPECT_NE(status.find("\"bitrate\":128"), std::string::npos) << status;
    EXPECT_EQ(stream->getName().toStdString(), "OK");

    metadata tags;
    tags.set("TIT2", createMetaValue(frameFactoryMap, "TIT2", {"Song of Tests"}));
    tags.set("TPE1", createMetaValue(frameFactoryMap, "TPE1", {"The Artist"}));
    // The title shown is made of the TPE1 and TIT2 tags, artist first. The path given as the
    // record's text must not appear in it.
    manager.setSourceMetadata(metadataRecord("/music/track.mp3", tags, 0), sourceDescriptor_file(), false);

    // Two seconds of playing time hold about 76 frames, so 40 leaves room for a slow connection.
    expectValidStream(listen(icecast, 2, dir.file("first.mp3")), 40);
    EXPECT_TRUE(waitForStatus(icecast, "\"title\":\"The Artist - Song of Tests\"", 20s, status)) << status;
    // 50000 bytes are a little over three seconds of audio at 128 kbit/s.
    EXPECT_GT(stream->getBytesSent(), 50000u);

    icecast.stop();
    // The sender has to notice the loss before the server comes back; otherwise the checks below
    // would not prove a reconnection.
    EXPECT_TRUE(log.waitFor('W', "Disconnecting from stream host [waiting 10s]", 20s)) << log.text();
    icecast.start();
    ASSERT_TRUE(waitForStatus(icecast, "\"server_type\":\"audio/mpeg\"", 30s, status))
        << status << log.text();
    // Nothing is restarted by hand: the same broadcaster must connect again by itself, and no
    // title is set a second time.
    expectValidStream(listen(icecast, 2, dir.file("second.mp3")), 40);
    EXPECT_TRUE(waitForStatus(icecast, "\"title\":\"The Artist - Song of Tests\"", 20s, status))
        << "the title is presented again after the reconnection: " << status;
    // Losing a server is a matter for that endpoint and must not end the whole program.
    EXPECT_FALSE(quitRequested());
}

// A title longer than a title request can carry reaches icecast2 cut, and
// the titles after it still get through.
TEST_F(managerTest, anOverlongTitleReachesIcecastCutAndLaterTitlesFollow)
{
    testSupport::icecastServer icecast;
    programmeFeeder feeder(pcm);
    auto env = environment();
    // The clock of the title senders runs a minute ahead, so that titles due behind a full ring
    // are sent without waiting for it.
    env.titleTiming.now = [] { return static_cast<std::int64_t>(std::time(nullptr)) + 60; };
    manager.configure(env);
    manager.start({endpoint("main", icecast.port(), icecast.sourcePassword().c_str())});
    std::string status;
    ASSERT_TRUE(waitForStatus(icecast, "\"server_type\":\"audio/mpeg\"", 15s, status))
        << status << log.text();

    const auto titled = [](const std::string& artist, const std::string& title)
    {
        metadata tags;
        tags.set("TIT2", createMetaValue(frameFactoryMap, "TIT2", {title}));
        tags.set("TPE1", createMetaValue(frameFactoryMap, "TPE1", {artist}));
        return metadataRecord("/music/track.mp3", tags, 0);
    };
    manager.setSourceMetadata(titled("Long", std::string(4060, 'x')), sourceDescriptor_file(), false);
    // The search text has no closing quote, so a cut at any length from 3000 x's upwards is
    // accepted. Where exactly the title is cut is not fixed here.
    EXPECT_TRUE(waitForStatus(icecast, "\"title\":\"Long - " + std::string(3000, 'x'), 30s, status))
        << status.substr(0, 400) << log.text();
    // This title would not arrive if the sender were still stuck on the long one or kept trying
    // it.
    manager.setSourceMetadata(titled("The Artist", "After the long one"), sourceDescriptor_file(), false);
    EXPECT_TRUE(waitForStatus(icecast, "\"title\":\"The Artist - After the long one\"", 30s, status))
        << status.substr(0, 400) << log.text();
}

} // namespace

namespace
{

// What a listener asking for in-band titles receives in `seconds`: the audio
// without the title blocks, and the StreamTitle values in order.
struct icyListen
{
    std::string audio;
    std::vector<std::string> titles;
};

// Asks for in-band titles and takes the body apart. The server names an interval in its
// icy-metaint header; after that many audio bytes come one length byte and a title block of 16
// times that length, then audio again.
icyListen listenWithTitles(const testSupport::icecastServer& server, int seconds,
                           const testSupport::tempDir& dir)
{
    const std::string body = dir.file("icy.body");
    const std::string head = dir.file("icy.head");
    testSupport::childProcess curl({"curl", "-s", "--max-time", std::to_string(seconds), "-H",
                                    "Icy-MetaData: 1", "-D", head, "-o", body, server.url("/stream")},
                                   {});
    // curl is ended by its own time limit, as the stream has no end. The extra 10 s only cover a
    // slow start, and its exit code is not looked at.
    curl.waitFor(std::chrono::seconds(seconds + 10));
    const std::string headers = testSupport::readFile(head);
    const auto at = headers.find("icy-metaint:");
    icyListen out;
    // Without the header the server mixes no titles in, so the whole body is audio and the list
    // stays empty.
    if (at == std::string::npos)
    {
        out.audio = testSupport::readFile(body);
        return out;
    }
    // 12 is the length of "icy-metaint:", and stoul skips the space that may follow it.
    const std::size_t interval = std::stoul(headers.substr(at + 12));
    const std::string bytes = testSupport::readFile(body);
    std::size_t pos = 0;
    while (pos < bytes.size())
    {
        // The recording stops at an arbitrary byte, so the last stretch of audio may be shorter
        // than the interval.
        const std::size_t n = std::min(interval, bytes.size() - pos);
        out.audio.append(bytes, pos, n);
        pos += n;
        if (pos >= bytes.size())
        {
            break;
        }
        // A length byte of 3 means a block of 48 bytes, and 0 means an empty block with no new
        // title. The cast matters from 128 up, where a signed char would turn negative and give a
        // huge length.
        const std::size_t length = static_cast<unsigned char>(bytes[pos]) * 16u;
        ++pos;
        const std::string meta = bytes.substr(pos, length);
        pos += length;
        const auto title = meta.find("StreamTitle='");
        if (title != std::string::npos)
        {
            const auto end = meta.find("';", title);
            // 13 is the length of "StreamTitle='". The value ends at a quote followed by a
            // semicolon, so an apostrophe inside a title does not cut it short. If that end is
            // missing, the rest of the block is taken.
            out.titles.push_back(meta.substr(title + 13, end == std::string::npos ? end : end - title - 13));
        }
    }
    return out;
}

TEST_F(managerTest, anAacPlusEndpointStreamsDecodableAdtsWithTitlesToIcecast)
{
    testSupport::icecastServer icecast;
    testSupport::tempDir dir;
    programmeFeeder feeder(pcm);
    timeMultiplier = 2;
    auto env = environment();
    // At 64 kbit/s a full ring holds twice as many seconds as at 128, so a title is due some 36 s
    // ahead. The 30 s used for the MP3 stream would not reach it.
    env.titleTiming.now = [] { return static_cast<std::int64_t>(std::time(nullptr)) + 60; };
    manager.configure(env);
    manager.start({endpoint("aacplus", icecast.port(), icecast.sourcePassword().c_str(), "aacp", 64000)});
    std::string status;
    // The server must announce audio/aacp here, while the plain AAC endpoint of the mixed station
    // is announced as audio/aac.
    ASSERT_TRUE(waitForStatus(icecast, "\"server_type\":\"audio/aacp\"", 15s, status))
        << status << log.text();
    EXPECT_TRUE(log.waitFor('I', "[AAC] AAC setup complete", 30s));

    metadata tags;
    tags.set("TIT2", createMetaValue(frameFactoryMap, "TIT2", {"Song of Tests"}));
    tags.set("TPE1", createMetaValue(frameFactoryMap, "TPE1", {"The Artist"}));
    manager.setSourceMetadata(metadataRecord("/music/track.mp3", tags, 0), sourceDescriptor_file(), false);
    // The title has to be on the server before the listener joins, as the recording lasts only
    // three seconds.
    ASSERT_TRUE(waitForStatus(icecast, "\"title\":\"The Artist - Song of Tests\"", 20s, status)) << status;

    const icyListen heard = listenWithTitles(icecast, 3, dir);
    ASSERT_FALSE(heard.titles.empty()) << "the listener gets the title in band";
    // The burst a new listener gets may begin with audio from before the
    // title reached the server.
    EXPECT_EQ(heard.titles.back(), "The Artist - Song of Tests");
    // A listener joins mid-stream: its first bytes may be the rest of a frame.
    const auto sync = heard.audio.find("\xFF\xF1");
    ASSERT_NE(sync, std::string::npos);
    const std::string file = dir.file("heard.aac");
    testSupport::writeFile(file, heard.audio.substr(sync));
    const auto probe = testSupport::probeAudio(file);
    EXPECT_EQ(probe.codec, "aac");
    EXPECT_EQ(probe.profile, "HE-AAC");
    EXPECT_EQ(probe.samplerate, 44100);
    const auto decoded = testSupport::decodeWithFfmpeg(file);
    // More than one second of stereo samples has to decode, out of three seconds of listening.
    ASSERT_GT(decoded.size(), 44100u * 2u);
    EXPECT_NEAR(testSupport::measuredFrequency(decoded, 44100, 2), 441.0, 10.0);
}

} // namespace

namespace
{

// Runs three endpoints from one PCM source, each with its own encoder, server and protocol. One
// title set once on the manager has to reach both the icecast AAC stream and the framed one.
TEST_F(managerTest, aMixedStationStreamsMp3AndAacToIcecastAndFramedAacToAKessabarServer)
{
    testSupport::icecastServer mp3Server;
    testSupport::icecastServer aacServer;
    testSupport::kbarScriptedServer kbar({});
    testSupport::tempDir dir;
    programmeFeeder feeder(pcm);
    auto env = environment();
    env.titleTiming.now = [] { return static_cast<std::int64_t>(std::time(nullptr)) + 60; };
    // The framed endpoint has a clock of its own for its timing, so it has to run ahead by the
    // same amount as the title senders'.
    env.kbarTiming.now = env.titleTiming.now;
    manager.configure(env);
    endpointRecord framed = endpoint("framed", kbar.port(), "", "aac", 128000, outProtocol::kbar21);
    // The framed endpoint logs in with a user and stream of its own, so its connection password is
    // left empty.
    framed.connection.kbarstreamid = 1;
    framed.connection.kbaruserid = "station";
    framed.connection.kbarauth = "secret";
    framed.connection.kbarnewmetadata = true;
    manager.start({endpoint("mp3", mp3Server.port(), mp3Server.sourcePassword().c_str()),
                   endpoint("aac", aacServer.port(), aacServer.sourcePassword().c_str(), "aac", 96000),
                   framed});
    ASSERT_EQ(manager.endpointCount(), 3u);
    // Broadcasters keep the order of the list given to start, so index 2 is the framed one.
    EXPECT_EQ(manager.broadcasterAt(2)->typeName().toStdString(), "Calyxtone 2.0/2.1");
    EXPECT_EQ(manager.endpointNameAt(2).toStdString(), "framed");

    std::string status;
    ASSERT_TRUE(waitForStatus(mp3Server, "\"server_type\":\"audio/mpeg\"", 15s, status))
        << status << log.text();
    // The search text includes the closing quote, so audio/aacp would not pass for audio/aac.
    ASSERT_TRUE(waitForStatus(aacServer, "\"server_type\":\"audio/aac\"", 15s, status))
        << status << log.text();
    metadata tags;
    tags.set("TIT2", createMetaValue(frameFactoryMap, "TIT2", {"Song of Tests"}));
    tags.set("TPE1", createMetaValue(frameFactoryMap, "TPE1", {"The Artist"}));
    manager.setSourceMetadata(metadataRecord("/music/track.mp3", tags, 0), sourceDescriptor_file(), false);

    expectValidStream(listen(mp3Server, 2, dir.file("mp3.mp3")), 40);
    const std::string aac = listen(aacServer, 2, dir.file("aac.raw"));
    const auto sync = aac.find("\xFF\xF1");
    ASSERT_NE(sync, std::string::npos);
    testSupport::writeFile(dir.file("aac.aac"), aac.substr(sync));
    EXPECT_EQ(testSupport::probeAudio(dir.file("aac.aac")).profile, "LC");

    ASSERT_TRUE(kbar.waitFor(
        [](const auto& cs)
        {
            // The empty check comes first because cs[0] needs a connection. Audio and title must
            // both be there before the wait ends, since the checks below use one snapshot; 40000
            // bytes are 2.5 s at 128 kbit/s.
            return !cs.empty() && cs[0].audio.size() > 40000 &&
                   !testSupport::kbarScriptedServer::metadataTexts(cs[0], 0x3902).empty();
        },
        30s))
        << log.text();
    // A copy, so its audio and title stay as they are while the server goes on receiving.
    const auto conn = kbar.connections().at(0);
    EXPECT_TRUE(conn.loggedIn);
    // No search for a header is needed here: this server saw the stream from its beginning, unlike
    // a listener who joins late.
    testSupport::writeFile(dir.file("kbar.aac"), conn.audio);
    const auto probe = testSupport::probeAudio(dir.file("kbar.aac"));
    EXPECT_EQ(probe.codec, "aac");
    EXPECT_EQ(probe.profile, "LC");
    const auto decoded = testSupport::decodeWithFfmpeg(dir.file("kbar.aac"));
    EXPECT_NEAR(testSupport::measuredFrequency(decoded, 44100, 2), 441.0, 10.0);
    EXPECT_NE(testSupport::kbarScriptedServer::metadataTexts(conn, 0x3902).front().find("Song of Tests"),
              std::string::npos);
    EXPECT_TRUE(waitForStatus(aacServer, "\"title\":\"The Artist - Song of Tests\"", 20s, status)) << status;
    // Looked at last, after audio and titles have gone through, so a connection that was lost and
    // not restored on the way would show here.
    for (unsigned i = 0; i < 3; ++i)
    {
        EXPECT_EQ(manager.broadcasterAt(i)->getName().toStdString(), "OK") << i;
    }
}

} // namespace
