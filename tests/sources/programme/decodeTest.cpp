/*
 * Drives the file step, diskDecode(), with fake decoders whose behaviour is written in the text of
 * their files, such as blocks=3 or fail=info. A test queues paths, runs the step and then compares
 * the block count, the records sent on, the captured log lines and the samples that reached the
 * encoder. A hook called for each block lets a test change the source kind or raise a flag in the
 * middle of a track. The encoder is stopped before its samples are read.
 */
#include "sources/programme/decode.h"

#include "runtime/threads/Tthread.h"
#include "runtime/sync/quitFlag.h"
#include "sources/pcm/decodedData.h"
#include "sources/pcm/dspChains.h"
#include "sources/pcm/dsp_gain.h"
#include "sources/interfaces/sourceFlags.h"
#include "tests/sources/configScope.h"
#include "tests/sources/decoderThreadFixture.h"
#include "tests/sources/encoderConsumer.h"
#include "tests/support/logCapture.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace sourcesTest;

// One encoder drains the PCM; the decoders are fakes driven by their files.
class DecoderThread : public decoderThreadFixture
{
protected:
    DecoderThread()
    {
        // The block count and the hook live outside the fixture, so each test starts by clearing
        // what an earlier one left.
        fakeDecoderLog::blocks() = 0;
        fakeDecoderLog::onBlock() = nullptr;
        encoder.emplace(data, 44100, 2);
    }
    ~DecoderThread() override
    {
        // The encoder goes while the decoder and the fixture's data still exist; by member order
        // alone the decoder would be destroyed first.
        encoder.reset();
        // Hooks may capture the fixture, so none may outlive it.
        fakeDecoderLog::onBlock() = nullptr;
    }

    // A fake-decoder file with these settings; answers its path.
    std::string file(const std::string& name, const std::string& settings) { return write(name, settings); }

    std::vector<std::string> texts()
    {
        std::vector<std::string> out;
        for (const auto& r : sources.sentRecords())
        {
            out.push_back(r.text);
        }
        return out;
    }

    std::optional<encoderConsumer> encoder;
    decode decoder{std::make_unique<fakeFactory>()};
};

} // namespace

TEST_F(DecoderThread, PlaysFilesInOrderAndHandsOnTheirMetadata)
{
    const std::string a = file("a.fake", "blocks=3 value=111");
    const std::string b = file("b.FAKE", "blocks=2 value=222");
    playlist.add(a);
    playlist.add(b);
    testSupport::logCapture log;
    EXPECT_TRUE(decoder.diskDecode());
    EXPECT_FALSE(decoder.hasFileDecoder()) << "the track ended with its last block";
    EXPECT_TRUE(decoder.diskDecode());
    encoder->stop();

    EXPECT_EQ(fakeDecoderLog::blocks(), 5);
    EXPECT_EQ(fakeDecoderLog::live(), 0);
    // Sizes are in bytes: a block is 2304 samples of 2 bytes, so 4608. The three blocks of the
    // first track arrive as one piece and the two of the second as another.
    const auto sizes = encoder->blockSizes();
    EXPECT_EQ(sizes, (std::vector<unsigned>{3 * 4608, 2 * 4608})) << "each track's blocks go together";
    const auto samples = encoder->samples();
    ASSERT_EQ(samples.size(), 5u * 2304);
    // Index 1 is read because index 0 of a block holds the block's number. 4 * 2304 + 1 lies in
    // the fifth block, the second one of b.
    EXPECT_EQ(samples[1], 111);
    EXPECT_EQ(samples[4 * 2304 + 1], 222);

    const auto sent = sources.sentRecords();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].text, a);
    EXPECT_EQ(sent[0].extension, "<extension><soon>after " + a + "</soon></extension>");
    EXPECT_EQ(sent[0].kind, sourceDescriptor::file);
    EXPECT_EQ(sent[1].text, b);
    EXPECT_EQ(stall.values(), (std::vector<bool>{false, false}));
    EXPECT_TRUE(sources.refreshes().empty()) << "nothing was resumed";
    const auto next = log.linesStartingWith("I [DECODE] Next file is ");
    EXPECT_EQ(next,
              (std::vector<std::string>{"I [DECODE] Next file is " + a, "I [DECODE] Next file is " + b}));
}

