// What a listener of a real icecast2 reads as in-band titles, checked
// against the audio it hears: every title arrives with its characters, and
// it changes where the audio changes, at every switch between playlist
// tracks, to a DJ (liquidsoap, sending its titles in UTF-8 or Latin-1) and
// back, and to a relayed icecast2 mount (its titles in Latin-1 or, with a
// charset set, UTF-8) and back. The daemon's real cycle runs in this
// process.
#include "config/access/config.h"
#include "control/service/serviceCycle.h"
#include "runtime/sync/quitFlag.h"
#include "sources/dj/djManager.h"
#include "sources/relay/sourceRelay.h"

#include "tests/sources/audioFixtures.h"
#include "tests/support/freshConfig.h"
#include "tests/support/childProcess.h"
#include "tests/support/icecastServer.h"
#include "tests/support/icyListener.h"
#include "tests/support/localPorts.h"
#include "tests/support/liquidsoapDj.h"
#include "tests/support/logCapture.h"
#include "tests/support/mp3Decode.h"
#include "tests/support/mp3Frames.h"
#include "tests/support/pcmSignal.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{

using namespace std::chrono_literals;
using testSupport::readFile;
using testSupport::writeFile;

// One rate serves the fixture files, the station's endpoint and the analysis. audioChanges counts
// decoded samples at this rate without asking the decoder for it, so changing it in one place
// alone would shift every computed second.
constexpr int samplerate = 44100;
// The endpoint's bitrate in bytes per second: audio bytes to seconds.
constexpr double streamBytesPerSecond = 16000.0;
// A title may lag or lead its audio by this much (the title blocks come
// every quarter second; the rest is the daemon's estimate of the buffers).
constexpr double allowedSkewSeconds = 1.25;

// A sine and the title that belongs to it. Its position in the vector handed to audioChanges is
// its identity there, so the same vector, in the same order, must go to describe.
struct tone
{
    double frequency;
    // For a playlist tone this is also the name of its WAV file, so it must be usable as a file
    // name.
    std::string title;
};

// Where the heard audio changes from one tone to another: the second (of
// the listener's stream) at which the new tone becomes the stronger one.
// The first entry is where the first tone is heard (`from` is none).
struct audioChange
{
    // Counted from the first recorded byte, the same scale as a title's audioOffset divided by
    // streamBytesPerSecond, so the two can be compared directly.
    double second;
    // An index into the tones; the value tones.size() stands for none and must not be used to
    // index.
    std::size_t from;
    std::size_t to;
};

// Cuts the decoded audio into stretches of a tenth of a second, takes the loudest tone of each,
// and records an entry whenever the winner differs from the last one. In a crossfade the change
// therefore lies where the new tone overtakes the old, not where the fade begins.
std::vector<audioChange> audioChanges(const std::string& audio, const std::vector<tone>& tones)
{
    // The bytes the scan skipped are cut off before decoding but still count as listening time.
    // They come back as startSecond: 1600 skipped bytes move every change 0.1 s later.
    const auto scan = testSupport::scanMp3(audio);
    const auto decoded = testSupport::decodeMp3(audio.substr(scan.skipped));
    constexpr std::size_t stretch = samplerate / 10;
    const double startSecond = static_cast<double>(scan.skipped) / streamBytesPerSecond;
    std::vector<audioChange> changes;
    // Starting at none makes the first audible tone count as a change, which gives the list its
    // first entry.
    std::size_t current = tones.size();
    // The samples are interleaved stereo, so half the vector's size is the number of frames. A
    // stretch is 4410 frames, and a shorter remainder at the end is left out.
    for (std::size_t f = 0; f + stretch <= decoded.pcm.size() / 2; f += stretch)
    {
        std::size_t strongest = 0;
        double best = 0;
        for (std::size_t t = 0; t < tones.size(); ++t)
        {
            const double level =
                testSupport::toneLevel(decoded.pcm, samplerate, 2, f, stretch, tones[t].frequency);
            // On equal levels the earlier tone stays. If no tone has a level above zero, strongest
            // is still 0, but best is 0 too and the check below drops the stretch.
            if (level > best)
            {
                best = level;
                strongest = t;
            }
        }
        // Silence or a very faint stretch decides nothing. current is kept, so a gap followed by
        // the same tone adds no change.
        if (best < 100)
        {
            continue;
        }
        if (strongest != current)
        {
            // The time is the start of the stretch: with nothing skipped, f = 441000 gives 10.0 s.
            // It is exact to about a tenth of a second, well inside the allowed skew.
            changes.push_back({startSecond + static_cast<double>(f) / samplerate, current, strongest});
            current = strongest;
        }
    }
    return changes;
}

