// A DJ cut off while the show it sent ahead plays out, or dropped for
// staying short of real time, against the daemon binary and a real icecast2: the show is a low bitrate one,
// so that a buffer counted in bytes between the DJ's ring and the encoders would hold minutes of it. Each way
// of cutting a DJ off (the kick page, the API's kickdj, the account deleted) lets the DJ waiting next on air
// within seconds, and listeners stop hearing the cut DJ as soon as any switch reaches them.
#include "tests/sources/audioFixtures.h"
#include "tests/support/childProcess.h"
#include "tests/support/daemonProcess.h"
#include "tests/support/djPeer.h"
#include "tests/support/eventually.h"
#include "tests/support/icecastServer.h"
#include "tests/support/kbarPeer.h"
#include "tests/support/localPorts.h"
#include "tests/support/mp3Decode.h"
#include "tests/support/mp3Frames.h"
#include "tests/support/pacedUpstream.h"
#include "tests/support/pcmSignal.h"
#include "tests/support/tempDir.h"
#include "tests/support/textCount.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

using namespace std::chrono_literals;
using testSupport::djPeer;
using testSupport::readFile;
using testSupport::waitForText;
using testSupport::writeFile;

constexpr int samplerate = 44100;
constexpr double playlistTone = 440.0;
const std::string granted = "OK2\r\nicy-caps:11\r\n\r\n";

// Seconds from the recording's start to the first and the last 50 ms
// stretch in which `frequency` is clearly the strongest of the tones; -1
// when it is never heard.
std::pair<double, double> heardSpan(const std::vector<std::int16_t>& pcm, double frequency,
                                    const std::vector<double>& others)
{
    constexpr std::size_t stretch = samplerate / 20;
    const std::size_t stretches = pcm.size() / 2 / stretch;
    double first = -1;
    double last = -1;
    for (std::size_t s = 0; s < stretches; ++s)
    {
        const double level = testSupport::toneLevel(pcm, samplerate, 2, s * stretch, stretch, frequency);
        bool strongest = level > 1000;
        for (const double other : others)
        {
            strongest = strongest &&
                        level > 2 * testSupport::toneLevel(pcm, samplerate, 2, s * stretch, stretch, other);
        }
        if (strongest)
        {
            first = first < 0 ? s / 20.0 : first;
            last = s / 20.0;
        }
    }
    return {first, last};
}

using testSupport::occurrences;

struct djAccount
{
    std::string name;
    double tone;
    int priority = 1;
};

