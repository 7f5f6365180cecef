/*
 * Exercises decodedData as the meeting point between a producer, which hands over PCM blocks with
 * setDecodedData or gatherDecodedData, and readers, which take the bytes through
 * encoderDataAvailable, encoderDataPtr and encoderDataConsumed. A reader is registered under an
 * address and gets the audio in its own rate and channel count. waitDrained holds the producer
 * back until the readers are done, so the producer side alternates between handing over and
 * waiting. Some tests play the reader by hand with a plain int as its key, others let an
 * encoderConsumer drain the object. The time shift, quit flag, time multiplier and meter outputs
 * live outside the object, so tests put them back after changing them.
 */
#include "sources/pcm/decodedData.h"
#include "sources/pcm/resampler.h"
#include "sources/interfaces/sourceFlags.h"
#include "sources/pcm/vuLevelOutput.h"

#include "config/access/config.h"
#include "runtime/sync/quitFlag.h"
#include "runtime/threads/scaledTime.h"
#include "tests/sources/encoderConsumer.h"
#include "tests/sources/pcmTestSupport.h"
#include "tests/support/logCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
using sourcesTest::encoderConsumer;

// Keeps the levels and the playing time of a block at the same index in two vectors, so a test can
// match them up. The lock covers only the writing side; the tests detach the recorder from its
// output before they read the vectors.
class recordingVU : public vuLevelOutput
{
public:
    void setLevels(int left, int right, std::int64_t playNs) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        levels.emplace_back(left, right);
        playing.push_back(playNs);
    }
    std::vector<std::pair<int, int>> levels;
    // How long each block's audio plays, in nanoseconds.
    std::vector<std::int64_t> playing;

private:
    std::mutex m_lock;
};

// Turns the message of a thrown exception into a string that can be compared in one line. A call
// that succeeds gives "no exception", so a missing error fails the comparison with readable text.
// Only types derived from std::exception are caught; anything else goes on to the test framework.
template <class F> std::string failureText(F&& f)
{
    try
    {
        f();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "no exception";
}

class DecodedData : public ::testing::Test
{
protected:
    // Both values are process-wide and outlive the fixture. A shift left pending would drop or
    // insert audio in the next test, and a quit flag left set would end its waits early.
    ~DecodedData() override
    {
        timeShiftSeconds = 0.0;
        setQuitRequested(false);
    }
    decodedData data;
};

// With every endpoint down or none configured nobody reads the programme:
// it must still move at its own pace (scaled by the time multiplier), not
// as fast as the disk allows.
TEST_F(DecodedData, WithoutReadersTheProgrammeKeepsItsOwnPace)
{
    struct paceCase
    {
        std::int64_t multiplier;
        int sampleRate;
        int channels;
        // Length of the audio itself, before the multiplier: 4.8 s at a multiplier of 8 should
        // take 0.6 s on the clock.
        double programmeSeconds;
    };
    const paceCase cases[] = {
        {1, 44100, 2, 0.6},
        {1, 22050, 1, 0.6},
        {8, 48000, 2, 4.8}, // 0.6 s at eight times real time
    };
    for (const paceCase& c : cases)
    {
        SCOPED_TRACE(c.multiplier);
        // Set before the object is created and the first block goes in, so the whole run is timed
        // at one speed.
        timeMultiplier = c.multiplier;
        decodedData fresh;
        // Blocks of a tenth of a second, as the decoders hand them over.
        const auto frames = std::size_t(c.sampleRate / 10);
        const auto block = pcmTest::constant(100, c.channels, frames);
        const int blocks = int(c.programmeSeconds * 10);
        const auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < blocks; ++i)
        {
            // The length is given in bytes, hence two for each 16-bit sample. A tenth of a second
            // at 44.1 kHz stereo is 4410 frames, 8820 samples or 17640 bytes.
            fresh.setDecodedData(c.sampleRate, c.channels, block.data(), unsigned(block.size() * 2));
            fresh.waitDrained();
        }
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        const double playing = c.programmeSeconds / double(c.multiplier);
        // The margin of 0.12 s covers one block of 0.1 s plus 20 ms. With 0.6 s of playing time
        // the run must take at least 0.48 s, which a loop without pacing would miss by far.
        EXPECT_GE(elapsed, playing - 0.12) << "the last block's time may still be running";
        if (c.multiplier > 1)
        {
            // Only a loose upper bound, so a loaded machine doesn't fail the test: the 4.8 s
            // programme is due in about 0.6 s but may take anything below 4.8 s. At a multiplier
            // of 1 there is nothing to tell apart, so no upper bound is checked.
            EXPECT_LT(elapsed, c.programmeSeconds) << "the multiplier speeds the pace up";
        }
    }
    // The fixture's destructor doesn't restore the multiplier, so it has to be done here.
    timeMultiplier = 1;
}

