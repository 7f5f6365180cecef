// The decoder thread's DJ step: the active DJ's stream from the DJ live
// buffer through the real MP3 decoder, and the transitions handshake with
// the DJ manager around it.
#include "sources/programme/decode.h"
#include "sources/dj/djManager.h"
#include "sources/interfaces/liveBuffers.h"

#include "tests/sources/audioFixtures.h"
#include "tests/sources/decoderThreadFixture.h"
#include "tests/sources/encoderConsumer.h"
#include "tests/support/logCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
using namespace sourcesTest;
using namespace std::chrono_literals;

// The manager and ring belong to the fixture, and the code under test reaches them through two
// global pointers. Every test therefore starts with no DJ on air and an empty buffer.
class DjStep : public decoderThreadFixture
{
protected:
    DjStep()
    {
        std::map<uniString::utf8, djInfo> accounts;
        djInfo dj(1, "night", "pw");
        dj.enabled = true;
        accounts["night"] = dj;
        accounts["boss"] = djInfo(9, "boss", "b");
        accounts["boss"].enabled = true;
        manager.setDJList(accounts);
        theDJManager.set(&manager);
        djLiveBuffer.set(&ring);
    }
    ~DjStep() override
    {
        // The globals are cleared in the destructor body because the manager and ring members are
        // destroyed right after it; otherwise the pointers would outlive what they point to.
        djLiveBuffer.set(nullptr);
        theDJManager.set(nullptr);
    }

    // Takes "night" through both handshake steps: runPermission claims the session, then
    // continuePermission announces the stream type the decoder is chosen by. A failed ASSERT here
    // returns from this helper only, so the calling test carries on and fails further down.
    void grant(const std::string& type)
    {
        bool archive = false;
        ASSERT_EQ(manager.runPermission("night", "pw", "127.0.0.1", 1, archive), djManager::granted);
        ASSERT_FALSE(manager.continuePermission("night", "pw", type));
    }

    djManager manager;
    // 1 MiB, so a test can write its whole stream before the step starts. At the 8 s per 128 KiB
    // quoted below, even the 30 s stream needs only about 480 KiB.
    circularBuffer ring{0x100000};
};
} // namespace

TEST_F(DjStep, NothingToDecodeLetsTransitionsBackAtOnce)
{
    struct idleCase
    {
        const char* name;
        bool granted;
        const char* type;
    };
    // The second case stops after runPermission and never calls continuePermission, so a session
    // exists but no stream type has been announced.
    const idleCase cases[] = {{"no DJ", false, ""}, {"DJ still sending headers", true, ""}};
    for (const idleCase& c : cases)
    {
        if (c.granted)
        {
            bool archive = false;
            ASSERT_EQ(manager.runPermission("night", "pw", "a", 1, archive), djManager::granted) << c.name;
        }
        sources.kind = sourceDescriptor::dj;
        decode decoder;
        EXPECT_FALSE(decoder.djDecode()) << c.name;
        bool archive = false;
        // Ends the session of the granted case first, so that the answer below depends on
        // transitions being allowed and not on "night" still holding the session.
        manager.djDone("night");
        EXPECT_EQ(manager.runPermission("night", "pw", "a", 1, archive), djManager::granted)
            << c.name << ": transitions are allowed again";
        // Gives back the session just granted, because the next case asks the same manager.
        manager.djDone("night");
    }
}