class DjCutOnAir : public ::testing::Test
{
protected:
    DjCutOnAir() : DjCutOnAir({{"mallory", 880.0}, {"alice", 1320.0}, {"trent", 660.0}, {"peggy", 990.0}}) {}
    // Each account's password is its name + "-pw"; the calendar enables
    // them all. The endpoint's bitrate sets how far ahead of what icecast2
    // plays the encoders run: their buffer is counted in bytes.
    explicit DjCutOnAir(std::vector<djAccount> accountList, int bitrate = 128000,
                        const std::string& moreOptions = "")
        : djs(std::move(accountList))
    {
        writeFile(dir.file("Playlist tone.wav"),
                  audioFixtures::wavFile(audioFixtures::sine(samplerate, 2, samplerate * 600, playlistTone)));
        writeFile(dir.file("playlist.lst"), dir.file("Playlist tone.wav") + "\n");
        djport = testSupport::freePortPair();
        djport2 = testSupport::freePortPair();
        while (std::abs(djport2 - djport) < 2)
        {
            djport2 = testSupport::freePortPair();
        }
        adminPort = testSupport::freePortPair();
        std::string accounts;
        std::string events;
        for (std::size_t i = 0; i < djs.size(); ++i)
        {
            const std::string n = std::to_string(i + 1);
            accounts += "djlogin_" + n + "=" + djs[i].name + "\ndjpassword_" + n + "=" + djs[i].name +
                        "-pw\ndjpriority_" + n + "=" + std::to_string(djs[i].priority) + "\n";
            events += "<event type=\"dj\"><dj archive=\"0\">" + djs[i].name + "</dj><calendar /></event>\n";
        }
        writeFile(dir.file("calendar.xml"),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<eventlist>\n" + events + "</eventlist>\n");
        writeFile(dir.file("station.conf"),
                  "log=1\nscreenlog=0\nlogfile=" + logFile + "\nplaylistfile=" + dir.file("playlist.lst") +
                      "\nshuffle=0\nxfade=0\ncalendarfile=" + dir.file("calendar.xml") +
                      "\ncalendarrewrite=0\nconfigrewrite=0\nadminport=" + std::to_string(adminPort) +
                      "\nadminpassword=pw\ndjport=" + std::to_string(djport) +
                      "\ndjport2=" + std::to_string(djport2) + "\n" + accounts +
                      "outprotocol_1=1\nendpointname_1=onair\nencoder_1=mp3\nbitrate_1=" +
                      std::to_string(bitrate) + "\nsamplerate_1=" + std::to_string(samplerate) +
                      "\nchannels_1=2\nserverip_1=127.0.0.1\nserverport_1=" + std::to_string(icecast.port()) +
                      "\npassword_1=" + icecast.sourcePassword() + "\n" + moreOptions);
    }

    // A show at 16 kbit/s, mono at 22.05 kHz: a quarter megabyte is two
    // minutes of it.
    static std::string show(double frequency, int seconds)
    {
        audioFixtures::mp3Options low;
        low.bitRateKbps = 16;
        low.infoTag = false;
        return audioFixtures::encodeMp3(
            audioFixtures::sine(22050, 1, std::size_t(22050) * seconds, frequency), low);
    }

    // The admin server's answer to a GET of path, or to a POST of form
    // data to /api.
    std::string admin(const std::string& path, const std::string& form = "")
    {
        std::vector<std::string> argv{"curl", "-s", "-u", "admin:pw", "-o", dir.file("admin.out")};
        if (!form.empty())
        {
            argv.insert(argv.end(), {"--data", form});
        }
        argv.push_back("http://127.0.0.1:" + std::to_string(adminPort) + path);
        testSupport::childProcess curl(argv, {});
        curl.waitFor(30s);
        return readFile(dir.file("admin.out"));
    }

    bool enabledByTheCalendar(const std::string& name)
    {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline)
        {
            if (admin("/api", "op=listdjs&seq=1&name=" + name).find("<enabled>1</enabled>") !=
                std::string::npos)
            {
                return true;
            }
            std::this_thread::sleep_for(500ms);
        }
        return false;
    }

    // Starts the daemon, then waits for the playlist on the mount and for
    // the calendar to enable every DJ.
    void startWithEveryDjEnabled()
    {
        daemon = testSupport::spawnDaemon(dir, {dir.file("station.conf")});
        reaper.watch(daemon.pid);
        ASSERT_TRUE(icecast.waitForStatus("\"title\":\"Playlist tone\"", 60s, lastStatus))
            << lastStatus << readFile(logFile);
        for (const djAccount& dj : djs)
        {
            ASSERT_TRUE(enabledByTheCalendar(dj.name)) << dj.name << "\n" << readFile(logFile);
        }
    }

    const std::vector<djAccount> djs;
    testSupport::icecastServer icecast;
    testSupport::tempDir dir;
    const std::string logFile = dir.file("station.log");
    int djport = 0;
    int djport2 = 0;
    int adminPort = 0;
    std::string lastStatus;
    testSupport::daemonProcess daemon;
    testSupport::daemonReaper reaper;
};

