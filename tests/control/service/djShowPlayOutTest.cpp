// DJ switches end to end with the daemon's real cycle in this process and a
// real icecast2: a DJ that sends its show faster than real time and leaves
// is heard out before the next DJ, who logs in at once and waits; the
// titles icecast2 shows follow each switch, also for a DJ dropped for
// silence who comes back. The DJs are scripted peers on the ICY-style and
// the framed port, so that a burst and its end are exact, and liquidsoap
// where its own way of coming back matters.
#include "config/access/config.h"
#include "control/service/serviceCycle.h"
#include "runtime/sync/quitFlag.h"
#include "sources/dj/djManager.h"
#include "sources/kessabar/kbarFrame.h"

#include "tests/sources/audioFixtures.h"
#include "tests/support/freshConfig.h"
#include "tests/support/childProcess.h"
#include "tests/support/djPeer.h"
#include "tests/support/kbarPeer.h"
#include "tests/support/icecastServer.h"
#include "tests/support/liquidsoapDj.h"
#include "tests/support/localPorts.h"
#include "tests/support/logCapture.h"
#include "tests/support/mp3Decode.h"
#include "tests/support/mp3Frames.h"
#include "tests/support/pcmSignal.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

using namespace std::chrono_literals;
using testSupport::djPeer;
using testSupport::kbarAudio;
using testSupport::kbarLogin;
using testSupport::kbarReply;
using testSupport::readFile;
using testSupport::writeFile;

// Each source has a tone of its own, so the decoded recording tells who was on air at which
// moment.
constexpr int samplerate = 44100;
constexpr double playlistTone = 440.0;
constexpr double firstTone = 880.0;
constexpr double secondTone = 1320.0;

// The exact reply to a good login. Its length, 20 bytes, is also how much the tests read, so
// nothing is left over in the stream.
const std::string granted = "OK2\r\nicy-caps:11\r\n\r\n";

// The first 50 ms stretch, from `from` on, in which `frequency` is the
// stronger of the two tones; the stretch count when there is none.
std::size_t firstStretchOf(const std::vector<std::int16_t>& pcm, double frequency, double other, std::size_t from)
{
    // 44100 / 20 = 2205 frames, which is 50 ms.
    constexpr std::size_t stretch = samplerate / 20;
    // The samples are interleaved stereo, hence the division by 2. Ten seconds are 882000 samples,
    // 441000 frames and 200 stretches; an incomplete stretch at the end is dropped.
    const std::size_t stretches = pcm.size() / 2 / stretch;
    for (std::size_t s = from; s < stretches; ++s)
    {
        const double level = testSupport::toneLevel(pcm, samplerate, 2, s * stretch, stretch, frequency);
        // The floor of 1000 rules out near silence, where the ratio alone could hold by chance.
        // The factor of two rules out the middle of a crossfade, where both tones are about
        // equally strong.
        if (level > 1000 && level > 2 * testSupport::toneLevel(pcm, samplerate, 2, s * stretch, stretch, other))
        {
            return s;
        }
    }
    // One past the last valid index, so callers test for "not found" by comparing with the stretch
    // count.
    return stretches;
}

// How many 50 ms stretches carry `frequency` clearly.
std::size_t stretchesOf(const std::vector<std::int16_t>& pcm, double frequency)
{
    constexpr std::size_t stretch = samplerate / 20;
    const std::size_t stretches = pcm.size() / 2 / stretch;
    std::size_t n = 0;
    for (std::size_t s = 0; s < stretches; ++s)
    {
        // Adds 1 for a stretch above the floor. There is no comparison with another tone, so a
        // crossfade stretch can count for both.
        n += testSupport::toneLevel(pcm, samplerate, 2, s * stretch, stretch, frequency) > 1000;
    }
    return n;
}