TEST_F(DjStep, PlaysTheDjsStreamAnnouncedWithACrossfadeAndHoldsNewcomersUntilDrained)
{
    struct streamCase
    {
        const char* type;
        int sampleRate;
        std::string (*encode)(const audioFixtures::pcm&);
    };
    const streamCase cases[] = {
        {"mpeg", 44100, [](const audioFixtures::pcm& a) { return audioFixtures::encodeMp3(a); }},
        {"aacp", 48000, [](const audioFixtures::pcm& a) { return audioFixtures::encodeAdts(a); }},
        {"aac", 48000, [](const audioFixtures::pcm& a) { return audioFixtures::encodeAdts(a); }},
    };
    // Each case runs a full session on the shared manager and ring: fill the ring, grant, decode
    // on a second thread, end the session while the step runs, then drain. The session must be
    // free again at the end or the next grant fails.
    for (const streamCase& c : cases)
    {
        SCOPED_TRACE(c.type);
        const audioFixtures::pcm tone = audioFixtures::sine(c.sampleRate, 2, std::size_t(c.sampleRate), 660.0);
        const std::string stream = c.encode(tone);
        ring.clear();
        ring.write(stream.data(), static_cast<std::uint32_t>(stream.size()));
        grant(c.type);
        encoderConsumer encoder(data, c.sampleRate, 2);
        sources.kind = sourceDescriptor::dj;
        decode decoder;
        std::atomic<bool> played{false};
        // The step runs on its own thread because the test has to question the manager while
        // djDecode is still busy.
        std::thread step([&] { played = decoder.djDecode(); });
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        // Waiting for half the tone proves that the step is under way. For 44100 Hz that is 44100
        // of 88200 interleaved samples, or half a second. The deadline turns a silent decoder into
        // a failed check instead of an endless loop.
        while (encoder.samples().size() < tone.samples.size() / 2 && std::chrono::steady_clock::now() < deadline)
        {
            std::this_thread::sleep_for(5ms);
        }
        // While the step runs, even a DJ that may take over is told to wait.
        manager.djDone("night");
        bool archive = false;
        EXPECT_EQ(manager.runPermission("boss", "b", "a", 2, archive), djManager::wait);
        // The source must change before the join, since this thread blocks there and could not
        // change it afterwards.
        sources.kind = sourceDescriptor::file;
        step.join();

        EXPECT_TRUE(played);
        auto heard = encoder.samples();
        // A slow machine may have let silence stand in after the stream ran out.
        while (!heard.empty() && heard.back() == 0)
        {
            heard.pop_back();
        }
        ASSERT_GT(heard.size(), tone.samples.size() / 2);
        // The tolerance is tight enough to catch a mix-up of the two sample rates: 660 Hz would
        // then measure about 606 Hz or 718 Hz.
        EXPECT_NEAR(audioFixtures::firstChannelFrequency(heard, 2, c.sampleRate), 660.0, 10.0);
        EXPECT_EQ(manager.runPermission("boss", "b", "a", 2, archive), djManager::granted)
            << "drained: the next DJ may start";
        manager.djDone("boss");
    }
    // The fixture's records span the whole loop, so three entries mean exactly one refresh for
    // each case, and likewise one stall value for each below.
    const auto refreshes = sources.refreshes();
    ASSERT_EQ(refreshes.size(), 3u);
    for (const auto& r : refreshes)
    {
        EXPECT_EQ(r.kind, sourceDescriptor::dj);
        EXPECT_TRUE(r.crossfade);
        EXPECT_FALSE(r.force);
    }
    EXPECT_EQ(stall.values(), (std::vector<bool>{true, true, true}));
}

TEST_F(DjStep, AStreamTypeWithoutADecoderIsLoggedAndEndsTheStep)
{
    testSupport::logCapture log;
    // The grant itself accepts the unknown type; it is the decoding step that turns it down. No
    // encoder is registered because no audio is expected, and the step can run on the test's own
    // thread because it returns at once.
    grant("vlb");
    sources.kind = sourceDescriptor::dj;
    decode decoder;
    EXPECT_FALSE(decoder.djDecode());
    EXPECT_TRUE(log.waitFor("E [DECODE] No DJ decoder for type vlb"));
}

namespace
{
// Plays the decoder thread's part with the fake's current source following
// the DJ manager, as the real source manager's does.
class DjStepPlayOut : public DjStep
{
protected:
    struct result
    {
        std::vector<std::int16_t> heard;
        bool played = false;
    };

    // Runs one djDecode on a second thread while this one polls the manager every 5 ms and moves
    // the fake's source to file once no DJ is active. It returns what the encoder heard, without
    // trailing silence. The caller fills the ring and sets up the session beforehand.
    result runStep(int sampleRate)
    {
        encoderConsumer encoder(data, sampleRate, 2);
        sources.kind = sourceDescriptor::dj;
        decode decoder;
        result r;
        // This flag is atomic because the loop polls it while the step runs; r.played is a plain
        // bool and is read only after the join.
        std::atomic<bool> stepDone{false};
        std::thread step(
            [&]
            {
                r.played = decoder.djDecode();
                stepDone = true;
            });
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!stepDone && std::chrono::steady_clock::now() < deadline)
        {
            uniString::utf8 name;
            bool cut = false;
            if (!manager.isDJActive())
            {
                sources.kind = sourceDescriptor::file;
            }
            else if (manager.leftDJ(name, cut))
            {
                // Whoever comes next waits while the show plays out.
                bool archive = false;
                newcomerAnswers.push_back(manager.runPermission("boss", "b", "a", 2, archive));
            }
            std::this_thread::sleep_for(5ms);
        }
        // Needed when the loop ended on its deadline: the source may still be the DJ then, and the
        // join would wait for a step that has no cause to stop.
        sources.kind = sourceDescriptor::file;
        step.join();
        r.heard = encoder.samples();
        while (!r.heard.empty() && r.heard.back() == 0)
        {
            r.heard.pop_back();
        }
        return r;
    }