TEST_F(DecodedData, AQuitOrAReaderEndsTheWaitOfAProgrammeNobodyReads)
{
    // The programme must be much longer than the limit checked below: an uninterrupted wait would
    // last about 30 s, while the other thread steps in after 50 ms.
    const auto block = pcmTest::constant(100, 2, 44100 * 30); // half a minute
    for (const bool byQuit : {true, false})
    {
        SCOPED_TRACE(byQuit ? "quit" : "reader");
        decodedData fresh;
        fresh.setDecodedData(44100, 2, block.data(), unsigned(block.size() * 2));
        int reader = 0;
        std::thread other(
            [&]
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (byQuit)
                {
                    setQuitRequested(true);
                }
                else
                {
                    fresh.registerEncoder(&reader, 44100, 2);
                }
            });
        const auto begin = std::chrono::steady_clock::now();
        fresh.waitDrained();
        other.join();
        // Twenty seconds lies well under the 30 s of audio and far over the 50 ms delay, so
        // passing means the wait was cut short and not that it ran out.
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20));
        if (!byQuit)
        {
            // Only the second round registers a reader; unregistering an unknown one throws.
            fresh.unregisterEncoder(&reader);
        }
        // Cleared inside the loop because the quit round comes first: with the flag still set, the
        // reader round would end its wait without the reader having any part in it.
        setQuitRequested(false);
    }
}

} // namespace

// Readers are known by address alone, so two ints are enough: a is registered and b is the
// stranger. The exact texts are compared, which means that rewording a message in decodedData has
// to be matched here.
TEST_F(DecodedData, RegistrationErrors)
{
    int a = 0;
    int b = 0;
    data.registerEncoder(&a, 44100, 2);
    EXPECT_EQ(failureText([&] { data.registerEncoder(nullptr, 44100, 2); }),
              "registerEncoder Attempt to register null encoder");
    // A second registration is refused even though it asks for another format. A reader that wants
    // to change format has to unregister first.
    EXPECT_EQ(failureText([&] { data.registerEncoder(&a, 22050, 1); }),
              "registerEncoder Encoder is already registered");
    EXPECT_EQ(failureText([&] { data.unregisterEncoder(nullptr); }),
              "unregisterEncoder Attempt to unregister null encoder");
    EXPECT_EQ(failureText([&] { data.unregisterEncoder(&b); }),
              "unregisterEncoder Encoder is not registered");
    EXPECT_EQ(failureText([&] { data.encoderDataAvailable(&b); }),
              "encoderDataAvailable could not find encoder");
    EXPECT_EQ(failureText([&] { data.encoderDataPtr(&b); }), "encoderDataPtr could not find encoder");
    // Even consuming zero bytes looks the reader up first, so an unknown one is an error and not a
    // silent no-op.
    EXPECT_EQ(failureText([&] { data.encoderDataConsumed(&b, 0); }),
              "encoderDataConsumed could not find encoder");
    EXPECT_THROW(data.registerEncoder(&b, 0, 2), std::runtime_error) << "a format the resampler refuses";
    data.unregisterEncoder(&a);
    // After unregistering, the address counts as unknown again, just like b above.
    EXPECT_THROW(data.encoderDataAvailable(&a), std::logic_error);
}

TEST_F(DecodedData, ConsumingInPiecesAdvancesThePointer)
{
    int encoder = 0;
    data.registerEncoder(&encoder, 44100, 2);
    EXPECT_EQ(data.encoderDataAvailable(&encoder), 0u);
    const auto block = pcmTest::sine(44100, {440.0, 880.0}, 10000.0, 300);
    // 300 stereo frames of 4 bytes each make the 1200 bytes, which the three pieces below use up
    // exactly: 400 + 500 + 300.
    data.setDecodedData(44100, 2, block.data(), 1200);
    EXPECT_FALSE(data.allDrained());
    const unsigned char* start = data.encoderDataPtr(&encoder);
    EXPECT_EQ(std::memcmp(start, block.data(), 1200), 0);
    for (unsigned piece : {400u, 500u, 300u})
    {
        // Pointer and count are read before consuming so that both can be checked against the same
        // step: the pointer moves forward by the piece while the count falls by it. In the second
        // round the count goes from 800 to 300.
        const unsigned char* before = data.encoderDataPtr(&encoder);
        const unsigned left = data.encoderDataAvailable(&encoder);
        data.encoderDataConsumed(&encoder, piece);
        EXPECT_EQ(data.encoderDataPtr(&encoder), before + piece);
        EXPECT_EQ(data.encoderDataAvailable(&encoder), left - piece);
    }
    EXPECT_TRUE(data.allDrained());
    data.setDecodedData(44100, 2, block.data(), 400);
    EXPECT_EQ(data.encoderDataPtr(&encoder), start) << "every block starts at the buffer's start";
    // The message gives the amount asked for and then the amount held. Asking for one byte more
    // than the 400 held is refused.
    EXPECT_EQ(failureText([&] { data.encoderDataConsumed(&encoder, 401); }),
              "encoderDataConsumed attempt to consume more data than exists [401 400]");
    data.unregisterEncoder(&encoder);
}