// Runs a whole station for each test: a one-track playlist, two DJ accounts of equal priority, an
// MP3 endpoint on the icecast2 server and the daemon's cycle, all set up in the constructor. The
// tests then act as DJs on the ports and judge by the log, icecast2's status and the recorded
// audio. A derived fixture can pass further configuration lines.
class DjShowPlayOut : public ::testing::Test
{
protected:
    explicit DjShowPlayOut(const std::string& moreOptions = "")
    {
        // Five minutes of tone as the only track. Its file name without the extension is the title
        // the tests wait for whenever the playlist should be on air.
        const audioFixtures::pcm track = audioFixtures::sine(samplerate, 2, samplerate * 300, playlistTone);
        writeFile(dir.file("Playlist tone.wav"), audioFixtures::wavFile(track));
        writeFile(dir.file("playlist.lst"), dir.file("Playlist tone.wav") + "\n");
        djport = testSupport::freePortPair();
        djport2 = testSupport::freePortPair();
        // djport serves the title page and djport + 1 the ICY-style DJs, while framed DJs use
        // djport2. A distance below 2, such as 9000 and 9001, would make the pairs overlap.
        while (std::abs(djport2 - djport) < 2)
        {
            djport2 = testSupport::freePortPair();
        }
        // moreOptions goes in last, after a line break, so it must consist of complete lines. Both
        // accounts have priority 1, so neither DJ outranks the other.
        writeFile(dir.file("station.conf"),
                  "log=0\nscreenlog=0\nplaylistfile=" + dir.file("playlist.lst") +
                      "\nshuffle=0\nxfade=2\nxfadethreshold=1\ndjport=" + std::to_string(djport) +
                      "\ndjport2=" + std::to_string(djport2) +
                      "\ndjlogin_1=night\ndjpassword_1=night-pw\ndjpriority_1=1"
                      "\ndjlogin_2=dawn\ndjpassword_2=dawn-pw\ndjpriority_2=1"
                      "\noutprotocol_1=1\nendpointname_1=onair\nencoder_1=mp3\nbitrate_1=128000\nsamplerate_1=" +
                      std::to_string(samplerate) + "\nchannels_1=2\nserverip_1=127.0.0.1\nserverport_1=" +
                      std::to_string(icecast.port()) + "\npassword_1=" + icecast.sourcePassword() + "\n" + moreOptions);
        if (!testSupport::loadFreshConfig(dir.file("station.conf")))
        {
            // GoogleTest's fatal assertions return from the function and can't be used in a
            // constructor, so a failed set-up is thrown instead.
            throw std::runtime_error("config not loaded");
        }
        // These flags belong to the process, not to the cycle. They are reset before startUp() so
        // that a state left by an earlier test can't affect this one.
        setQuitRequested(false);
        resetSourceFlags();
        cycle = std::make_unique<serviceCycle>();
        cycle->startUp();
    }
    ~DjShowPlayOut() override
    {
        // The order matters: the cycle is shut down while its configuration still exists, and the
        // flags are reset last, after whatever the shutdown did to them.
        cycle.reset();
        gConfig.clearAll();
        setQuitRequested(false);
        resetSourceFlags();
    }

    static std::string show(double frequency, int seconds)
    {
        audioFixtures::mp3Options plain;
        // Without the info tag the encoded show holds no extra leading frame, only the tone.
        plain.infoTag = false;
        return audioFixtures::encodeMp3(audioFixtures::sine(samplerate, 2, std::size_t(samplerate) * seconds, frequency),
                                        plain);
    }

    // Logs in on the ICY-style port; true once granted and past the headers.
    bool icyLogin(djPeer& dj, const std::string& login, std::chrono::seconds limit)
    {
        // The steps short-circuit: a refused, different or late reply gives false and the headers
        // are not sent. The empty line ends the headers, so the caller can send audio straight
        // away.
        return dj.send(login + "\r\n") && dj.read(granted.size(), limit) == granted &&
               dj.send("content-type:audio/mpeg\r\n\r\n");
    }

    // The DJ software's own title update through the title page.
    void sendTitle(const std::string& login, const std::string& title)
    {
        // Nothing is escaped here, so the caller passes an encoded title: "Night%20burst" shows up
        // at icecast2 as "Night burst".
        testSupport::childProcess curl({"curl", "-s", "-o", "/dev/null", "http://127.0.0.1:" + std::to_string(djport) +
                                                                              "/admin.cgi?pass=" + login +
                                                                              "&mode=updinfo&song=" + title},
                                       {});
        // Waits for the request to finish, so that a title sent before the audio also arrives
        // before it. Whether it was accepted shows only in the later wait on icecast2's status.
        curl.waitFor(30s);
    }

