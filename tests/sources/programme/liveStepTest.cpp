/*
 * Drives runLiveStep and decode::captureDecode against a fake source manager and compares what
 * reaches the encoder, the log and the counters with what is expected. A step stays on air while
 * sources.kind names its kind, so a step that has started playing is ended by setting that field
 * to sourceDescriptor::file, from inside the step or from the test thread. The scripted cases run
 * on the test thread, because their own decodeBlock takes the source off air. The capture and
 * paced cases run the step on a second thread and measure the encoder's samples against the steady
 * clock.
 */
#include "sources/programme/liveStep.h"

#include "config/access/config.h"

#include "sources/capture/captureStep.h"
#include "sources/programme/decode.h"
#include "sources/interfaces/liveBuffers.h"
#include "sources/pcm/pcmCallbacks.h"
#include "tests/sources/decoderThreadFixture.h"
#include "tests/sources/encoderConsumer.h"
#include "tests/support/logCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace sourcesTest;

// A live decoder whose blocks and drain are counted; it can fail at a block.
class countingDecoder : public fakeDecoder
{
public:
    struct plan
    {
        // Compared with the number of blocks decoded before the current one, so 0 fails the first
        // block. The default -1 never matches, since the count starts at 0.
        int failAtBlock = -1;
        int heldBlocks = 0; // what finalising still gives out
    };
    // The decoder is made inside runLiveStep, out of the test's reach, so its plan is left here
    // beforehand and copied when the decoder is constructed.
    static plan& next()
    {
        static plan p;
        return p;
    }
    // Static, so the count can still be read after runLiveStep has destroyed the decoder. It also
    // carries over between cases and has to be reset before each one.
    static std::atomic<int>& decoded()
    {
        static std::atomic<int> n{0};
        return n;
    }
    static std::atomic<int>& finalised()
    {
        static std::atomic<int> n{0};
        return n;
    }

    void relayDecode() override
    {
        // The count goes up before the comparison takes effect, so the failing block is counted
        // too. With failAtBlock 1 the first call compares 0, the second compares 1 and throws, and
        // the count is left at 2.
        if (decoded()++ == m_plan.failAtBlock)
        {
            throw std::runtime_error("stream broke");
        }
    }
    bool relayFinalize() override
    {
        // Counts the last call as well, the one that answers false: with heldBlocks 2 the answers
        // are true, true, false, which makes 3.
        ++finalised();
        return m_plan.heldBlocks-- > 0;
    }

private:
    plan m_plan = next();
};

// Knows the one type "known" and answers null for others. The request is counted before the type
// is looked at, so a refused type can be told from a factory that was never asked.
class countingFactory : public decoderFactory
{
public:
    std::unique_ptr<abstractDecoder> make(const uniString::utf8& type) const override
    {
        ++made;
        return type == "known" ? std::make_unique<countingDecoder>() : nullptr;
    }
    mutable int made = 0;
};

// A relay-kind step whose preparation answers a set type; it ends the
// source after a set number of blocks and records what the shape asked of it.
class scriptedStep : public liveStep
{
public:
    scriptedStep(fakeSourceManager& sources, std::string type, int blocksWhileCurrent)
        : m_sources(sources), m_type(std::move(type)), m_blocks(blocksWhileCurrent)
    {
    }
    int kind() const override { return sourceDescriptor::relay; }
    uniString::utf8 prepare() override
    {
        ++prepared;
        return m_type;
    }
    uniString::utf8 noDecoderText(const uniString::utf8& type) const override
    {
        return "No test decoder for type " + type;
    }
    void announce() override { ++announced; }
    void decodeBlock(abstractDecoder& decoder) override
    {
        // When this throws, the countdown below is skipped and the source stays current, so in the
        // failing case it is the exception that has to end the step.
        decoder.relayDecode();
        // With 3 blocks the counter goes 2, 1, 0 and the third block takes the source off air. A
        // count of 1 or less ends it at the first block.
        if (--m_blocks <= 0)
        {
            m_sources.kind = sourceDescriptor::file;
        }
    }
    pcmCallback_t pcmCallback() const override { return &relayPcmCallback; }
    bool finalizeBlock(abstractDecoder& decoder) override { return decoder.relayFinalize(); }
    bool cutOff() override { return cut; }
    void close() noexcept override { ++closed; }