TEST_F(DecodedData, EachReaderGetsTheBlockInItsOwnFormat)
{
    int same = 0;
    int mono = 0;
    data.registerEncoder(&same, 44100, 2);
    data.registerEncoder(&mono, 22050, 1);
    const auto block = pcmTest::sine(44100, {440.0, 660.0}, 15000.0, 4410);
    data.setDecodedData(44100, 2, block.data(), unsigned(block.size() * 2));

    ASSERT_EQ(data.encoderDataAvailable(&same), block.size() * 2);
    EXPECT_EQ(pcmTest::fromBytes(data.encoderDataPtr(&same), block.size() * 2), block);

    // A separate resampler with the same formats gives the expected samples. This works because
    // both start fresh and see the same single block; had the reader already converted an earlier
    // block, the two could differ in carried-over state.
    resampler reference(44100, 2, 22050, 1);
    std::vector<std::int16_t> expected(block.size());
    // The output vector has as many samples as the input, which is ample, since half the rate and
    // half the channels need about a quarter. The returned byte count then trims it.
    const unsigned bytes = reference.process(block.data(), unsigned(block.size() * 2), expected.data(),
                                             unsigned(expected.size() * 2));
    expected.resize(bytes / 2);
    ASSERT_EQ(data.encoderDataAvailable(&mono), bytes);
    EXPECT_EQ(pcmTest::fromBytes(data.encoderDataPtr(&mono), bytes), expected);

    data.startCrossfade(); // crossfading is off: nothing changes
    // Both readers are emptied first, so the zero counts after the empty block can't be mistaken
    // for leftovers or hide them.
    data.encoderDataConsumed(&same, data.encoderDataAvailable(&same));
    data.encoderDataConsumed(&mono, data.encoderDataAvailable(&mono));
    data.setDecodedData(44100, 2, block.data(), 0);
    EXPECT_EQ(data.encoderDataAvailable(&same), 0u);
    EXPECT_EQ(data.encoderDataAvailable(&mono), 0u);
    data.unregisterEncoder(&same);
    data.unregisterEncoder(&mono);
}

// The push output and the stream output are set separately and differ for mono: the push output
// gets 0 for the absent right channel, the stream output gets -1.
TEST_F(DecodedData, WithoutReadersBlocksOnlyFeedTheMeters)
{
    recordingVU pusher;
    recordingVU streams;
    setVUPushOutput(&pusher);
    setVUStreamOutput(&streams);
    const auto stereo = pcmTest::constant(29492, 2, 100);
    data.setDecodedData(44100, 2, stereo.data(), 400);
    const auto mono = pcmTest::constant(-540, 1, 100);
    data.setDecodedData(22050, 1, mono.data(), 200);
    data.waitDrained();
    EXPECT_TRUE(data.allDrained());
    // Detaching one output must leave the other working, so the third block shows up in the stream
    // recorder only. Both recorders are local, so both outputs are cleared before they go out of
    // scope.
    setVUPushOutput(nullptr);
    data.setDecodedData(44100, 2, stereo.data(), 400);
    setVUStreamOutput(nullptr);
    EXPECT_EQ(pusher.levels, (std::vector<std::pair<int, int>>{{100, 100}, {0, 0}}));
    EXPECT_EQ(streams.levels, (std::vector<std::pair<int, int>>{{100, 100}, {0, -1}, {100, 100}}));
    // 100 frames each: at 44.1 kHz and at 22.05 kHz, however many channels.
    EXPECT_EQ(pusher.playing, (std::vector<std::int64_t>{2267573, 4535147}));
    // The times are cut to whole nanoseconds: 100 / 44100 s is 2267573.7 ns and becomes 2267573,
    // and 100 / 22050 s is 4535147.4 ns and becomes 4535147.
    EXPECT_EQ(streams.playing, (std::vector<std::int64_t>{2267573, 4535147, 2267573}));
}