TEST_F(DecoderThread, CrossfadesOnlyBetweenLongEnoughTracks)
{
    struct fadeCase
    {
        bool enabled;
        std::vector<double> lengths;
        std::vector<bool> crossfades;
    };
    // A crossfade needs both neighbours to be long enough: 10 is, 9 is not. In the first case the
    // 9 loses the fade into itself and the one into the 30 after it; the last 30 follows another
    // 30 and fades again. The first track of a case has nothing to fade from.
    const fadeCase cases[] = {
        {true, {30, 30, 9, 30, 30}, {false, true, false, false, true}},
        {true, {10, 10, 0}, {false, true, false}},
        {false, {30, 30}, {false, false}},
    };
    for (const fadeCase& c : cases)
    {
        // A new object for each case, so that the last track of the case before does not count as
        // the predecessor of this one's first.
        decode fresh(std::make_unique<fakeFactory>());
        data.setCrossfadeEnabled(c.enabled);
        // The records pile up over the cases, so each case looks only at those after this mark.
        const std::size_t before = sources.sentRecords().size();
        for (std::size_t i = 0; i < c.lengths.size(); ++i)
        {
            playlist.add(file("t" + std::to_string(i) + ".fake", "length=" + std::to_string(c.lengths[i])));
            fresh.diskDecode();
        }
        const auto sent = sources.sentRecords();
        ASSERT_EQ(sent.size(), before + c.lengths.size());
        for (std::size_t i = 0; i < c.lengths.size(); ++i)
        {
            EXPECT_EQ(sent[before + i].crossfade, c.crossfades[i]) << "track " << i;
        }
    }
}

TEST_F(DecoderThread, BadFilesAreSkippedWithTheirReasons)
{
    const std::string missing = dir.file("missing.fake");
    // What a file on a dead network mount looks like to open(): without a
    // writer it would hold the decoder thread for ever.
    const std::string fifo = dir.file("stalled.fake");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string noExtension = file("noextension", "blocks=1");
    const std::string unknown = file("song.xyz", "blocks=1");
    const std::string badHeader = file("bad.fake", "fail=info");
    // The same header failure with owns=1, which the good file uses too: the descriptor count must
    // come out even with and without it.
    const std::string badOwned = file("badowned.fake", "owns=1 fail=info");
    const std::string good = file("good.fake", "blocks=2 owns=1");
    for (const auto& p : {missing, fifo, noExtension, unknown, badHeader, badOwned, good})
    {
        playlist.add(p);
    }
    // Counted once all the files are written and the encoder is attached, so that a difference
    // afterwards comes from the step alone.
    const std::size_t descriptors = openDescriptors();
    testSupport::logCapture log;
    // One call passes over all six bad entries and plays the seventh.
    decoder.diskDecode();
    EXPECT_EQ(fakeDecoderLog::live(), 0);
    EXPECT_EQ(openDescriptors(), descriptors) << "every skipped file was closed once";
    EXPECT_EQ(fakeDecoderLog::blocks(), 2);
    EXPECT_EQ(texts(), std::vector<std::string>{good});
    EXPECT_EQ(log.linesStartingWith("E "),
              (std::vector<std::string>{
                  "E [DECODE] Error opening " + missing + ", skipped: No such file or directory",
                  "E [DECODE] Error opening " + fifo + ", skipped: is not a regular file",
                  "E [DECODE] Error. No decoder for " + noExtension + ", skipped",
                  "E [DECODE] Error. No decoder for " + unknown + ", skipped",
                  "E [DECODE] bad header in " + badHeader, "E [DECODE] bad header in " + badOwned}));
    EXPECT_FALSE(quitRequested());
}