    bool cut = false;
    int prepared = 0;
    int announced = 0;
    int closed = 0;

private:
    // Held by reference, so the source manager has to outlive the step.
    fakeSourceManager& m_sources;
    std::string m_type;
    int m_blocks;
};

class LiveStep : public decoderThreadFixture
{
protected:
    // The counters are process-wide, so whatever an earlier test left in them is cleared before
    // the first case.
    LiveStep()
    {
        countingDecoder::decoded() = 0;
        countingDecoder::finalised() = 0;
        countingDecoder::next() = {};
        fakeDecoderLog::live() = 0;
    }
};

} // namespace

TEST_F(LiveStep, RunsTheSharedShapeForEachSituation)
{
    struct stepCase
    {
        const char* name;
        const char* type;
        int current;       // the source on air when the step starts
        int blocks;        // blocks before the step's source goes off air
        int failAtBlock;
        int heldBlocks;
        bool played;
        int decoded;
        int finalised;     // finaliser calls
        int announced;
        const char* error; // the error line, or ""
        bool cut = false;  // the source was told to stop
    };
    // In the draining case 3 blocks are decoded, and 2 held blocks need 3 finaliser calls, the
    // last one answering false. With capture on air the decoder is still made and drained, 1 held
    // block giving 2 calls, but nothing is decoded or announced. A failure at index 1 leaves 2
    // blocks counted and no drain, yet the step still reports that it played.
    const stepCase cases[] = {
        {"nothing to decode", "", sourceDescriptor::relay, 3, -1, 0, false, 0, 0, 0, ""},
        {"no decoder for the type", "text/html", sourceDescriptor::relay, 3, -1, 0, false, 0, 0, 0,
         "E [DECODE] No test decoder for type text/html"},
        {"plays while current, then drains", "known", sourceDescriptor::relay, 3, -1, 2, true, 3, 3, 1, ""},
        {"active but a source ahead of it plays", "known", sourceDescriptor::capture, 3, -1, 1, false, 0, 2, 0,
         ""},
        {"decoder fails mid-stream", "known", sourceDescriptor::relay, 5, 1, 0, true, 2, 0, 1,
         "E [DECODE] stream broke"},
        {"cut off: what the decoder holds is dropped", "known", sourceDescriptor::relay, 3, -1, 2, true, 3, 0, 1,
         "", true},
    };
    for (const stepCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        countingDecoder::decoded() = 0;
        countingDecoder::finalised() = 0;
        // Has to be set before runLiveStep, because the decoder copies the plan when it is made.
        countingDecoder::next() = {c.failAtBlock, c.heldBlocks};
        // Set anew each round, since a case that played to its end left the kind at file.
        sources.kind = c.current;
        std::optional<testSupport::logCapture> log;
        log.emplace();
        encoderConsumer encoder(data, 44100, 2);
        countingFactory factory;
        scriptedStep step(sources, c.type, c.blocks);
        step.cut = c.cut;
        std::unique_ptr<abstractDecoder> slot;

        EXPECT_EQ(runLiveStep(step, factory, slot), c.played);
        EXPECT_EQ(slot, nullptr) << "the live decoder lives only during the call";
        EXPECT_EQ(fakeDecoderLog::live(), 0);
        EXPECT_EQ(step.prepared, 1);
        EXPECT_EQ(step.closed, 1) << "the closing action runs in every case";
        EXPECT_EQ(step.announced, c.announced);
        EXPECT_EQ(countingDecoder::decoded(), c.decoded);
        EXPECT_EQ(countingDecoder::finalised(), c.finalised);
        // An empty type must not reach the factory at all. Any other type asks it exactly once,
        // even if the answer is null.
        EXPECT_EQ(factory.made, std::string(c.type).empty() ? 0 : 1);
        const auto errors = log->linesStartingWith("E ");
        if (std::string(c.error).empty())
        {
            // The streamed part is evaluated only when the expectation fails, so front() is not
            // called on an empty vector.
            EXPECT_TRUE(errors.empty()) << errors.front();
        }
        else
        {
            // Compares the whole list, so a second error line fails the case as well.
            EXPECT_EQ(errors, std::vector<std::string>{c.error});
        }
    }
    // Timed content went on once for each stream that played.
    EXPECT_EQ(stall.values(), (std::vector<bool>{true, true, true}));
}