TEST_F(DecodedData, TimeShiftDropsOrInsertsAudioInOneSecondChunks)
{
    struct shiftCase
    {
        double shift;
        std::vector<unsigned> blocks;        // bytes offered, one call each
        std::vector<unsigned> dropped;       // bytes dropped from the start of each
        unsigned silence;                    // zero bytes after the first block
        std::vector<unsigned> chunks;        // what the encoder receives
        std::vector<double> shiftAfterBlock; // the pending shift after each call
    };
    // Half a second is 88200 bytes, so the first case leaves 264600 bytes, sent as 176400 and
    // 88200. In the second case 176400 bytes are due, which takes two whole blocks before the
    // third gets through. In the third, 529200 bytes of silence follow the 4096 of the block, so
    // the last chunk of 4096 is silence too. A shift of 0.00001 s is under two bytes, less than a
    // frame: nothing changes, yet the shift is used up. The last case cuts 5000 to 3600 and takes
    // off the one second dropped.
    const shiftCase cases[] = {
        {0.5, {352800}, {88200}, 0, {176400, 88200}, {0.0}},
        {1.0, {88200, 88200, 88200}, {88200, 88200, 0}, 0, {88200}, {0.5, 0.0, 0.0}},
        {-3.0, {4096}, {0}, 529200, {176400, 176400, 176400, 4096}, {0.0}},
        {0.00001, {4000}, {0}, 0, {4000}, {0.0}},
        {-0.00001, {4000}, {0}, 0, {4000}, {0.0}},
        {5000.0, {176400}, {176400}, 0, {}, {3599.0}}, // bounded to an hour
    };
    for (const shiftCase& c : cases)
    {
        SCOPED_TRACE(c.shift);
        decodedData fresh;
        encoderConsumer encoder(fresh, 44100, 2);
        // Set after the consumer is registered and before the first block, since setDecodedData
        // applies whatever shift is pending when it is called.
        timeShiftSeconds = c.shift;
        std::vector<std::int16_t> expected;
        for (std::size_t i = 0; i < c.blocks.size(); ++i)
        {
            // Four bytes make a stereo frame, so this turns the byte count into frames.
            auto block = pcmTest::sine(44100, {500.0, 700.0}, 8000.0, c.blocks[i] / 4);
            block[0] = std::int16_t(i + 1); // tells the blocks apart
            fresh.setDecodedData(44100, 2, block.data(), c.blocks[i]);
            EXPECT_DOUBLE_EQ(timeShiftSeconds.load(), c.shiftAfterBlock[i]) << "after block " << i;
            // The dropped amount is in bytes and the iterator counts samples, hence the division
            // by two. A block dropped whole adds nothing, its marker sample included.
            expected.insert(expected.end(), block.begin() + c.dropped[i] / 2, block.end());
            if (i == 0)
            {
                expected.insert(expected.end(), c.silence / 2, 0);
            }
            fresh.waitDrained();
        }
        // The consumer is stopped before its results are read, so its record no longer changes
        // while it is compared.
        encoder.stop();
        EXPECT_EQ(encoder.blockSizes(), c.chunks);
        EXPECT_EQ(encoder.samples(), expected);
    }
}

// The amounts in the lines are the bytes still to be sent before each chunk: 352800 less the 88200
// dropped is 264600, and after one chunk of 176400 there are 88200 left.
TEST_F(DecodedData, TimeShiftWritesItsProgressLinesOnlyWithPlaylistDebug)
{
    const struct
    {
        const char* playlistdebug;
        std::vector<std::string> lines;
    } cases[] = {
        {"0", {}},
        {"1", {"D setDecodedData = 0 amt=264600", "D setDecodedData = 0 amt=88200"}},
    };
    for (const auto& c : cases)
    {
        gConfig.setOption({{"playlistdebug", c.playlistdebug}});
        testSupport::logCapture log;
        {
            encoderConsumer encoder(data, 44100, 2);
            timeShiftSeconds = 0.5;
            const auto block = pcmTest::constant(1, 2, 88200);
            data.setDecodedData(44100, 2, block.data(), 352800);
            data.waitDrained();
        }
        EXPECT_EQ(log.linesStartingWith("D setDecodedData"), c.lines) << "playlistdebug=" << c.playlistdebug;
    }
    // The option is global like the shift, but the fixture doesn't reset it.
    gConfig.setOption({{"playlistdebug", "0"}});
}

// Three seconds of silence and the block would take four chunks. The consumer asks to quit on the
// first one, so the remaining three are not sent and setDecodedData returns instead of waiting on.
TEST_F(DecodedData, QuitDuringAChunkedShiftStopsAfterTheCurrentChunk)
{
    encoderConsumer encoder(data, 44100, 2);
    encoder.onBlock = [] { setQuitRequested(true); };
    timeShiftSeconds = -3.0;
    const auto block = pcmTest::constant(7, 2, 1024);
    data.setDecodedData(44100, 2, block.data(), 4096);
    encoder.stop();
    EXPECT_EQ(encoder.blockSizes(), (std::vector<unsigned>{176400}));
    // The shift is already cleared although most of its silence was never delivered, so it won't
    // be applied again to a later block.
    EXPECT_EQ(timeShiftSeconds.load(), 0.0);
}