// The text for failed checks: titles first, then audio changes, both in seconds of the listener's
// stream so they can be matched by eye. With no changes the tones are not indexed, so both lists
// may be empty.
std::string describe(const testSupport::icyRecording& heard, const std::vector<audioChange>& changes,
                     const std::vector<tone>& tones)
{
    std::ostringstream out;
    for (const auto& t : heard.titles)
    {
        out << "title at " << static_cast<double>(t.audioOffset) / streamBytesPerSecond << " s: " << t.text
            << "\n";
    }
    for (const auto& c : changes)
    {
        out << "audio at " << c.second << " s: " << (c.from < tones.size() ? tones[c.from].title : "")
            << " -> " << tones[c.to].title << "\n";
    }
    return out.str();
}

// Every audio change has the title of the new audio within the skew, and
// every title that arrives away from an audio change is the title of the
// audio around it.
void expectTitlesInStep(const testSupport::icyRecording& heard, const std::vector<tone>& tones)
{
    const std::vector<audioChange> changes = audioChanges(heard.audio, tones);
    const std::string story = describe(heard, changes, tones);
    // The first entry is only the first tone being heard, so a real switch needs at least two. A
    // failure leaves this function, which also protects the changes.front() calls below from an
    // empty list.
    ASSERT_GT(changes.size(), 1u) << story;
    // Without this, a source that never came on air would leave its title unchecked and the test
    // could still pass.
    for (std::size_t t = 0; t < tones.size(); ++t)
    {
        EXPECT_TRUE(
            std::any_of(changes.begin(), changes.end(), [t](const audioChange& c) { return c.to == t; }))
            << "never heard " << tones[t].title << "\n"
            << story;
    }
    // Entry 0 has no tone before it: its from is no valid index and there is no earlier change to
    // measure against.
    for (std::size_t i = 1; i < changes.size(); ++i)
    {
        const audioChange& c = changes[i];
        // Before the change the old audio's title stands, once the previous
        // change's own skew is past: a track that resumes near its end may
        // play for less than the skew.
        const double beforeSecond =
            std::max(c.second - allowedSkewSeconds, changes[i - 1].second + allowedSkewSeconds);
        // The clamp keeps a negative second out of the unsigned conversion. For changes at 10 s
        // and 20 s, the second one is checked before at max(18.75, 11.25) = 18.75 s, byte 300000,
        // and after at 21.25 s, byte 340000.
        const auto before = static_cast<std::size_t>(std::max(0.0, beforeSecond) * streamBytesPerSecond);
        // After it the new audio's title stands, unless the next change is
        // so close that its title may already have come.
        const double afterSecond = c.second + allowedSkewSeconds;
        const auto after = static_cast<std::size_t>(afterSecond * streamBytesPerSecond);
        // True when the next change follows in less than twice the skew. For changes at 20 s and
        // 22 s, the next title may come from 20.75 s on, which is before 21.25 s, so the check
        // after the change is left out.
        const bool nextTooClose =
            i + 1 < changes.size() && changes[i + 1].second - allowedSkewSeconds < afterSecond;
        if (!nextTooClose)
        {
            // No title at all by this point reads as an empty one and fails against the expected
            // title.
            EXPECT_EQ(heard.titleAt(after).value_or(""), tones[c.to].title) << "at " << c.second << " s\n"
                                                                            << story;
        }
        // The first condition fails when the previous change is at most one skew back: for 19 s
        // and 20 s, beforeSecond is 20.25. If no title had arrived by that point there is nothing
        // to compare.
        if (beforeSecond < c.second && heard.titleAt(before))
        {
            EXPECT_EQ(*heard.titleAt(before), tones[c.from].title) << "at " << c.second << " s\n" << story;
        }
    }
    for (const testSupport::icyTitle& t : heard.titles)
    {
        const double second = static_cast<double>(t.audioOffset) / streamBytesPerSecond;
        // Before the first tone is heard, and for one skew after it, there is no settled audio to
        // hold a title against.
        if (second < changes.front().second + allowedSkewSeconds)
        {
            continue;
        }
        // Within the skew a title may belong to the tone on either side, so it is not judged here;
        // the loop above tests the titles that stand around the changes.
        const bool nearChange = std::any_of(changes.begin(), changes.end(),
                                            [second](const audioChange& c)
                                            { return std::fabs(c.second - second) <= allowedSkewSeconds; });
        std::size_t playing = changes.front().to;
        // The changes are in order of time, so the last one that is not later than the title names
        // the tone playing then.
        for (const audioChange& c : changes)
        {
            if (c.second <= second)
            {
                playing = c.to;
            }
        }
        if (!nearChange)
        {
            EXPECT_EQ(t.text, tones[playing].title) << "title at " << second << " s\n" << story;
        }
    }
}