    // Declared first, so it is built before the server, the directory and the cycle and destroyed
    // after them.
    testSupport::logCapture log;
    testSupport::icecastServer icecast;
    testSupport::tempDir dir;
    int djport = 0;
    int djport2 = 0;
    std::unique_ptr<serviceCycle> cycle;
    std::string lastStatus;
};

TEST_F(DjShowPlayOut, AShowSentAheadIsHeardOutBeforeTheNextDjWhoLogsInAtOnce)
{
    ASSERT_TRUE(icecast.waitForStatus("\"title\":\"Playlist tone\"", 60s, lastStatus)) << lastStatus;
    // Both accounts are enabled before anyone connects, so the second DJ's wait can only come from
    // the first one's show. The false means without recording.
    ASSERT_TRUE(theDJManager.require().enableDJ("night", false));
    ASSERT_TRUE(theDJManager.require().enableDJ("dawn", false));
    testSupport::icecastServer::recording listener(icecast, dir.file("across.mp3"));
    // The listener is on before the first DJ's audio can reach icecast2.
    ASSERT_TRUE(icecast.waitForStatus("\"listeners\":1", 30s, lastStatus)) << lastStatus;

    constexpr int firstSeconds = 25;
    {
        // The block ends the first DJ's connection right after the burst. The 25 seconds of audio
        // go out as fast as the socket takes them, so most of the show is still unplayed by then.
        djPeer first(djport + 1);
        ASSERT_TRUE(icyLogin(first, "night:night-pw", 30s));
        sendTitle("night:night-pw", "Night%20burst");
        ASSERT_TRUE(first.send(show(firstTone, firstSeconds)));
    }
    // The second login must come only after the daemon has noticed the departure; otherwise it
    // would meet a DJ who is still connected.
    ASSERT_TRUE(log.waitFor("[DJMGR] DJ `night' has left; the show it sent ahead plays out first.", 30s));
    djPeer second(djport + 1);
    // Only the login line is sent. The reply is left unread until further down, since it is held
    // back while the first show plays.
    ASSERT_TRUE(second.send("dawn:dawn-pw\r\n"));
    EXPECT_TRUE(theDJManager.require().isDJActive()) << "the first show is on air";
    // With its title.
    EXPECT_TRUE(icecast.waitForStatus("Night burst", 30s, lastStatus)) << lastStatus;
    // The limit has to cover the rest of the 25 second show as well as the switch.
    ASSERT_EQ(second.read(granted.size(), 120s), granted) << "the next DJ goes on once the show has played";
    // One second is only for the logger: the first DJ must be finished by the time the second one
    // is let in.
    EXPECT_TRUE(log.waitFor("[DJMGR] DJ `night' is done.", 1s));
    ASSERT_TRUE(second.send("content-type:audio/mpeg\r\n\r\n"));
    ASSERT_TRUE(second.send(show(secondTone, 15)));

    // Record until the second DJ has been on air a while.
    std::vector<std::int16_t> pcm;
    // The recording is read and decoded anew every two seconds while it grows. The loop ends at 40
    // stretches, two seconds of the second tone, or after 120 seconds with the last decoded state,
    // which the checks below then judge.
    const auto until = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < until)
    {
        std::this_thread::sleep_for(2s);
        const std::string bytes = readFile(dir.file("across.mp3"));
        const auto scan = testSupport::scanMp3(bytes);
        // An MP3 frame lasts about 26 ms at this rate, so 100 frames are some 2.6 seconds; less
        // isn't worth decoding yet.
        if (scan.frames.size() < 100)
        {
            continue;
        }
        // Decoding starts at the first frame found, because a listener can join in the middle of
        // one.
        pcm = testSupport::decodeMp3(bytes.substr(scan.skipped)).pcm;
        if (stretchesOf(pcm, secondTone) >= 40)
        {
            break;
        }
    }
    listener.stop();
    const std::size_t firstStart = firstStretchOf(pcm, firstTone, playlistTone, 0);
    // Measured against the first DJ's tone, the one it takes over from, so the start counts only
    // once the second tone clearly dominates.
    const std::size_t secondStart = firstStretchOf(pcm, secondTone, firstTone, 0);
    // The right side is the stretch count, which firstStretchOf returns when it finds nothing. An
    // empty recording fails too, as 0 is not less than 0.
    ASSERT_LT(secondStart, pcm.size() / 2 / (samplerate / 20)) << "the second DJ was never heard";
    // The whole first show, 20 stretches a second, before the second DJ.
    EXPECT_GE(secondStart - std::min(firstStart, secondStart), std::size_t(20 * (firstSeconds - 2)))
        << "first show from stretch " << firstStart << ", second from " << secondStart;
    // At least 460 of the show's 500 stretches; two seconds are allowed for the fades. The
    // distance checked above would also be met by a show with holes in it, but this count would
    // not.
    EXPECT_GE(stretchesOf(pcm, firstTone), std::size_t(20 * (firstSeconds - 2)));
}