// A request is refused as long as an earlier one is pending, so two requests never add up. Exactly
// 3600 s either way is the limit: -3600 is stored and 3600.5 is not. NaN and infinity are refused
// as well, and a refusal leaves the pending value as it was.
TEST(TimeShiftRequest, OnlyWhileNoneIsPendingAndWithinAnHour)
{
    struct requestCase
    {
        double pending;
        double requested;
        bool stored;
    };
    const requestCase cases[] = {
        {0.0, 10.0, true}, {0.0, -3600.0, true},   {0.0, 3600.5, false}, {0.0, -1e300, false},
        {0.0, NAN, false}, {0.0, INFINITY, false}, {2.0, 10.0, false},
    };
    for (const requestCase& c : cases)
    {
        timeShiftSeconds = c.pending;
        EXPECT_EQ(requestTimeShift(c.requested), c.stored) << c.pending << " then " << c.requested;
        EXPECT_EQ(timeShiftSeconds.load(), c.stored ? c.requested : c.pending);
    }
    timeShiftSeconds = 0.0;
}

// Three readers share one producer, one of them slowed down and one with its own format. If
// waitDrained returned before the slow reader was done, the next block would replace data it had
// not read yet.
TEST_F(DecodedData, DecodingKeepsThePaceOfTheSlowestEncoder)
{
    encoderConsumer fast(data, 44100, 2, 3);
    encoderConsumer slow(data, 44100, 2, 1, std::chrono::microseconds(1500));
    encoderConsumer converted(data, 22050, 1);
    std::vector<std::int16_t> offered;
    constexpr int blocks = 40;
    for (int i = 0; i < blocks; ++i)
    {
        // Each block is numbered in every sample, so a replaced or repeated
        // block shows.
        const auto block = pcmTest::constant(std::int16_t(100 * (i + 1)), 2, 1152);
        data.setDecodedData(44100, 2, block.data(), unsigned(block.size() * 2));
        offered.insert(offered.end(), block.begin(), block.end());
        data.waitDrained();
    }
    fast.stop();
    slow.stop();
    converted.stop();
    EXPECT_EQ(fast.samples(), offered);
    EXPECT_EQ(slow.samples(), offered);
    // Forty entries of 4608 bytes, 1152 frames of 4 bytes, show that the slow reader met the
    // blocks one by one and not merged.
    EXPECT_EQ(slow.blockSizes(), std::vector<unsigned>(blocks, 4608));
    // Half the rate and one channel instead of two leave a quarter of the samples: 92160 offered
    // become about 23040. The tolerance of 4 allows for what the conversion holds back or rounds
    // off at the ends.
    EXPECT_NEAR(double(converted.samples().size()), double(offered.size()) / 4, 4.0);
}

// The crossfader always keeps back the latest second of audio, so output lags behind input.
// startCrossfade makes that held second the outgoing side of a mix with the first second of
// whatever comes next.
TEST_F(DecodedData, CrossfadeMixesTheHeldTailIntoTheNextTrack)
{
    data.setCrossfadeEnabled(true); // xfade 1 s by default
    int encoder = 0;
    data.registerEncoder(&encoder, 44100, 2);
    std::vector<std::int16_t> received;
    // Plays both sides on one thread: it offers at most 4096 samples, copies what comes out and
    // consumes it before offering more. Nothing may come out at all while the line is still
    // filling, and then the piece is empty.
    auto feed = [&](std::int16_t value, std::size_t frames)
    {
        const auto block = pcmTest::constant(value, 2, frames);
        for (std::size_t at = 0; at < block.size(); at += 4096)
        {
            const std::size_t n = std::min<std::size_t>(4096, block.size() - at);
            data.setDecodedData(44100, 2, block.data() + at, unsigned(n * 2));
            const unsigned got = data.encoderDataAvailable(&encoder);
            const auto piece = pcmTest::fromBytes(data.encoderDataPtr(&encoder), got);
            received.insert(received.end(), piece.begin(), piece.end());
            data.encoderDataConsumed(&encoder, got);
        }
    };
    feed(8000, 66150); // 1.5 s: the line holds the last second
    ASSERT_EQ(received.size(), 44100u);
    data.startCrossfade();
    feed(-8000, 66150);
    // Counted in samples, 132300 go in. The first 88200 are mixed with the held second and come
    // out, and the remaining 44100 go into the line, which is half full at the end.
    ASSERT_EQ(received.size(), 44100u + 88200u)
        << "the fade takes one second of the new track, then it refills";
    for (std::size_t i : {0u, 1u, 22050u, 44100u, 66150u, 88199u})
    {
        // The weight of the old track falls linearly over the 88200 samples. At sample 0 the
        // result is 8000, at 44100 the weights are equal and it is 0, and at 88199 it is almost
        // -8000.
        const double w = (88200.0 - double(i)) / 88200.0;
        EXPECT_NEAR(received[44100 + i], 8000 * w - 8000 * (1 - w), 1.0) << "sample " << i << " of the fade";
    }
    for (std::size_t i = 1; i < 88200; ++i)
    {
        // Neighbouring samples may be equal, since the fade falls by only about 0.18 per sample
        // before it becomes a whole number.
        ASSERT_LE(received[44100 + i], received[44100 + i - 1]) << "the fade falls steadily at " << i;
    }
    data.unregisterEncoder(&encoder);
}