// Runs the daemon's cycle against a local icecast2 and keeps everything a test starts, so that a
// test which fails halfway is still torn down. Derived fixtures add their sources to it.
class TitlesInStep : public ::testing::Test
{
protected:
    TitlesInStep()
        : icecast(
              []
              {
                  testSupport::icecastServer::settings s;
                  // At 16000 bytes per second, 4000 bytes are the quarter second between title
                  // blocks that the allowed skew counts on.
                  s.mounts.push_back({"/stream", "UTF-8", 4000});
                  return s;
              }())
    {
    }
    ~TitlesInStep() override
    {
        // The DJ's client stops while the daemon still runs, and the cycle goes before the
        // configuration it was started with is cleared. The config, the quit flag and the source
        // flags belong to the whole process and would otherwise reach the next test.
        dj.stop();
        cycle.reset();
        gConfig.clearAll();
        setQuitRequested(false);
        resetSourceFlags();
    }

    // A listener across a switch: waits until it has heard `title` and the
    // given seconds of audio after it.
    static bool hearsFor(testSupport::icyListener& listener, const std::string& title, int seconds)
    {
        // Zero means not heard yet. The predicate runs again and again on the growing recording
        // and fixes this once, at the length found when the title is first seen, so the seconds
        // count from that moment.
        std::size_t from = 0;
        return listener.waitFor(
            [&](const testSupport::icyRecording& r)
            {
                if (from == 0 && r.heardTitle(title))
                {
                    from = r.audio.size();
                }
                // Eight seconds, for example, are 128000 further bytes. The count is of audio
                // bytes received, not of time passed.
                return from != 0 && r.audio.size() > from + static_cast<std::size_t>(seconds) * 16000;
            },
            120s);
    }

    // The station on its playlist with a crossfade (2 s unless told), and a
    // listener that has heard `title` and the given seconds after it.
    testSupport::icyListener& startListening(const std::vector<tone>& playlist, const std::string& title,
                                             int seconds, int crossfade = 2)
    {
        // The listener connects only after the server's status shows a title, because its mount is
        // not there until the station is on air.
        startStation(playlist, crossfade);
        std::string last;
        if (!icecast.waitForStatus("\"title\":\"", 60s, last))
        {
            // Throws instead of using ASSERT, which can only be used in functions returning void;
            // this one returns a reference. gtest reports the exception as a failure of the test.
            throw std::runtime_error("the station never came on air: " + last);
        }
        // The fixture owns the listener, so the returned reference is good for the rest of the
        // test, but a second call would replace the object behind it.
        listening = std::make_unique<testSupport::icyListener>(icecast.port(), "/stream");
        if (!hearsFor(*listening, title, seconds))
        {
            throw std::runtime_error("the listener never heard " + title);
        }
        return *listening;
    }