TEST_F(DjCutOnAir, ADjCutDuringItsPlayOutLetsTheNextDjOnWithinSecondsAndIsHeardNoLongerThanASwitchTakes)
{
    struct cut
    {
        const char* how;
        std::string path;
        std::string form; // for the API; the DJ's name follows
    };
    const std::vector<cut> cuts = {
        {"the kick page", "/kickdj?duration=00:15:00", ""},
        {"the API's kickdj by name", "/api", "op=kickdj&seq=2&duration=00:15:00&name="},
        {"the account deleted", "/api", "op=deletedj&seq=3&name="},
    };
    ASSERT_NO_FATAL_FAILURE(startWithEveryDjEnabled());
    testSupport::icecastServer::recording listener(icecast, dir.file("heard.mp3"));
    ASSERT_TRUE(icecast.waitForStatus("\"listeners\":1", 30s, lastStatus)) << lastStatus;
    const auto listening = std::chrono::steady_clock::now();
    const auto sinceListening = [&]
    { return std::chrono::duration<double>(std::chrono::steady_clock::now() - listening).count(); };

    auto onAir = std::make_unique<djPeer>(djport + 1);
    ASSERT_TRUE(onAir->send(djs[0].name + ":" + djs[0].name + "-pw\r\n"));
    ASSERT_EQ(onAir->read(granted.size(), 30s), granted) << readFile(logFile);
    const double firstOnAt = sinceListening();
    double firstCutAt = 0;
    for (std::size_t round = 0; round < cuts.size(); ++round)
    {
        const cut& c = cuts[round];
        SCOPED_TRACE(c.how);
        const djAccount& leaving = djs[round];
        const djAccount& next = djs[round + 1];
        // Five minutes of show sent ahead at once; the DJ leaves.
        ASSERT_TRUE(onAir->send("content-type:audio/mpeg\r\n\r\n"));
        ASSERT_TRUE(onAir->send(show(leaving.tone, 300)));
        onAir.reset();
        ASSERT_TRUE(waitForText(logFile, "[DJMGR] DJ `" + leaving.name +
                                             "' has left; the show it sent ahead plays out first."))
            << readFile(logFile);
        // The next DJ waits behind the play-out.
        auto waiting = std::make_unique<djPeer>(djport + 1);
        ASSERT_TRUE(waiting->send(next.name + ":" + next.name + "-pw\r\n"));
        std::this_thread::sleep_for(5s);
        ASSERT_NE(readFile(logFile).find("[DJMGR] DJ `" + leaving.name + "' has left"), std::string::npos);
        ASSERT_EQ(readFile(logFile).find("[DJMGR] DJ `" + leaving.name + "' is done."), std::string::npos)
            << "the show still plays out";

        if (round == 0)
        {
            firstCutAt = sinceListening();
        }
        admin(c.path, c.form.empty() ? "" : c.form + leaving.name);
        ASSERT_TRUE(waitForText(logFile, "[DJMGR] DJ `" + leaving.name + "' is done.")) << readFile(logFile);
        // At this bitrate a buffer of a quarter megabyte would keep the
        // next DJ off for two minutes.
        EXPECT_EQ(waiting->read(granted.size(), 20s), granted)
            << "the next DJ is on air within seconds of the cut\n"
            << readFile(logFile);
        onAir = std::move(waiting);
    }
    ASSERT_TRUE(onAir->send("content-type:audio/mpeg\r\n\r\n"));
    ASSERT_TRUE(onAir->send(show(djs.back().tone, 60)));

    // Until the last DJ has been heard a while.
    std::vector<std::int16_t> pcm;
    std::vector<double> tones{playlistTone};
    for (const djAccount& dj : djs)
    {
        tones.push_back(dj.tone);
    }
    const auto others = [&](double tone)
    {
        std::vector<double> rest;
        for (const double t : tones)
        {
            if (t != tone)
            {
                rest.push_back(t);
            }
        }
        return rest;
    };
    const auto until = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < until)
    {
        std::this_thread::sleep_for(2s);
        const std::string bytes = readFile(dir.file("heard.mp3"));
        const auto scan = testSupport::scanMp3(bytes);
        if (scan.frames.size() < 100)
        {
            continue;
        }
        pcm = testSupport::decodeMp3(bytes.substr(scan.skipped)).pcm;
        const auto [from, to] = heardSpan(pcm, djs.back().tone, others(djs.back().tone));
        if (from >= 0 && to - from > 5)
        {
            break;
        }
    }
    listener.stop();
    // The recording's clock and the test's differ by what icecast2 sent at
    // once and the encoders' delay; the first DJ's start shows that
    // difference, and its end after the kick may take no longer.
    const auto [firstHeard, lastHeard] = heardSpan(pcm, djs[0].tone, others(djs[0].tone));
    ASSERT_GE(firstHeard, 0) << "the first DJ was heard";
    const double switchDelay = firstHeard - firstOnAt;
    const double cutDelay = lastHeard - firstCutAt;
    EXPECT_LT(cutDelay, switchDelay + 4.0)
        << "heard from " << firstHeard << " s to " << lastHeard << " s; on air at " << firstOnAt
        << " s, kicked at " << firstCutAt << " s";
    for (std::size_t i = 1; i < djs.size(); ++i)
    {
        EXPECT_GE(heardSpan(pcm, djs[i].tone, others(djs[i].tone)).first, 0) << djs[i].name << " was heard";
    }
    ASSERT_EQ(kill(daemon.pid, SIGTERM), 0);
    EXPECT_EQ(testSupport::exitStatus(daemon.pid), 0);
}