TEST_F(DecodedData, UpsampledBlockLargerThanTheCrossfadeAreaLosesNothing)
{
    data.setCrossfadeEnabled(true);
    int encoder = 0;
    data.registerEncoder(&encoder, 48000, 2);
    // 12.5 s at 8 kHz mono becomes 2.4 MB at 48 kHz stereo, more than the
    // 1 MB crossfade area; one second stays in the crossfader's line.
    const auto block = pcmTest::sine(8000, {200.0}, 10000.0, 100000);
    data.setDecodedData(8000, 1, block.data(), 200000);
    // Each mono frame becomes six stereo frames of 4 bytes, 2400000 bytes in total, less 192000
    // for the second held back: 2208000. The tolerance of 64 bytes is 16 frames.
    const double expected = 100000.0 * 6 * 4 - 48000 * 4;
    EXPECT_NEAR(double(data.encoderDataAvailable(&encoder)), expected, 64.0);
    const auto out = pcmTest::fromBytes(data.encoderDataPtr(&encoder), data.encoderDataAvailable(&encoder));
    const auto left = pcmTest::channel(out, 2, 0, 100);
    EXPECT_NEAR(pcmTest::zeroCrossingFrequency(left, 48000), 200.0, 0.1)
        << "no piece was dropped or repeated";
    data.encoderDataConsumed(&encoder, data.encoderDataAvailable(&encoder));
    data.unregisterEncoder(&encoder);
}

// A block whose converted audio outgrows what a reader holds is reported,
// and what the reader kept is the audio in order up to the last piece that
// fitted, with and without crossfading.
TEST_F(DecodedData, ABlockLargerThanTheReaderReportsTheOverrun)
{
    // Both rounds use the same object, so the second also shows that it still works after an
    // overrun has thrown.
    for (const bool crossfade : {false, true})
    {
        SCOPED_TRACE(crossfade ? "crossfading" : "not crossfading");
        data.setCrossfadeEnabled(crossfade);
        int encoder = 0;
        data.registerEncoder(&encoder, 192000, 2);
        // 40 s at 8 kHz mono: 15.4 MB at 192 kHz stereo.
        const auto block = pcmTest::sine(8000, {100.0}, 10000.0, 320000);
        EXPECT_EQ(failureText([&] { data.setDecodedData(8000, 1, block.data(), 640000); }),
                  "_setDecodedData data overrun");
        const unsigned kept = data.encoderDataAvailable(&encoder);
        EXPECT_LE(kept, encoderReader::capacity);
        // The conversion is stored piece by piece and stops at the first piece that doesn't fit,
        // so the unused room must be smaller than one crossfade area.
        EXPECT_GT(kept, encoderReader::capacity - decodedData::crossfadeAreaBytes);
        const auto out = pcmTest::fromBytes(data.encoderDataPtr(&encoder), kept);
        const auto left = pcmTest::channel(out, 2, 0, 2000);
        EXPECT_NEAR(pcmTest::zeroCrossingFrequency(left, 192000), 100.0, 0.1);
        data.encoderDataConsumed(&encoder, kept);
        data.unregisterEncoder(&encoder);
    }
}