    // Collected over the whole test and not per run, so a test can add its own answers before
    // calling runStep.
    std::vector<int> newcomerAnswers;
};
} // namespace

TEST_F(DjStepPlayOut, WhatADjWhoLeftSentAheadIsHeardOutBeforeTheNextDj)
{
    const audioFixtures::pcm tone = audioFixtures::sine(44100, 2, 44100 * 3, 660.0);
    const std::string stream = audioFixtures::encodeMp3(tone);
    ring.write(stream.data(), static_cast<std::uint32_t>(stream.size()));
    grant("mpeg");
    // The DJ leaves before any of the 3 s has been decoded, so everything heard afterwards is
    // audio that was sent ahead.
    ASSERT_TRUE(manager.djLeft("night"));
    // Asked once before the step starts too: on a busy machine the show may
    // play out before the loop below gets a turn.
    bool archive = false;
    newcomerAnswers.push_back(manager.runPermission("boss", "b", "a", 2, archive));

    const result r = runStep(44100);
    EXPECT_TRUE(r.played);
    // All of it, give or take the decoder's start-up frames.
    EXPECT_GT(r.heard.size(), tone.samples.size() * 9 / 10);
    EXPECT_NEAR(audioFixtures::firstChannelFrequency(r.heard, 2, 44100), 660.0, 10.0);
    EXPECT_EQ(ring.dataSizeLocked(), 0u);
    EXPECT_FALSE(manager.isDJActive());
    const auto removals = sources.removals();
    ASSERT_EQ(removals.size(), 1u) << "the show's title ends with it";
    EXPECT_EQ(removals[0], sourceDescriptor_dj("night"));
    ASSERT_FALSE(newcomerAnswers.empty());
    for (const int answer : newcomerAnswers)
    {
        EXPECT_EQ(answer, djManager::wait);
    }
    // The same request that was told to wait during the play-out succeeds now, which shows that
    // the drained show released the session.
    EXPECT_EQ(manager.runPermission("boss", "b", "a", 2, archive), djManager::granted);
}

TEST_F(DjStepPlayOut, AKickOrAShowThatCannotBePlayedEndsTheSessionAtOnce)
{
    struct cutCase
    {
        const char* name;
        const char* type;
        bool kicked;
    };
    const cutCase cases[] = {{"kicked", "mpeg", true}, {"no decoder for the type", "vlb", false}};
    for (const cutCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // 30 s; the decoder takes at most 128 KiB (8 s) at a time.
        const audioFixtures::pcm tone = audioFixtures::sine(44100, 2, 44100 * 30, 660.0);
        const std::string stream = audioFixtures::encodeMp3(tone);
        ring.clear();
        ring.write(stream.data(), static_cast<std::uint32_t>(stream.size()));
        grant(c.type);
        ASSERT_TRUE(manager.djLeft("night"));
        if (c.kicked)
        {
            // The kick comes after the DJ has left and before the step starts, so it has to
            // override the play-out that leaving alone would allow.
            manager.banActiveDJ(60);
        }
        const result r = runStep(44100);
        // Half the tone is 15 s. A single take of 8 s that slips through still passes, while
        // playing the show out would not.
        EXPECT_LT(r.heard.size(), tone.samples.size() / 2);
        // The ring must be empty although most of the stream was never heard: the rest is thrown
        // away and cannot leak into the next show.
        EXPECT_EQ(ring.dataSizeLocked(), 0u);
        EXPECT_FALSE(manager.isDJActive());
        // Lifts the kicked case's ban, so that it cannot get in the way of the next case's grant
        // for the same DJ.
        manager.unbanDJ("night");
    }
    EXPECT_EQ(sources.removals().size(), 2u);
}