TEST_F(DjShowPlayOut, AFramedDjWhoLeavesTakesItsTitleAlongAndThePlaylistIsBack)
{
    ASSERT_TRUE(icecast.waitForStatus("\"title\":\"Playlist tone\"", 60s, lastStatus)) << lastStatus;
    ASSERT_TRUE(theDJManager.require().enableDJ("dawn", false));
    struct leaving
    {
        const char* how;
        bool terminate;
    };
    // The two ways to leave share one daemon, so the second round also shows that the account can
    // log in again after the first.
    const leaving ways[] = {{"terminate", true}, {"a late title, then the connection closed", false}};
    int round = 0;
    for (const leaving& w : ways)
    {
        SCOPED_TRACE(w.how);
        // A new title each round, so the wait below can't be satisfied by the one from the round
        // before.
        const std::string show1 = "Framed Show " + std::to_string(++round);
        {
            djPeer dj(djport2);
            ASSERT_EQ(kbarLogin(dj, "dawn", "dawn-pw"), "");
            ASSERT_TRUE(dj.send(testSupport::kbarTitleFrame("Dawn", show1)));
            ASSERT_TRUE(kbarAudio(dj, show(secondTone, 12), 8.0));
            EXPECT_TRUE(icecast.waitForStatus(show1, 60s, lastStatus)) << lastStatus;
            if (w.terminate)
            {
                // The acknowledgement is read before the block closes the connection, so the
                // daemon has handled the frame by then.
                ASSERT_TRUE(dj.send(testSupport::kbarFrameOf(kbarFrame::TERMINATE, "")));
                EXPECT_EQ(kbarReply(dj), "ACK:Ok");
            }
            else
            {
                // This title comes just before the connection closes, so it may still be on its
                // way when the playlist returns. It must not replace the playlist's title
                // afterwards.
                ASSERT_TRUE(dj.send(testSupport::kbarTitleFrame("Dawn", "Last Words")));
                ASSERT_TRUE(kbarAudio(dj, show(secondTone, 2), 1.0));
            }
        }
        // The log keeps the earlier lines, so the second round asks for two of them; with one, the
        // first round's line would be enough.
        ASSERT_TRUE(log.waitFor('I', "[DJMGR] DJ `dawn' is done.", 60s, round));
        EXPECT_TRUE(icecast.waitForStatus("\"title\":\"Playlist tone\"", 60s, lastStatus))
            << "the DJ takes its title along: " << lastStatus;
    }
}

// A DJ silent for three seconds is dropped.
class DjShowDropped : public DjShowPlayOut
{
protected:
    // The base class adds this line to the end of station.conf before it starts the cycle, so the
    // limit holds from the first login.
    DjShowDropped() : DjShowPlayOut("autodumpsourcetime=3\n") {}
};

TEST_F(DjShowDropped, ADjDroppedForSilenceWhoComesBackWithANewTitleShowsThatOne)
{
    ASSERT_TRUE(icecast.waitForStatus("\"title\":\"Playlist tone\"", 60s, lastStatus)) << lastStatus;
    ASSERT_TRUE(theDJManager.require().enableDJ("night", false));
    {
        djPeer dj(djport + 1);
        ASSERT_TRUE(icyLogin(dj, "night:night-pw", 30s));
        sendTitle("night:night-pw", "First%20Part");
        // Four seconds of audio and then nothing. The peer stays alive until the timeout is
        // logged, so the drop comes from the silence and not from a closed connection.
        ASSERT_TRUE(dj.send(show(firstTone, 4)));
        EXPECT_TRUE(icecast.waitForStatus("First Part", 60s, lastStatus)) << lastStatus;
        // The software stalls with its connection open.
        ASSERT_TRUE(log.waitFor("Auto dump timeout receiving stream", 60s));
    }
    // The first session has to be over before the same account logs in again.
    ASSERT_TRUE(log.waitFor("[DJMGR] DJ `night' is done.", 60s));
    djPeer again(djport + 1);
    ASSERT_TRUE(icyLogin(again, "night:night-pw", 60s));
    sendTitle("night:night-pw", "Second%20Part");
    // The tone is the same as before, so only the title tells the two sessions apart.
    ASSERT_TRUE(again.send(show(firstTone, 20)));
    EXPECT_TRUE(icecast.waitForStatus("Second Part", 30s, lastStatus)) << lastStatus;
}