// Nobody consumes the 400 bytes, so only the other thread can end the wait. Unregistering leaves
// no reader behind and everything counts as drained; quitting ends the wait with the bytes still
// unread, so allDrained stays false.
TEST_F(DecodedData, WaitDrainedEndsWhenTheEncoderLeavesOrTheProcessQuits)
{
    struct endCase
    {
        const char* what;
        bool unregister;
        bool drainedAfter;
    };
    for (const endCase c : {endCase{"unregistering", true, true}, endCase{"quitting", false, false}})
    {
        SCOPED_TRACE(c.what);
        int encoder = 0;
        data.registerEncoder(&encoder, 44100, 2);
        const auto block = pcmTest::constant(1, 2, 100);
        data.setDecodedData(44100, 2, block.data(), 400);
        std::thread other(
            [&]
            {
                // Gives the main thread time to enter waitDrained, so the event normally arrives
                // during the wait and not before it.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (c.unregister)
                {
                    data.unregisterEncoder(&encoder);
                }
                else
                {
                    setQuitRequested(true);
                }
            });
        data.waitDrained();
        other.join();
        EXPECT_EQ(data.allDrained(), c.drainedAfter);
        if (!c.unregister)
        {
            // In the other round the thread has already unregistered the reader, and doing it
            // twice throws.
            data.unregisterEncoder(&encoder);
        }
        setQuitRequested(false);
    }
}

TEST_F(DecodedData, AnEncoderWaitingForDataWakesOnABlockOrAQuit)
{
    // The time-out is far longer than the test may take: a wait that ends
    // in time was woken, not timed out.
    constexpr int longWait = 60000;
    struct wakeCase
    {
        const char* what;
        bool quit;
        bool dataAfter;
    };
    for (const wakeCase c : {wakeCase{"a block", false, true}, wakeCase{"quitting", true, false}})
    {
        SCOPED_TRACE(c.what);
        int encoder = 0;
        data.registerEncoder(&encoder, 44100, 2);
        std::thread other(
            [&]
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (c.quit)
                {
                    setQuitRequested(true);
                }
                else
                {
                    const auto block = pcmTest::constant(1, 2, 100);
                    data.setDecodedData(44100, 2, block.data(), 400);
                }
            });
        const auto start = std::chrono::steady_clock::now();
        // The return value says whether there is data to read, not merely that the wait ended: a
        // block gives true, a quit gives false although it wakes the reader too.
        EXPECT_EQ(data.waitEncoderData(&encoder, longWait), c.dataAfter);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(longWait / 2));
        other.join();
        data.unregisterEncoder(&encoder);
        setQuitRequested(false);
    }
}

TEST_F(DecodedData, WaitingForDataTimesOutOrRefusesAnUnknownEncoder)
{
    int encoder = 0;
    data.registerEncoder(&encoder, 44100, 2);
    // A time-out is an ordinary false, while an unregistered address is an error as in the other
    // calls.
    EXPECT_FALSE(data.waitEncoderData(&encoder, 5));
    int stranger = 0;
    EXPECT_EQ(failureText([&] { data.waitEncoderData(&stranger, 5); }),
              "waitEncoderData could not find encoder");
    data.unregisterEncoder(&encoder);
}

namespace
{
// What an encoder receives when a programme of blocks is handed over block
// by block and when it is gathered, for the same events between the blocks.
struct gatherRun
{
    std::vector<std::int16_t> samples;
    std::vector<unsigned> batches;
    std::size_t meterReadings = 0;
};

// One programme and reader to run both ways. Zero means "never" for the block numbers, so an event
// can't be placed before the very first block.
struct gatherCase
{
    const char* name;
    int readerRate;
    int readerChannels;
    bool crossfade;
    std::size_t crossfadeAtBlock; // startCrossfade before this block; 0: never
    std::size_t shiftAtBlock;     // a time shift pending before this block; 0: none
    double shift;
};

// Runs the same 120 blocks and events through a fresh object, either gathered or singly, so the
// two results differ only by the way of handing over. Every tenth block is 22.05 kHz mono and the
// lengths vary between 1000 and 1222 frames, which makes format changes fall inside a gathered
// second.
gatherRun playBlocks(const gatherCase& c, bool gather)
{
    decodedData data;
    data.setCrossfadeEnabled(c.crossfade);
    recordingVU meter;
    setVUStreamOutput(&meter);
    gatherRun run;
    {
        sourcesTest::encoderConsumer encoder(data, c.readerRate, c.readerChannels, 3);
        for (std::size_t i = 0; i < 120; ++i)
        {
            // Decoders hand over blocks of differing formats and sizes.
            const bool mono = i % 10 == 9;
            const int rate = mono ? 22050 : 44100;
            const int channels = mono ? 1 : 2;
            const std::vector<double> tones =
                mono ? std::vector<double>{440.0 + double(i)} : std::vector<double>{440.0 + double(i), 660.0};
            auto block = pcmTest::sine(rate, tones, 9000.0, 1000 + 37 * (i % 7));
            // Marks the block by number, so a swapped or missing block changes the samples.
            block[0] = std::int16_t(i + 1);
            if (c.crossfadeAtBlock != 0 && i == c.crossfadeAtBlock)
            {
                data.startCrossfade();
            }
            if (c.shiftAtBlock != 0 && i == c.shiftAtBlock)
            {
                timeShiftSeconds = c.shift;
            }
            const auto bytes = unsigned(block.size() * 2);
            if (gather)
            {
                data.gatherDecodedData(rate, channels, block.data(), bytes);
            }
            else
            {
                data.setDecodedData(rate, channels, block.data(), bytes);
            }
            // Called after every block in both modes. When gathering it has nothing to wait for
            // until a batch has gone out, and then it keeps the next batch from arriving too soon.
            data.waitDrained();
        }
        // The last blocks rarely fill a whole second, so without this call the end of the
        // programme would stay in the gathering buffer.
        data.handOverGathered();
        data.waitDrained();
        encoder.stop();
        run.samples = encoder.samples();
        run.batches = encoder.blockSizes();
    }
    // The meter is a local object and its output is global, so it is detached before the count is
    // read and before the function returns.
    setVUStreamOutput(nullptr);
    timeShiftSeconds = 0.0;
    run.meterReadings = meter.levels.size();
    return run;
}
} // namespace