// The software sends at 0.9 of real time: covered with silence, reported
// once, and dropped at autodumpsourcetime (30 s) as a silent DJ is.
TEST_F(DjCutOnAir, ADjALittleShortOfRealTimeIsReportedOnceAndDroppedAtAutodumpsourcetime)
{
    const std::vector<std::string> frames = testSupport::mp3Frames(
        audioFixtures::encodeMp3(audioFixtures::sine(samplerate, 2, samplerate * 10, 880.0)));
    ASSERT_GT(frames.size(), 100u);
    daemon = testSupport::spawnDaemon(dir, {dir.file("station.conf")});
    reaper.watch(daemon.pid);
    ASSERT_TRUE(icecast.waitForStatus("\"title\":\"Playlist tone\"", 60s, lastStatus))
        << lastStatus << readFile(logFile);
    ASSERT_TRUE(enabledByTheCalendar("mallory")) << readFile(logFile);
    djPeer dj(djport + 1);
    ASSERT_TRUE(dj.send("mallory:mallory-pw\r\n"));
    ASSERT_EQ(dj.read(granted.size(), 30s), granted) << readFile(logFile);
    ASSERT_TRUE(dj.send("content-type:audio/mpeg\r\n\r\n"));
    std::atomic<bool> sending{true};
    std::thread software(
        [&]
        {
            const auto began = std::chrono::steady_clock::now();
            const double frameSeconds = 1152.0 / samplerate;
            for (std::size_t sent = 0; sending;)
            {
                const double due =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count() * 0.9;
                if (static_cast<double>(sent) * frameSeconds <= due)
                {
                    sending = dj.send(frames[sent++ % frames.size()]) && sending;
                    continue;
                }
                std::this_thread::sleep_for(5ms);
            }
        });
    const std::string isShort = "[DECODE] DJ `mallory' delivers less than real time";
    const std::string onTime = "[DECODE] DJ `mallory' delivers in real time again";
    const std::string dropped =
        "[DECODE] DJ `mallory' stayed short of real time for 30 s (autodumpsourcetime): dropped";
    const bool found = waitForText(logFile, isShort, 90);
    const auto foundAt = std::chrono::steady_clock::now();
    const bool wasDropped = found && waitForText(logFile, dropped, 120);
    const auto droppedAfter = std::chrono::steady_clock::now() - foundAt;
    const bool done = wasDropped && waitForText(logFile, "[DJMGR] DJ `mallory' is done.", 30);
    sending = false;
    software.join();
    const std::string text = readFile(logFile);
    ASSERT_TRUE(found) << text;
    EXPECT_TRUE(wasDropped) << text;
    EXPECT_TRUE(done) << text;
    EXPECT_GE(droppedAfter, 29s) << "not dropped before autodumpsourcetime";
    const std::size_t end = text.find(dropped);
    EXPECT_EQ(text.find(isShort, text.find(isShort) + 1) < end, false) << "reported once\n" << text;
    EXPECT_EQ(text.find(onTime), std::string::npos) << text;
    EXPECT_EQ(text.find("Banning DJ mallory"), std::string::npos) << "dropped, not banned";
    ASSERT_EQ(kill(daemon.pid, SIGTERM), 0);
    EXPECT_EQ(testSupport::exitStatus(daemon.pid), 0);
}