TEST_F(DecoderThread, HundredConsecutiveFailuresEndTheProcess)
{
    struct failureCase
    {
        int failures;
        bool quits;
    };
    // The limit is tried from both sides: after 99 failures the good file still plays, at the
    // 100th the step gives up before reaching it.
    for (const failureCase c : {failureCase{99, false}, failureCase{100, true}})
    {
        decode fresh(std::make_unique<fakeFactory>());
        for (int i = 0; i < c.failures; ++i)
        {
            playlist.add(dir.file("missing" + std::to_string(i) + ".fake"));
        }
        const std::string good = file("good" + std::to_string(c.failures) + ".fake", "blocks=1");
        playlist.add(good);
        testSupport::logCapture log;
        fresh.diskDecode();
        const auto errors = log.linesStartingWith("E ");
        EXPECT_EQ(quitRequested(), c.quits);
        EXPECT_EQ(fresh.endedOnFailure(), c.quits) << "the daemon's exit status tells it";
        if (c.quits)
        {
            // One line for each of the 100 files and the closing one.
            ASSERT_EQ(errors.size(), 101u);
            EXPECT_EQ(errors.back(), "E [DECODE] Too many consecutive file errors, bailing out.");
            EXPECT_FALSE(fresh.hasFileDecoder());
        }
        else
        {
            EXPECT_EQ(errors.size(), 99u);
            EXPECT_EQ(texts().back(), good);
        }
        // The quit flag outlives the decoder object; left set, it would carry over into the next
        // case and the next test.
        setQuitRequested(false);
        // An empty path is the playlist's answer when it has nothing left. After 100 failures the
        // good file is still queued and is taken out here.
        while (!playlist.nextEntry()->path().empty())
        {
            // What the failed run left in the playlist is not for the next.
        }
    }
}

TEST_F(DecoderThread, NextTrackFlagEndsTheFile)
{
    playlist.add(file("long.fake", "blocks=50"));
    playlist.add(file("after.fake", "blocks=1"));
    fakeDecoderLog::onBlock() = [](const std::string&, int block)
    {
        // Blocks count from 0, so the flag goes up during the third one and the step ends there,
        // with 3 of 50 decoded. The second file has only a block 0 and never meets this condition,
        // which makes the total 4.
        if (block == 2)
        {
            nextTrackFlag = 1;
        }
    };
    decoder.diskDecode();
    EXPECT_EQ(fakeDecoderLog::blocks(), 3);
    EXPECT_EQ(nextTrackFlag.load(), 0) << "the step clears the flag it acted on";
    EXPECT_FALSE(decoder.hasFileDecoder());
    decoder.diskDecode();
    EXPECT_EQ(fakeDecoderLog::blocks(), 4);
}

TEST_F(DecoderThread, AnotherSourceKeepsTheTrackOpenAndItResumesWithACrossfade)
{
    const std::string song = file("song.fake", "blocks=6");
    playlist.add(song);
    fakeDecoderLog::onBlock() = [this](const std::string&, int block)
    {
        if (block == 1)
        {
            // The source changes during the second block. That block is still finished, and the
            // step then returns with the decoder kept open at block 2.
            sources.kind = sourceDescriptor::dj;
        }
    };
    EXPECT_TRUE(decoder.diskDecode());
    EXPECT_TRUE(decoder.hasFileDecoder());
    EXPECT_EQ(decoder.currentFileName().toStdString(), song);
    EXPECT_EQ(fakeDecoderLog::blocks(), 2);
    EXPECT_FALSE(decoder.diskDecode()) << "the file step does nothing while the DJ plays";

    sources.kind = sourceDescriptor::file;
    EXPECT_TRUE(decoder.diskDecode());
    EXPECT_EQ(fakeDecoderLog::blocks(), 6) << "the track played on where it stopped";
    EXPECT_FALSE(decoder.hasFileDecoder());
    EXPECT_EQ(playlist.requests.load(), 1) << "no new file was asked for";
    const auto refreshes = sources.refreshes();
    ASSERT_EQ(refreshes.size(), 1u);
    EXPECT_EQ(refreshes[0].kind, sourceDescriptor::file);
    EXPECT_TRUE(refreshes[0].crossfade);
    EXPECT_FALSE(refreshes[0].force);
    // One entry from the step that opened the track and one from the step that resumed it; the
    // call that returned false added none.
    EXPECT_EQ(stall.values(), (std::vector<bool>{false, false}));
    encoder->stop();
    const auto samples = encoder->samples();
    for (std::size_t block = 0; block < 6; ++block)
    {
        // The first sample of each block is its number: none repeated or lost.
        ASSERT_EQ(samples.at(block * 2304), std::int16_t(block));
    }
}