// Gathering changes only how often the encoders and the decoder meet: every
// block is converted, faded, shifted and metered as it would have been.
TEST_F(DecodedData, GatheredBlocksReachTheEncodersAsTheyWouldOneByOne)
{
    // Block 30 starts about 0.83 s into the programme and block 50 at about 1.38 s, so the events
    // fall between whole seconds and have to take effect inside a batch.
    const gatherCase cases[] = {
        {"same format", 44100, 2, false, 0, 0, 0.0},
        {"resampled to mono", 22050, 1, false, 0, 0, 0.0},
        {"upsampled", 48000, 2, false, 0, 0, 0.0},
        {"crossfade mid-batch", 44100, 2, true, 50, 0, 0.0},
        {"positive shift mid-batch", 44100, 2, false, 0, 30, 0.05},
        {"negative shift mid-batch", 32000, 2, false, 0, 30, -1.5},
    };
    for (const gatherCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const gatherRun single = playBlocks(c, false);
        const gatherRun gathered = playBlocks(c, true);
        ASSERT_EQ(gathered.samples.size(), single.samples.size());
        // Compared as a plain truth value so that a mismatch doesn't print two very long vectors.
        EXPECT_TRUE(gathered.samples == single.samples);
        EXPECT_EQ(gathered.meterReadings, single.meterReadings) << "every block is metered";
        // One by one there are well over a hundred blocks, while the gathered programme of a
        // little over three seconds needs only a handful.
        EXPECT_LT(gathered.batches.size(), single.batches.size() / 10);
        // One second in the reader's format plus 2000 frames for the block that completes it; at
        // 44.1 kHz stereo that is 2 * 2 * 46100 = 184400 bytes.
        const unsigned oneSecondAndABlock = unsigned(2 * c.readerChannels * (c.readerRate + 2000));
        for (const unsigned batch : gathered.batches)
        {
            EXPECT_LE(batch, oneSecondAndABlock);
        }
    }
}

// Ten blocks of 17640 bytes are exactly the 176400 of one second, so nine must stay hidden from
// the reader and the tenth must release them without a call to handOverGathered.
TEST_F(DecodedData, GatheredBlocksWaitForASecondOrAHandOver)
{
    int encoder = 0;
    data.registerEncoder(&encoder, 44100, 2);
    const auto block = pcmTest::constant(123, 2, 4410); // 0.1 s
    for (int i = 0; i < 9; ++i)
    {
        data.gatherDecodedData(44100, 2, block.data(), 17640);
        EXPECT_EQ(data.encoderDataAvailable(&encoder), 0u) << "after block " << i;
        data.waitDrained(); // returns: nothing was handed over
    }
    data.handOverGathered();
    EXPECT_EQ(data.encoderDataAvailable(&encoder), 9u * 17640u);
    data.encoderDataConsumed(&encoder, 9u * 17640u);
    for (int i = 0; i < 10; ++i)
    {
        data.gatherDecodedData(44100, 2, block.data(), 17640);
    }
    EXPECT_EQ(data.encoderDataAvailable(&encoder), 10u * 17640u) << "a second gathered goes at once";
    const auto out = pcmTest::fromBytes(data.encoderDataPtr(&encoder), 10u * 17640u);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::int16_t s) { return s == 123; }));
    data.encoderDataConsumed(&encoder, 10u * 17640u);
    // An empty hand-over is allowed and must not present the batch just consumed a second time.
    data.handOverGathered();
    EXPECT_EQ(data.encoderDataAvailable(&encoder), 0u) << "nothing was left to hand over";
    data.unregisterEncoder(&encoder);
}