TEST_F(DjShowDropped, LiquidsoapDroppedForSilenceHasItsTitleOnAirAgainWhenItComesBack)
{
    ASSERT_TRUE(icecast.waitForStatus("\"title\":\"Playlist tone\"", 60s, lastStatus)) << lastStatus;
    ASSERT_TRUE(theDJManager.require().enableDJ("night", false));
    // Two minutes of audio, so that liquidsoap still has material when it is resumed.
    writeFile(dir.file("show.mp3"), show(firstTone, 120));
    writeFile(dir.file("dj.liq"),
              testSupport::icyDjScript(djport, "night:night-pw", dir.file("show.mp3"), "Night", "Looped Show"));
    testSupport::childProcess::options opts;
    opts.outputFile = dir.file("liquidsoap.log");
    testSupport::childProcess dj({"liquidsoap", dir.file("dj.liq")}, opts);
    ASSERT_TRUE(log.waitFor("[DJPROTOCOLCALYXTONE] Connected", 60s)) << readFile(opts.outputFile);
    ASSERT_TRUE(icecast.waitForStatus("Night - Looped Show", 60s, lastStatus)) << lastStatus;
    // A stopped process keeps its sockets open, so the daemon sees a DJ who has gone silent, not
    // one who has left.
    ASSERT_EQ(::kill(dj.pid(), SIGSTOP), 0);
    ASSERT_TRUE(log.waitFor("Auto dump timeout receiving stream", 60s));
    // The playlist's title must be seen before liquidsoap goes on. Otherwise the last check could
    // be met by the DJ's title still standing from before the drop.
    ASSERT_TRUE(icecast.waitForStatus("\"title\":\"Playlist tone\"", 60s, lastStatus)) << lastStatus;
    ASSERT_EQ(::kill(dj.pid(), SIGCONT), 0);
    // The second such line: the first login already wrote one, and only another proves that
    // liquidsoap has come back.
    ASSERT_TRUE(log.waitFor('I', "[DJPROTOCOLCALYXTONE] Connected", 60s, 2)) << readFile(opts.outputFile);
    // liquidsoap sends no title again: the one it sent before is re-sent.
    EXPECT_TRUE(icecast.waitForStatus("Night - Looped Show", 30s, lastStatus)) << lastStatus;
    dj.stop();
}

TEST_F(DjShowDropped, AFramedDjDroppedForSilenceTakesItsTitleOffThePlaylist)
{
    ASSERT_TRUE(icecast.waitForStatus("\"title\":\"Playlist tone\"", 60s, lastStatus)) << lastStatus;
    ASSERT_TRUE(theDJManager.require().enableDJ("dawn", false));
    // The peer lives until the end of the test, so its connection is still open when the daemon
    // gives it up.
    djPeer dj(djport2);
    ASSERT_EQ(kbarLogin(dj, "dawn", "dawn-pw"), "");
    ASSERT_TRUE(dj.send(testSupport::kbarTitleFrame("Dawn", "Framed Show")));
    // No frame follows this audio. Unlike in the test of framed DJs who leave, neither a terminate
    // frame nor a closed connection announces the end.
    ASSERT_TRUE(kbarAudio(dj, show(secondTone, 6), 5.0));
    EXPECT_TRUE(icecast.waitForStatus("Framed Show", 60s, lastStatus)) << lastStatus;
    ASSERT_TRUE(log.waitFor("[DJMGR] DJ `dawn' is done.", 60s));
    // Waited for only after the DJ is done, so it must be the playlist's return that brings this
    // title back.
    EXPECT_TRUE(icecast.waitForStatus("\"title\":\"Playlist tone\"", 60s, lastStatus)) << lastStatus;
}

} // namespace