    // Writes a 12 second WAV for each tone, the playlist and the configuration, then loads it and
    // starts the cycle. The server must already be running, as its port and source password go
    // into the configuration.
    void startStation(const std::vector<tone>& playlist, int crossfade)
    {
        std::string list;
        for (const tone& t : playlist)
        {
            // The WAV data is made without any title, so the file name is the only place the
            // daemon can take it from.
            const std::string path = dir.file(t.title + ".wav");
            writeFile(path, audioFixtures::wavFile(
                                audioFixtures::sine(samplerate, 2, samplerate * 12, t.frequency)));
            list += path + "\n";
        }
        writeFile(dir.file("playlist.lst"), list);
        djport = testSupport::freePortPair();
        // shuffle=0 keeps the tracks in the listed order. startDj builds each login from the
        // account name, so the two accounts must keep that pattern, and dawn needs the greater
        // priority to take over from night. A bitrate of 128000 bits gives the 16000 bytes per
        // second used throughout; the two must change together.
        writeFile(
            dir.file("station.conf"),
            "log=0\nscreenlog=0\nplaylistfile=" + dir.file("playlist.lst") + "\nshuffle=0\nxfade=" +
                std::to_string(crossfade) + "\nxfadethreshold=1\ndjport=" + std::to_string(djport) +
                "\ndjlogin_1=night\ndjpassword_1=night-pw\ndjpriority_1=1"
                "\ndjlogin_2=dawn\ndjpassword_2=dawn-pw\ndjpriority_2=2"
                "\noutprotocol_1=1\nendpointname_1=onair\nencoder_1=mp3\nbitrate_1=128000\nsamplerate_1=" +
                std::to_string(samplerate) + "\nchannels_1=2\nserverip_1=127.0.0.1\nserverport_1=" +
                std::to_string(icecast.port()) + "\npassword_1=" + icecast.sourcePassword() + "\n");
        if (!testSupport::loadFreshConfig(dir.file("station.conf")))
        {
            throw std::runtime_error("config not loaded");
        }
        // An earlier test in this process may have left these flags set, so they are reset before
        // the cycle is created.
        setQuitRequested(false);
        resetSourceFlags();
        cycle = std::make_unique<serviceCycle>();
        cycle->startUp();
    }

    // Liquidsoap as the DJ's client of an account: a tone titled artist -
    // title, the titles sent in the given encoding.
    void startDj(const tone& show, const std::string& artist, const std::string& title,
                 const std::string& encoding, const std::string& account = "night",
                 testSupport::childProcess* client = nullptr, bool sendTitles = true)
    {
        // The audio, script and log are named after the account, so two DJs can run side by side
        // without overwriting each other's files. The 120 seconds of tone outlast the part of the
        // show a test waits for.
        const std::string audio = dir.file(account + ".mp3");
        writeFile(audio, audioFixtures::encodeMp3(
                             audioFixtures::sine(samplerate, 2, samplerate * 120, show.frequency)));
        const std::string script = testSupport::icyDjScript(djport, account + ":" + account + "-pw", audio,
                                                            artist, title, encoding, sendTitles);
        writeFile(dir.file(account + ".liq"), script);
        testSupport::childProcess::options opts;
        // diagnostics reads the logs under these names. Without a client the fixture's own dj is
        // started, which the destructor stops; a client passed in is the caller's to stop.
        opts.outputFile = dir.file(account + ".log");
        (client != nullptr ? *client : dj).start({"liquidsoap", dir.file(account + ".liq")}, opts);
    }

    std::string diagnostics()
    {
        return "liquidsoap:\n" + readFile(dir.file("night.log")) + readFile(dir.file("dawn.log"));
    }

