// A relayed stream whose upstream delivers at half real time, through the
// real relay, its MP3 decoder and the decoder thread's relay step: the
// encoders still get audio at the clock's pace, the shortfall is logged,
// and at autodumpsourcetime the stream is dropped and the relay tries again.
#include "sources/programme/decode.h"

#include "sources/interfaces/liveBuffers.h"
#include "sources/relay/sourceRelay.h"
#include "tests/sources/audioFixtures.h"
#include "tests/sources/configScope.h"
#include "tests/sources/decoderThreadFixture.h"
#include "tests/sources/encoderConsumer.h"
#include "tests/support/fakeServer.h"
#include "tests/support/logCapture.h"
#include "tests/support/mp3Frames.h"
#include "tests/support/pacedUpstream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace sourcesTest;
using testSupport::mp3Frames;
using testSupport::pacedUpstream;
using namespace std::chrono_literals;

constexpr int sampleRate = 44100;
constexpr int dropSeconds = 8;

class SlowRelay : public decoderThreadFixture
{
protected:
    SlowRelay()
    {
        relayLiveBuffer.set(&ring);
        theSourceRelay.set(&relay);
        relay.create();
    }
    ~SlowRelay() override
    {
        relay.destroy();
        theSourceRelay.set(nullptr);
        relayLiveBuffer.set(nullptr);
    }

    configScope options{"log=0\nscreenlog=0\nautodumpsourcetime=" + std::to_string(dropSeconds) + "\n"};
    testSupport::logCapture log;
    circularBuffer ring{0x100000};
    sourceRelay relay;
};
} // namespace

TEST_F(SlowRelay, AtHalfRealTimeTheEncodersKeepTheClocksPaceTheShortfallIsLoggedAndTheStreamDroppedAndTriedAgain)
{
    const audioFixtures::pcm tone = audioFixtures::sine(sampleRate, 2, sampleRate * 10, 440.0);
    const std::vector<std::string> frames = mp3Frames(audioFixtures::encodeMp3(tone));
    ASSERT_GT(frames.size(), 100u);
    pacedUpstream upstream(frames, 1152.0 / sampleRate, 0.5);
    encoderConsumer encoder(data, sampleRate, 2);
    relay.addRelay(upstream.url(), 1);

    // The decoder thread's relay turn, while the relay is the current source.
    std::atomic<bool> stop{false};
    std::thread decoderThread(
        [&]
        {
            decode decoder;
            while (!stop)
            {
                if (!decoder.relayDecode())
                {
                    std::this_thread::sleep_for(10ms);
                }
            }
        });
    // The relay is current while it is active, as the source manager has it.
    std::thread sourceWatch(
        [&]
        {
            while (!stop)
            {
                sources.kind = relay.isActive() ? sourceDescriptor::relay : sourceDescriptor::file;
                std::this_thread::sleep_for(10ms);
            }
        });

    const auto handedSeconds = [&] { return static_cast<double>(encoder.samples().size()) / (2 * sampleRate); };
    const bool onAir = log.waitFor('I', "[SOURCERELAY]", 30s) && [&]
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (handedSeconds() < 0.5 && std::chrono::steady_clock::now() < deadline)
        {
            std::this_thread::sleep_for(20ms);
        }
        return handedSeconds() >= 0.5;
    }();
    // A window inside the stream's time on air, from its second second on.
    std::this_thread::sleep_for(1s);
    const auto from = std::chrono::steady_clock::now();
    const double handedAtFrom = handedSeconds();
    std::this_thread::sleep_for(5s);
    const double window = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    const double handedInWindow = handedSeconds() - handedAtFrom;

    // Each step waits only once the one before it came.
    const bool warned = log.waitFor('W', "[DECODE] The relayed stream delivers less than real time", 30s);
    const bool dropped =
        warned &&
        log.waitFor('W', "[DECODE] The relayed stream stayed short of real time for 8 s (autodumpsourcetime): dropped",
                    60s);
    const bool relayEnded = dropped && log.waitFor('E', "delivered less than real time", 30s);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (relayEnded && upstream.connections() < 2 && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(20ms);
    }
    stop = true;
    sourceWatch.join();
    // The relay step ends once the relay is no longer the current source.
    sources.kind = sourceDescriptor::file;
    decoderThread.join();

    ASSERT_TRUE(onAir) << log.text();
    EXPECT_GT(handedInWindow, 0.8 * window) << "the encoders got audio at about the clock's pace, not at half";
    EXPECT_LT(handedInWindow, window + 1.0) << "nor faster than the clock";
    EXPECT_TRUE(warned) << log.text();
    EXPECT_TRUE(dropped) << log.text();
    EXPECT_TRUE(relayEnded) << log.text();
    EXPECT_GE(upstream.connections(), 2) << "the relay request stays and is tried again";
}