namespace
{
// The capture step reads the process-wide capture ring.
class CaptureStep : public decoderThreadFixture
{
protected:
    // The constructor body runs after the members are built, so the global gets the address of a
    // finished ring.
    CaptureStep() { captureLiveBuffer.set(&ring); }
    // The destructor body runs before the members are destroyed, so the global is cleared while
    // the ring still exists.
    ~CaptureStep() override { captureLiveBuffer.set(nullptr); }
    circularBuffer ring{0x100000};
};
} // namespace

TEST_F(CaptureStep, PutsTheCapturedPcmOnAirTitledLive)
{
    // 4410 stereo frames, a tenth of a second at 44100 Hz, which makes 8820 samples.
    std::vector<std::int16_t> pcm(2 * 4410);
    for (std::size_t i = 0; i < pcm.size(); ++i)
    {
        // A ramp in steps of 7 that wraps around the 16-bit range. No value recurs within these
        // 8820 samples, so a lost, repeated or swapped sample shows in the comparison.
        pcm[i] = static_cast<std::int16_t>(i * 7 - 20000);
    }
    ring.write(pcm.data(), static_cast<std::uint32_t>(pcm.size() * 2));
    encoderConsumer encoder(data, 44100, 2);
    sources.kind = sourceDescriptor::capture;
    decode decoder;
    bool played = false;
    // captureDecode keeps its thread for as long as capture is current, so it gets one of its own.
    // The flag it sets is read only after the join.
    std::thread step([&] { played = decoder.captureDecode(); });
    // Bounds the wait, so a step that delivers too little fails the size check below instead of
    // hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (encoder.samples().size() < pcm.size() && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Has to come before the join, since leaving the air is what lets the step return.
    sources.kind = sourceDescriptor::file;
    step.join();

    EXPECT_TRUE(played);
    const std::vector<std::int16_t> heard = encoder.samples();
    // An ASSERT, because the iterator ranges below would run past the end of a shorter vector.
    ASSERT_GE(heard.size(), pcm.size());
    EXPECT_EQ(std::vector<std::int16_t>(heard.begin(), heard.begin() + static_cast<std::ptrdiff_t>(pcm.size())), pcm)
        << "the card's PCM reaches the encoder unchanged";
    // On a slow machine the card's silence may already have been covered.
    EXPECT_TRUE(std::all_of(heard.begin() + static_cast<std::ptrdiff_t>(pcm.size()), heard.end(),
                            [](std::int16_t s) { return s == 0; }));
    const auto sent = sources.sentRecords();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text, "Live");
    EXPECT_EQ(sent[0].kind, sourceDescriptor::capture);
    EXPECT_TRUE(sent[0].crossfade);
    EXPECT_EQ(stall.values(), std::vector<bool>{true});

    // The kind is still file here, so the call returns false at once and adds no second title
    // record.
    EXPECT_FALSE(decoder.captureDecode()) << "nothing happens while capture is not current";
    EXPECT_EQ(sources.sentRecords().size(), 1u);
}