    // Members are destroyed in reverse order: the processes and the cycle go before the directory
    // holding their files, the listener before its server, and the log capture last, after all
    // that may still write to it.
    testSupport::logCapture log;
    testSupport::icecastServer icecast;
    std::unique_ptr<testSupport::icyListener> listening;
    testSupport::tempDir dir;
    int djport = 0;
    std::unique_ptr<serviceCycle> cycle;
    testSupport::childProcess dj;
};

// The client gets artist and title apart, while the listener is expected to read show.title, so
// that must be the two joined by " - ".
struct djCase
{
    const char* encoding;
    tone show;
    const char* artist;
    const char* title;
};

class TitlesOfADj : public TitlesInStep, public ::testing::WithParamInterface<djCase>
{
};

// Goes from playlist track to track, to the DJ and back within one recording, then checks all of
// it at once.
TEST_P(TitlesOfADj, FollowTheAudioAcrossTracksAndTheShow)
{
    const tone first{440.0, "Björk - Jóga"};
    const tone second{660.0, "東京 & <Nacht>"};
    const djCase& c = GetParam();
    // Waiting for the second track's title makes sure the playlist has moved on by itself before
    // the DJ comes in.
    testSupport::icyListener& listener = startListening({first, second}, second.title, 12);
    ASSERT_TRUE(theDJManager.require().enableDJ("night", false));
    startDj(c.show, c.artist, c.title, c.encoding);
    ASSERT_TRUE(hearsFor(listener, c.show.title, 8)) << diagnostics();
    dj.stop();
    ASSERT_TRUE(log.waitFor("[DJMGR] DJ `night' is done.", 60s));
    // Which playlist track comes back is not fixed, so any title but the show's will do. The list
    // cannot be empty here, as the show's title has been heard.
    ASSERT_TRUE(listener.waitFor(
        [&](const testSupport::icyRecording& r) { return r.titles.back().text != c.show.title; }, 120s));
    // That title is already in the recording, so this waits for 14 more seconds, longer than a
    // whole 12 second track.
    ASSERT_TRUE(hearsFor(listener, listener.heard().titles.back().text, 14));
    listener.stop();
    expectTitlesInStep(listener.heard(), {first, second, c.show});
}

TEST_F(TitlesInStep, FollowTheAudioFromOneDjToAnother)
{
    const tone playlist{440.0, "Björk - Jóga"};
    const tone night{660.0, "Кино - Ночь"};
    const tone dawn{880.0, "東京 - 夜明け"};
    testSupport::icyListener& listener = startListening({playlist}, playlist.title, 4);
    ASSERT_TRUE(theDJManager.require().enableDJ("night", false));
    ASSERT_TRUE(theDJManager.require().enableDJ("dawn", false));
    startDj(night, "Кино", "Ночь", "UTF-8");
    ASSERT_TRUE(hearsFor(listener, night.title, 8)) << diagnostics();
    // The greater priority takes over; the first DJ is turned away after.
    testSupport::childProcess second;
    startDj(dawn, "東京", "夜明け", "UTF-8", "dawn", &second);
    // The first client is still running here, so the change to dawn comes from its priority and
    // not from night leaving.
    ASSERT_TRUE(hearsFor(listener, dawn.title, 10)) << diagnostics();
    dj.stop();
    second.stop();
    // Only dawn's end is waited for, since dawn is the show on air and the playlist returns when
    // it is over.
    ASSERT_TRUE(log.waitFor("[DJMGR] DJ `dawn' is done.", 60s));
    ASSERT_TRUE(listener.waitFor(
        [&](const testSupport::icyRecording& r) { return r.titles.back().text == playlist.title; }, 120s));
    ASSERT_TRUE(hearsFor(listener, playlist.title, 14));
    listener.stop();
    expectTitlesInStep(listener.heard(), {playlist, night, dawn});
}