TEST_F(DecoderThread, NoSourceEndsTheTrack)
{
    playlist.add(file("song.fake", "blocks=6"));
    fakeDecoderLog::onBlock() = [this](const std::string&, int block)
    {
        if (block == 0)
        {
            // Unlike a change to the DJ, a change to no source closes the track: no decoder stays
            // alive, and five of the six blocks are never decoded.
            sources.kind = sourceDescriptor::none;
        }
    };
    EXPECT_TRUE(decoder.diskDecode());
    EXPECT_FALSE(decoder.hasFileDecoder());
    EXPECT_EQ(fakeDecoderLog::blocks(), 1);
    EXPECT_EQ(fakeDecoderLog::live(), 0);
}

TEST_F(DecoderThread, DecodeErrorEndsOnlyThatTrack)
{
    playlist.add(file("broken.fake", "blocks=5 fail=decode:2"));
    playlist.add(file("fine.fake", "blocks=1"));
    testSupport::logCapture log;
    decoder.diskDecode();
    EXPECT_FALSE(decoder.hasFileDecoder());
    decoder.diskDecode();
    // Blocks 0 and 1 of the broken file and the single block of the fine one; the block that
    // failed is not counted.
    EXPECT_EQ(fakeDecoderLog::blocks(), 3);
    EXPECT_EQ(log.linesStartingWith("E "), std::vector<std::string>{"E [DECODE] decode failed at block 2"});
    EXPECT_FALSE(quitRequested());
}

TEST_F(DecoderThread, FileReplayGainAppliesToTheTrack)
{
    configScope options("applyreplaygain=1\n");
    playlist.add(file("tagged.fake", "blocks=1 gain=-7.5 value=20000"));
    playlist.add(file("plain.fake", "blocks=1 value=20000"));
    decoder.diskDecode();
    EXPECT_TRUE(chains.gainStage(dspChains::fileChain)->isActive());
    // The file says -7.5 and the stage works with -1.5, which is 6 dB more. The end-to-end test
    // sets enhancereplaygain=0 and gets its tag's value unchanged.
    EXPECT_DOUBLE_EQ(chains.gainStage(dspChains::fileChain)->gain(), -1.5);
    decoder.diskDecode();
    // An untagged track must switch the stage off, or it would play with the gain of the track
    // before it.
    EXPECT_FALSE(chains.gainStage(dspChains::fileChain)->isActive());
    encoder->stop();
    const auto samples = encoder->samples();
    // -1.5 dB is a factor of about 0.8414, so 20000 becomes 16827.9, cut to 16827.
    EXPECT_EQ(samples.at(1), 16827);
    EXPECT_EQ(samples.at(2304 + 1), 20000);
    EXPECT_TRUE(sources.sentRecords().at(0).hasGain);
}