TEST_F(CaptureStep, SilenceAtTheWallClocksPaceStandsInWhileTheCardDeliversNothing)
{
    // Values run from 1000 to 20999, so no sample of the tone can be taken for silence. The shift
    // makes the second piece differ from the first.
    const auto tone = [](std::size_t frames, int shift)
    {
        std::vector<std::int16_t> pcm(2 * frames);
        for (std::size_t i = 0; i < pcm.size(); ++i)
        {
            pcm[i] = static_cast<std::int16_t>(((i * 13 + shift) % 20000) + 1000);
        }
        return pcm;
    };
    const std::vector<std::int16_t> before = tone(11025, 0);
    const std::vector<std::int16_t> after = tone(4410, 7);
    ring.write(before.data(), static_cast<std::uint32_t>(before.size() * 2));
    encoderConsumer encoder(data, 44100, 2);
    sources.kind = sourceDescriptor::capture;
    decode decoder;
    const auto started = std::chrono::steady_clock::now();
    std::thread step([&] { decoder.captureDecode(); });
    // Worked out in samples: 88200 * 3 / 2 = 132300, which is 66150 stereo frames.
    const std::size_t silenceWanted = 2 * 44100 * 3 / 2; // a second and a half
    const auto waitForSamples = [&](std::size_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (encoder.samples().size() < count && std::chrono::steady_clock::now() < deadline)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    // 22050 samples of tone plus 132300 of silence, so the card resumes only after 154350 samples
    // have come out.
    waitForSamples(before.size() + silenceWanted);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::vector<std::int16_t> heard = encoder.samples();
    const double handedBeforeResume = static_cast<double>(heard.size()) / (2 * 44100);
    ring.write(after.data(), static_cast<std::uint32_t>(after.size() * 2));
    // The card delivers again: its audio follows the silence handed so far.
    const auto tail = [&](const std::vector<std::int16_t>& all)
    {
        // The size test comes first, so the iterator is not moved to before the start of a short
        // vector. The piece must be the very end: silence added behind it would no longer match.
        return all.size() >= after.size() && std::equal(after.begin(), after.end(), all.end() - after.size());
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The assignment keeps the very snapshot that matched, so the checks after the join are not
    // disturbed by samples handed out later.
    while (!tail(heard = encoder.samples()) && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    sources.kind = sourceDescriptor::file;
    step.join();

    ASSERT_GE(heard.size(), before.size() + silenceWanted + after.size()) << "the endpoints kept getting audio";
    EXPECT_TRUE(std::equal(before.begin(), before.end(), heard.begin()));
    EXPECT_TRUE(tail(heard)) << "the card's audio comes back unchanged";
    // The snapshot is made of three parts, the first tone, the silence and the second tone, and
    // this marks where the silence stops.
    const auto silenceEnd = heard.end() - static_cast<std::ptrdiff_t>(after.size());
    EXPECT_TRUE(std::all_of(heard.begin() + static_cast<std::ptrdiff_t>(before.size()), silenceEnd,
                            [](std::int16_t s) { return s == 0; }))
        << "what stood in for the card is silence";
    const double silenceSeconds =
        static_cast<double>(silenceEnd - heard.begin() - static_cast<std::ptrdiff_t>(before.size())) / (2 * 44100);
    EXPECT_GE(silenceSeconds, 1.5);
    // The tone already waiting in the ring, a quarter of a second, may go out at once. The half
    // second of slack leaves room for it.
    EXPECT_LE(handedBeforeResume, elapsed + 0.5) << "silence is handed no faster than the clock runs";
}

namespace
{
// A live source that hands its audio at a set share of real time, in
// blocks of 20 ms, through the relay's audio path; dropping it ends its
// turn on air as the relay's own drop would.
class pacedStep : public liveStep
{
public:
    pacedStep(fakeSourceManager& sources, double speed) : m_sources(sources), m_speed(speed) {}
    int kind() const override { return sourceDescriptor::relay; }
    uniString::utf8 prepare() override { return "known"; }
    uniString::utf8 noDecoderText(const uniString::utf8& type) const override { return "none for " + type; }
    // Restarts the clock when the step goes on air, so time spent preparing does not count as
    // audio that is due.
    void announce() override { m_started = std::chrono::steady_clock::now(); }
    void decodeBlock(abstractDecoder&) override
    {
        // Frames due since the announcement: after one second at speed 0.5 that is 22050, or 25
        // blocks of 882. Counting from the start instead of from the last block keeps late
        // wake-ups from adding up.
        const double due = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_started).count() *
                           m_speed * sampleRate;
        if (static_cast<double>(m_frames + block) <= due)
        {
            const std::vector<std::int16_t> pcm(2 * block, 1000);
            // Hands the samples straight to the callback, so the decoder argument plays no part.
            // The size is in bytes: 1764 samples make 3528.
            relayPcmCallback(sampleRate, 2, pcm.data(), static_cast<int>(pcm.size() * sizeof(std::int16_t)));
            m_frames += block;
            return;
        }
        // Returns without audio after a short sleep, so runLiveStep regains control between
        // blocks.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pcmCallback_t pcmCallback() const override { return &relayPcmCallback; }
    bool finalizeBlock(abstractDecoder&) override { return false; }
    bool dropSource() override
    {
        // Stays empty unless the step is dropped, which is how the tests tell a drop from an
        // ordinary end.
        droppedAfter = std::chrono::steady_clock::now() - m_started;
        m_sources.kind = sourceDescriptor::file;
        return true;
    }

    static constexpr int sampleRate = 44100;
    static constexpr std::size_t block = sampleRate / 50;
    std::optional<std::chrono::steady_clock::duration> droppedAfter;

private:
    fakeSourceManager& m_sources;
    const double m_speed;
    std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();
    std::size_t m_frames = 0;
};

class SlowLiveSource : public decoderThreadFixture
{
protected:
    // Written to the global configuration before a step starts. The destructor sets 30, so the
    // short time does not reach later tests.
    SlowLiveSource() { gConfig.setOption({{"autodumpsourcetime", std::to_string(dropSeconds)}}); }
    ~SlowLiveSource() override { gConfig.setOption({{"autodumpsourcetime", "30"}}); }
    // The expected log text below spells out "8 s", so the two have to change together.
    static constexpr int dropSeconds = 8;
    testSupport::logCapture log;
};
} // namespace

TEST_F(SlowLiveSource, AtHalfRealTimeTheEndpointsKeepTheClocksPaceTheShortfallIsLoggedAndTheSourceDroppedInTime)
{
    encoderConsumer encoder(data, pacedStep::sampleRate, 2);
    sources.kind = sourceDescriptor::relay;
    pacedStep step(sources, 0.5);
    countingFactory factory;
    std::unique_ptr<abstractDecoder> decoder;
    const auto started = std::chrono::steady_clock::now();
    // The thread uses locals of this test by reference. Nothing before the join may be an ASSERT,
    // because returning early would destroy a running thread object and terminate the program.
    std::thread running([&] { runLiveStep(step, factory, decoder); });

    // A window well inside the source's time on air, from its third second on.
    const auto handedSeconds = [&] { return static_cast<double>(encoder.samples().size()) / (2 * pacedStep::sampleRate); };
    const auto sinceStart = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
    while (sinceStart() < 2.0)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The audio is read before the time here and again at the window's end, so the small delay
    // between the two readings largely cancels out.
    const double handedAtFrom = handedSeconds();
    const double from = sinceStart();
    // Ends at 7 s, before the 8 s drop time, so the window holds no audio from after the drop.
    while (sinceStart() < 7.0)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double handedInWindow = handedSeconds() - handedAtFrom;
    const double window = sinceStart() - from;

    const bool warned = log.waitFor('W', "[DECODE] The relayed stream delivers less than real time", std::chrono::seconds(30));
    const bool dropped = log.waitFor('W', "[DECODE] The relayed stream stayed short of real time for 8 s (autodumpsourcetime): dropped",
                                     std::chrono::seconds(60));
    // The test does not take the source off air itself. The join returns because dropSource did.
    running.join();

    // For a window of 5 s the lower bound is 4 s of audio, while the source alone would supply
    // about 2.5 s.
    EXPECT_GT(handedInWindow, 0.8 * window) << "the endpoints got audio at about the clock's pace, not at half";
    EXPECT_LT(handedInWindow, window + 1.0) << "nor faster than the clock";
    EXPECT_TRUE(warned) << log.text();
    EXPECT_TRUE(dropped) << log.text();
    ASSERT_TRUE(step.droppedAfter.has_value());
    EXPECT_GE(*step.droppedAfter, std::chrono::seconds(dropSeconds)) << "not dropped before autodumpsourcetime";
}

TEST_F(SlowLiveSource, ASourceInRealTimeIsNeitherReportedNorDropped)
{
    encoderConsumer encoder(data, pacedStep::sampleRate, 2);
    sources.kind = sourceDescriptor::relay;
    pacedStep step(sources, 1.0);
    countingFactory factory;
    std::unique_ptr<abstractDecoder> decoder;
    std::thread running([&] { runLiveStep(step, factory, decoder); });
    // Past the first verdict and the drop time.
    std::this_thread::sleep_for(std::chrono::seconds(dropSeconds + 2));
    // Nothing drops this source, so the test has to end its turn before joining.
    sources.kind = sourceDescriptor::file;
    running.join();

    EXPECT_EQ(log.count('W', "less than real time"), 0) << log.text();
    EXPECT_FALSE(step.droppedAfter.has_value());
}