// Plays a show with titles, goes back to the playlist, and connects the same account again without
// titles. The audio alone must tell when the second show is on, because no title will.
TEST_F(TitlesInStep, ADjsNextShowDoesNotStartOnTheLastShowsTitle)
{
    const tone playlist{440.0, "Björk - Jóga"};
    const tone show{660.0, "Кино - Ночь"};
    testSupport::icyListener& listener = startListening({playlist}, playlist.title, 4);
    ASSERT_TRUE(theDJManager.require().enableDJ("night", false));
    startDj(show, "Кино", "Ночь", "UTF-8");
    ASSERT_TRUE(hearsFor(listener, show.title, 4)) << diagnostics();
    dj.stop();
    ASSERT_TRUE(log.waitFor("[DJMGR] DJ `night' is done.", 60s));
    ASSERT_TRUE(listener.waitFor(
        [&](const testSupport::icyRecording& r) { return r.titles.back().text == playlist.title; }, 120s));
    // The playlist's title is the last one at this point, so all entries from this index on
    // arrived after the first show. The show's title is allowed before it and an error after it.
    const std::size_t titlesBefore = listener.heard().titles.size();

    // The same account again, from software that sends no titles.
    startDj(show, "Кино", "Ночь", "UTF-8", "night", nullptr, false);
    const std::vector<tone> tones{playlist, show};
    std::size_t showHeardFrom = 0;
    ASSERT_TRUE(listener.waitFor(
        [&](const testSupport::icyRecording& r)
        {
            // Decoding the whole recording is costly, so it stops once the second show has been
            // found.
            if (showHeardFrom == 0)
            {
                const auto changes = audioChanges(r.audio, tones);
                // After the first show the list is playlist, show: two entries, the last one to
                // index 1. Asking for more than two keeps a recording whose audio has not yet
                // returned to the playlist from being taken for the second show.
                if (changes.size() > 2 && changes.back().to == 1)
                {
                    showHeardFrom = r.audio.size();
                }
            }
            // Eight more seconds of the show leave time for a stale title to turn up.
            return showHeardFrom != 0 && r.audio.size() > showHeardFrom + 8 * 16000;
        },
        120s))
        << diagnostics();
    listener.stop();
    const testSupport::icyRecording heard = listener.heard();
    for (std::size_t i = titlesBefore; i < heard.titles.size(); ++i)
    {
        EXPECT_NE(heard.titles[i].text, show.title)
            << describe(heard, audioChanges(heard.audio, tones), tones);
    }
}

// A DJ whose software moves on to its next track: the title it sends then
// is no crossfade's (the daemon fades only where its own source changes),
// and it must still come with the audio it belongs to, whatever the fade.
class TitlesWithinADjsShow : public TitlesInStep, public ::testing::WithParamInterface<int>
{
};