// A framed DJ that has sent its show ahead and stays connected, silent:
// kicked, or pushed off by a DJ of higher priority logging in, its
// connection ends within a second, and the next DJ is on within seconds,
// with no more silence between them than the ICY port leaves. Its
// connection used to stay until autodumpsourcetime (30 s), with the next DJ
// refused or kept waiting and silence on air meanwhile.
class FramedDjCutOnAir : public DjCutOnAir
{
protected:
    // At 320 kbit/s the encoders run about 7 s ahead of icecast2, the least
    // they do. The DJ step's start is a debug line.
    FramedDjCutOnAir()
        : DjCutOnAir({{"frank", 880.0},
                      {"fiona", 1320.0},
                      {"felix", 990.0},
                      {"nina", 660.0},
                      {"ned", 1540.0},
                      {"boss", 1760.0, 9}},
                     320000, "djdebug=1\n")
    {
    }

    // The longest run of 50 ms stretches, from the first one in which a DJ
    // is heard to the last, in which no tone is clearly heard: silence on air.
    double longestSilenceAmongDjs(const std::vector<std::int16_t>& pcm) const
    {
        constexpr std::size_t stretch = samplerate / 20;
        const std::size_t stretches = pcm.size() / 2 / stretch;
        std::vector<bool> djHeard(stretches, false);
        std::vector<bool> anyHeard(stretches, false);
        for (std::size_t s = 0; s < stretches; ++s)
        {
            anyHeard[s] =
                testSupport::toneLevel(pcm, samplerate, 2, s * stretch, stretch, playlistTone) > 1000;
            for (const djAccount& dj : djs)
            {
                const bool heard =
                    testSupport::toneLevel(pcm, samplerate, 2, s * stretch, stretch, dj.tone) > 1000;
                djHeard[s] = djHeard[s] || heard;
                anyHeard[s] = anyHeard[s] || heard;
            }
        }
        std::size_t first = 0;
        while (first < stretches && !djHeard[first])
        {
            ++first;
        }
        std::size_t last = stretches;
        while (last > first && !djHeard[last - 1])
        {
            --last;
        }
        std::size_t longest = 0;
        std::size_t run = 0;
        for (std::size_t s = first; s < last; ++s)
        {
            run = anyHeard[s] ? 0 : run + 1;
            longest = std::max(longest, run);
        }
        return static_cast<double>(longest) / 20.0;
    }
};