TEST_F(DecoderThread, EmptyPlaylistWarnsAndWaitsForAFile)
{
    const std::string late = file("late.fake", "blocks=1");
    // The step does not return while the playlist stays empty, so the file has to come from a
    // second thread.
    std::thread feeder(
        [&]
        {
            // Arrives after two empty answers.
            while (playlist.requests.load() < 2)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            playlist.add(late);
        });
    testSupport::logCapture log;
    decoder.diskDecode();
    // Joined before the checks: a failing ASSERT leaves the test, and destroying a thread that is
    // still joinable ends the process.
    feeder.join();
    EXPECT_EQ(texts(), std::vector<std::string>{late});
    const auto warnings = log.linesStartingWith("W ");
    ASSERT_EQ(warnings.size(), 1u) << "once, however many times the playlist is asked";
    // rfind with position 0 matches only at the start of the line; the rest of the message is not
    // compared here.
    EXPECT_EQ(warnings[0].rfind("W [DECODE] Playlist is empty (no audio to send: ", 0), 0u) << warnings[0];
    EXPECT_NE(warnings[0].find("playlistfile"), std::string::npos) << "names the setting to look at";
}

TEST_F(DecoderThread, AnEmptyPlaylistGivesWayToALiveSourceThatGoesOnAir)
{
    for (const int live : {sourceDescriptor::dj, sourceDescriptor::capture, sourceDescriptor::relay})
    {
        sources.kind = sourceDescriptor::file;
        // Read before the step starts. The counter runs on over the rounds, so only a change from
        // this value shows that this round's step has found the playlist empty.
        const int askedBefore = playlist.requests.load();
        std::thread onAir(
            [&]
            {
                while (playlist.requests.load() == askedBefore)
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                sources.kind = live;
            });
        // Run aside so that a step that never returns can be noticed. The 60 seconds are a limit,
        // not a delay: wait_for returns as soon as the step does.
        std::future<bool> step = std::async(std::launch::async, [&] { return decoder.diskDecode(); });
        const bool gaveWay = step.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        if (!gaveWay)
        {
            // Ends the wait for a file, so that the test can report.
            setQuitRequested(true);
        }
        // Both threads are finished before the ASSERT, which may leave the test at once.
        onAir.join();
        step.get();
        ASSERT_TRUE(gaveWay) << "the file step went on waiting for a file while source kind " << live
                             << " was on air";
        EXPECT_FALSE(decoder.hasFileDecoder());
    }
    // Once the playlist is current again, a file that came meanwhile plays.
    sources.kind = sourceDescriptor::file;
    const std::string late = file("late.fake", "blocks=1");
    playlist.add(late);
    decoder.diskDecode();
    EXPECT_EQ(texts(), std::vector<std::string>{late});
}

TEST_F(DecoderThread, ThreadRunsUntilQuitAndReportsARunDryPlaylist)
{
    playlist.add(file("only.fake", "blocks=2"));
    testSupport::logCapture log;
    // The thread has a decoder of its own, built from this factory; the fixture's decoder stays
    // idle in this test.
    Tthread<decode> thread(std::make_unique<fakeFactory>());
    thread.start();
    // The first request is answered with the only file, the second finds the playlist empty.
    // Quitting earlier could cut the track short or miss the warning.
    while (playlist.requests.load() < 2)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    setQuitRequested(true);
    thread.join();
    EXPECT_EQ(playlist.headStartWaits.load(), 1);
    const auto lines = log.lines();
    // Keeps the order of the decoder's own lines. The warning is reduced to its fixed beginning,
    // and the lines naming the next file are left out.
    std::vector<std::string> decodeLines;
    for (const auto& l : lines)
    {
        if (l.find("[DECODE] Playlist is empty (") != std::string::npos)
        {
            decodeLines.push_back("W [DECODE] Playlist is empty");
        }
        else if (l.find("[DECODE]") != std::string::npos && l.find("Next file") == std::string::npos)
        {
            decodeLines.push_back(l);
        }
    }
    EXPECT_EQ(decodeLines, (std::vector<std::string>{
                               "I [DECODE] Giving replay gain calculator a head start",
                               "I [DECODE] Begin decoding", "W [DECODE] Playlist is empty",
                               "E [DECODE] Playlist has run dry", "I [DECODE] Exiting decoder thread"}));
    EXPECT_FALSE(thread.endedOnFailure()) << "a stop that was asked for is no failure";
    EXPECT_EQ(fakeDecoderLog::blocks(), 2);
}