// The change under test happens inside one connection: the DJ's client goes from opener to closer
// by itself. The parameter is the station's crossfade in seconds.
TEST_P(TitlesWithinADjsShow, FollowTheDjsOwnTrackChange)
{
    const tone playlist{440.0, "Björk - Jóga"};
    const tone opener{660.0, "Кино - Ночь"};
    const tone closer{880.0, "Sigur Rós - Hoppípolla"};
    testSupport::icyListener& listener = startListening({playlist}, playlist.title, 4, GetParam());
    ASSERT_TRUE(theDJManager.require().enableDJ("night", false));
    const std::string first = dir.file("opener.mp3");
    const std::string second = dir.file("closer.mp3");
    // The opener is short so that it ends during the test; the closer is long enough to last until
    // the listener stops.
    writeFile(first, audioFixtures::encodeMp3(audioFixtures::sine(samplerate, 2, samplerate * 16, opener.frequency)));
    writeFile(second,
              audioFixtures::encodeMp3(audioFixtures::sine(samplerate, 2, samplerate * 120, closer.frequency)));
    // Splits at the first " - ": "Кино - Ночь" becomes artist Кино and title Ночь, with + 3
    // stepping over the separator. A title without it would be cut in the wrong place, so both
    // tones here must have one.
    const auto annotated = [](const std::string& title, const std::string& file)
    {
        const std::size_t dash = title.find(" - ");
        return "\"annotate:artist=\\\"" + title.substr(0, dash) + "\\\",title=\\\"" + title.substr(dash + 3) +
               "\\\":" + file + "\"";
    };
    // once lets the opener play a single time before the sequence moves on to the closer. mksafe
    // is there because the output wants a source that cannot fail, and the first setting lets
    // liquidsoap run as root, which it otherwise refuses.
    writeFile(dir.file("show.liq"),
              "settings.init.allow_root.set(true)\n"
              "s = sequence([once(single(" +
                  annotated(opener.title, first) + ")), single(" + annotated(closer.title, second) +
                  ")])\n"
                  "output.icecast(%mp3(bitrate=128, samplerate=44100, stereo=true), host=\"127.0.0.1\", port=" +
                  std::to_string(djport) +
                  ", password=\"night:night-pw\", mount=\"/\", protocol=\"icy\", icy_metadata=\"true\", "
                  "encoding=\"UTF-8\", mksafe(s))\n");
    testSupport::childProcess::options opts;
    // The name diagnostics looks for, as this client is not started through startDj.
    opts.outputFile = dir.file("night.log");
    dj.start({"liquidsoap", dir.file("show.liq")}, opts);
    ASSERT_TRUE(hearsFor(listener, closer.title, 8)) << diagnostics();
    listener.stop();
    const testSupport::icyRecording heard = listener.heard();
    const std::vector<tone> tones{playlist, opener, closer};
    const std::vector<audioChange> changes = audioChanges(heard.audio, tones);
    const std::string story = describe(heard, changes, tones);
    // Indexes 1 and 2 are the opener and closer in tones above. The switch from the playlist is
    // not looked at here.
    const auto change = std::find_if(changes.begin(), changes.end(),
                                     [](const audioChange& c) { return c.from == 1 && c.to == 2; });
    // Must stop the test: the iterator is dereferenced in the checks below.
    ASSERT_NE(change, changes.end()) << story;
    const auto offset = [](double second) { return static_cast<std::size_t>(second * streamBytesPerSecond); };
    // For a change heard at 30 s, the opener's title must stand at 28.75 s and the closer's at
    // 31.25 s.
    EXPECT_EQ(heard.titleAt(offset(change->second - allowedSkewSeconds)).value_or(""), opener.title) << story;
    EXPECT_EQ(heard.titleAt(offset(change->second + allowedSkewSeconds)).value_or(""), closer.title) << story;
}

INSTANTIATE_TEST_SUITE_P(Crossfades, TitlesWithinADjsShow, ::testing::Values(2, 5),
                         [](const auto& info) { return "Xfade" + std::to_string(info.param); });

// The shows use 880 Hz because the test's playlist already has 440 and 660, and the analysis can
// only tell sources apart by frequency.
const djCase djCases[] = {
    {"UTF-8", {880.0, "Кино - Пример песни"}, "Кино", "Пример песни"},
    // Latin-1 holds no Cyrillic: the DJ's software sends what it can.
    {"ISO-8859-1", {880.0, "Sigur Rós - Hoppípolla"}, "Sigur Rós", "Hoppípolla"},
};
// gtest allows no hyphens in test names, so the encoding cannot be used as it is. The names follow
// the order of djCases, and a third case would get a duplicate name, which gtest rejects.
INSTANTIATE_TEST_SUITE_P(Encodings, TitlesOfADj, ::testing::ValuesIn(djCases),
                         [](const auto& info) { return info.index == 0 ? "Utf8" : "Latin1"; });

struct relayCase
{
    const char* charset;
    tone upstream;
};