TEST_F(FramedDjCutOnAir, AFramedDjToldToStopWhileItsShowPlaysLetsTheNextDjOnWithinSeconds)
{
    struct cut
    {
        const char* how;
        std::string path;   // empty: the next DJ's login is the cut
        std::string form;   // for the API; the framed DJ's name follows
        std::size_t framed; // the DJ on the framed port
        std::size_t next;   // the DJ who comes on next
        bool nextFramed;    // on the framed port too
    };
    const std::vector<cut> cuts = {
        {"the kick page", "/kickdj?duration=00:15:00", "", 0, 3, false},
        {"the API's kickdj", "/api", "op=kickdj&seq=2&duration=00:15:00&name=", 1, 4, true},
        {"a DJ of higher priority logging in", "", "", 2, 5, false},
    };
    const std::string stepStarts = "[DECODE] Decoding DJ stream. Type is [mp3]";
    ASSERT_NO_FATAL_FAILURE(startWithEveryDjEnabled());
    testSupport::icecastServer::recording listener(icecast, dir.file("heard.mp3"));
    ASSERT_TRUE(icecast.waitForStatus("\"listeners\":1", 30s, lastStatus)) << lastStatus;

    for (const cut& c : cuts)
    {
        SCOPED_TRACE(c.how);
        const djAccount& sentAhead = djs[c.framed];
        const djAccount& next = djs[c.next];
        const std::size_t stepsBefore = occurrences(readFile(logFile), stepStarts);
        djPeer framed(djport2);
        ASSERT_EQ(testSupport::kbarLogin(framed, sentAhead.name, sentAhead.name + "-pw"), "")
            << readFile(logFile);
        // Two minutes of show at once and a title after it; then nothing,
        // on an open connection. The title's line says the show is in.
        ASSERT_TRUE(testSupport::kbarAudio(framed, show(sentAhead.tone, 120), 0));
        ASSERT_TRUE(framed.send(testSupport::kbarTitleFrame(sentAhead.name, "Sent Ahead")));
        ASSERT_TRUE(
            waitForText(logFile, "[DJPROTOCOLKBAR] Relaying metadata for DJ `" + sentAhead.name + "'"));
        ASSERT_TRUE(testSupport::eventually(
            [&] { return occurrences(readFile(logFile), stepStarts) > stepsBefore; }, 30s))
            << "the show is on air\n"
            << readFile(logFile);

        if (!c.path.empty())
        {
            admin(c.path, c.form.empty() ? "" : c.form + sentAhead.name);
            // Its connection ends within a second; till then a DJ of the
            // same priority is still refused, as on the ICY port.
            ASSERT_TRUE(waitForText(logFile, "[DJMGR] DJ `" + sentAhead.name + "' is done.", 10))
                << "the kicked DJ is off within seconds\n"
                << readFile(logFile);
        }
        djPeer comes(c.nextFramed ? djport2 : djport + 1);
        const std::string login = next.name + "-pw";
        if (c.nextFramed)
        {
            ASSERT_EQ(testSupport::kbarLogin(comes, next.name, login, 10s), "")
                << "the next DJ is on air within seconds\n"
                << readFile(logFile);
            ASSERT_TRUE(testSupport::kbarAudio(comes, show(next.tone, 2), 0));
        }
        else
        {
            ASSERT_TRUE(comes.send(next.name + ":" + login + "\r\n"));
            ASSERT_EQ(comes.read(granted.size(), 10s), granted) << "the next DJ is on air within seconds\n"
                                                                << readFile(logFile);
            ASSERT_TRUE(comes.send("content-type:audio/mpeg\r\n\r\n" + show(next.tone, 2)));
        }
        EXPECT_TRUE(waitForText(logFile, "[DJMGR] DJ `" + sentAhead.name + "' is done."))
            << readFile(logFile);
        comes.close();
        // Its show plays out before the next round's DJ is let on.
        ASSERT_TRUE(waitForText(logFile, "[DJMGR] DJ `" + next.name + "' is done.")) << readFile(logFile);
    }

    std::vector<std::int16_t> pcm;
    const double lastTone = djs[cuts.back().next].tone;
    const auto heard = [&]
    {
        const std::string bytes = readFile(dir.file("heard.mp3"));
        const auto scan = testSupport::scanMp3(bytes);
        if (scan.frames.size() < 100)
        {
            return false;
        }
        pcm = testSupport::decodeMp3(bytes.substr(scan.skipped)).pcm;
        // The last DJ's show, and the playlist after it.
        const auto [from, to] = heardSpan(pcm, lastTone, {playlistTone});
        return from >= 0 && heardSpan(pcm, playlistTone, {lastTone}).second > to;
    };
    EXPECT_TRUE(testSupport::eventually(heard, 120s))
        << "the last DJ and the playlist after it reach icecast2";
    listener.stop();
    for (const cut& c : cuts)
    {
        EXPECT_GE(heardSpan(pcm, djs[c.next].tone, {playlistTone}).first, 0)
            << djs[c.next].name << " was heard";
    }
    // The ICY port leaves 0.4 to 2 s between a cut DJ and the next one.
    EXPECT_LT(longestSilenceAmongDjs(pcm), 4.0) << "silence on air between the DJs";
    ASSERT_EQ(kill(daemon.pid, SIGTERM), 0);
    EXPECT_EQ(testSupport::exitStatus(daemon.pid), 0);
}

} // namespace