class TitlesOfARelay : public TitlesInStep, public ::testing::WithParamInterface<relayCase>
{
protected:
    // The base fixture, with the station's own server, is built first; this adds a second server
    // for the relay to pull from.
    TitlesOfARelay()
        : upstream(
              []
              {
                  testSupport::icecastServer::settings s;
                  s.mounts.push_back({"/up", GetParam().charset, 0});
                  return s;
              }())
    {
    }
    // Runs before the base destructor, so the feed stops while its server is still up, and both
    // are gone before the cycle is reset.
    ~TitlesOfARelay() override { feed.stop(); }

    testSupport::icecastServer upstream;
    testSupport::childProcess feed;
};

// The upstream is complete, with audio and title, before the station starts, so the relay finds
// both as soon as it is added.
TEST_P(TitlesOfARelay, FollowTheAudioInAndOut)
{
    const tone local{440.0, "Björk - Jóga"};
    const relayCase& c = GetParam();
    writeFile(dir.file("up.mp3"), audioFixtures::encodeMp3(audioFixtures::sine(samplerate, 2, samplerate * 30,
                                                                               c.upstream.frequency)));
    testSupport::childProcess::options quiet;
    quiet.outputFile = dir.file("ffmpeg.log");
    // -re sends at playing speed and -stream_loop -1 repeats the 30 second file without end, so
    // the mount behaves like a live station for as long as the test needs it.
    feed.start({"ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-stream_loop", "-1", "-i",
                dir.file("up.mp3"), "-c", "copy", "-content_type", "audio/mpeg", "-f", "mp3",
                "icecast://source:" + upstream.sourcePassword() +
                    "@127.0.0.1:" + std::to_string(upstream.port()) + "/up"},
               quiet);
    std::string last;
    // The mount appears in the status only once the feed is connected, and a title can be set only
    // on a mount that is there.
    ASSERT_TRUE(upstream.waitForStatus(
        "\"listenurl\":\"http://127.0.0.1:" + std::to_string(upstream.port()) + "/up\"", 60s, last))
        << last << readFile(dir.file("ffmpeg.log"));
    // The upstream's title, given to its icecast2 in UTF-8; its listeners get
    // it in the mount's charset.
    testSupport::childProcess setTitle({"curl", "-s", "-o", "/dev/null", "-u", "admin:admin-secret", "-G",
                                        "--data-urlencode", "mount=/up", "--data-urlencode", "mode=updinfo",
                                        "--data-urlencode", "charset=UTF-8", "--data-urlencode",
                                        "song=" + c.upstream.title, upstream.url("/admin/metadata")},
                                       {});
    // curl's own result is not looked at; the status check on the next line shows whether the
    // title was taken.
    setTitle.waitFor(30s);
    ASSERT_TRUE(upstream.waitForStatus(c.upstream.title, 30s, last)) << last;

    testSupport::icyListener& listener = startListening({local}, local.title, 4);
    const std::string url = upstream.url("/up");
    // Removal below must name the relay by the same arguments.
    theSourceRelay.require().addRelay(url, 1);
    ASSERT_TRUE(hearsFor(listener, c.upstream.title, 8)) << describe(listener.heard(), {}, {});
    theSourceRelay.require().removeRelay(url, 1);
    ASSERT_TRUE(listener.waitFor(
        [&](const testSupport::icyRecording& r) { return r.titles.back().text == local.title; }, 120s));
    ASSERT_TRUE(hearsFor(listener, local.title, 14));
    listener.stop();
    expectTitlesInStep(listener.heard(), {local, c.upstream});
}

// The first title has only characters that Latin-1 can hold; the second, with Cyrillic and
// Japanese, needs the UTF-8 charset. Both use 660 Hz, apart from the 440 of the local track.
const relayCase relayCases[] = {
    {"", {660.0, "Björk - Jóga & Sigur Rós"}},
    {"UTF-8", {660.0, "Кино - 東京 & Björk"}},
};
// The names rest on the order of relayCases, so a new case needs a name of its own here.
INSTANTIATE_TEST_SUITE_P(Charsets, TitlesOfARelay, ::testing::ValuesIn(relayCases),
                         [](const auto& info) { return info.index == 0 ? "Latin1" : "Utf8"; });

} // namespace
