/*
 * Runs capture against a scripted sound device and checks four things: the bytes in the live ring,
 * the active flag, the log lines and the device's open and close counts. The test keeps a shared
 * pointer to the device, so it can feed bytes or end the stream while capture is running. Capture
 * works in the background, so its effects are polled for with waitUntil. The fixture publishes its
 * ring through captureLiveBuffer before the test body runs and withdraws it afterwards; each
 * capture is a local of the body and so is gone before the ring.
 */
#include "sources/capture/capture.h"

#include "runtime/buffers/circularBuffer.h"
#include "sources/interfaces/liveBuffers.h"
#include "sources/interfaces/sourceFlags.h"
#include "tests/sources/standInSoundDevice.h"
#include "tests/support/logCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <linux/soundcard.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace sourcesTest;

// Tests the condition before the deadline, so one that already holds succeeds whatever the limit.
// Returning false lets the caller's ASSERT_TRUE end the test instead of hanging it.
bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The step of 31 is odd, so the pattern passes through all 256 byte values before it repeats, and
// a lost or moved byte shows in a comparison. Seed 3 begins 3, 34, 65.
std::vector<unsigned char> pcmBytes(std::size_t n, unsigned seed)
{
    std::vector<unsigned char> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
    {
        bytes[i] = static_cast<unsigned char>((i * 31 + seed) & 0xFF);
    }
    return bytes;
}

class Capture : public ::testing::Test
{
protected:
    Capture() { captureLiveBuffer.set(&ring); }
    ~Capture() override
    {
        // Both globals outlast the test. The ring is destroyed after this body, so a pointer left
        // behind would dangle, and a flag left set would reach the next test.
        captureLiveBuffer.set(nullptr);
        captureActiveFlag = false;
    }

    std::vector<unsigned char> takeAll()
    {
        // Sized by what is buffered, then cut to what read() returned, so no padding zeros get
        // into a comparison.
        std::vector<unsigned char> out(ring.dataSizeLocked());
        out.resize(ring.read(out.data(), static_cast<std::uint32_t>(out.size())));
        return out;
    }

    // Holds the 20000 and 8192 byte feeds whole. The overflow test goes by capacity() and not by
    // this number.
    circularBuffer ring{0x10000};
};

} // namespace

TEST_F(Capture, SetUpFailuresLeaveCaptureOffWithTheReason)
{
    using answers = standInSoundDevice::answers;
    struct setUpCase
    {
        const char* name;
        answers card;
        const char* error;
    };
    // The first three rows let the requests pass but answer with something other than what was
    // asked. The last three make one request fail with the given errno, whose text ends the
    // message.
    const setUpCase cases[] = {
        {"no 16-bit little-endian format", {AFMT_U8, 0, 0, 0, 0, false},
         "E [captureUnix] Audio card does not support 16 bit little endian data"},
        {"mono card asked for stereo", {AFMT_S16_LE, 1, 0, 0, 0, false},
         "E [captureUnix] Audio device does not support 2 channels "},
        {"48 kHz card asked for 44.1 kHz", {AFMT_S16_LE, 0, 48000, 0, 0, false},
         "E [captureUnix] Audio device does not support sample rate 44100"},
        {"format request refused", {AFMT_S16_LE, 0, 0, SNDCTL_DSP_SETFMT, EINVAL, false},
         "E [captureUnix] Error setting format to 16 bit little endian Invalid argument"},
        {"channel request refused", {AFMT_S16_LE, 0, 0, SNDCTL_DSP_CHANNELS, EINVAL, false},
         "E [captureUnix] Error setting audio card to 2 channels Invalid argument"},
        {"rate request refused", {AFMT_S16_LE, 0, 0, SNDCTL_DSP_SPEED, EBUSY, false},
         "E [captureUnix] Error setting sample rate Device or resource busy"},
    };
    for (const setUpCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto card = std::make_shared<standInSoundDevice>(c.card);
        testSupport::logCapture log;
        capture sound(card);
        EXPECT_FALSE(sound.start("/dev/dsp", "line", 44100, 2));
        EXPECT_FALSE(sound.running());
        EXPECT_FALSE(captureActiveFlag.load());
        // Compared with the opens and not with a fixed number: what matters is that no open is
        // left without its close.
        EXPECT_EQ(card->closes.load(), card->opens.load()) << "the device is closed again";
        // Comparing the whole list also proves that one failure logs one error and that no later
        // step adds another.
        EXPECT_EQ(log.linesStartingWith("E "), std::vector<std::string>{c.error});
    }
}

TEST_F(Capture, TheRealDeviceCodeReportsAMissingDevice)
{
    testSupport::logCapture log;
    capture sound; // the OSS device itself
    // An empty path fails with ENOENT on a machine with or without a sound card. It also accounts
    // for the two spaces in a row in the expected message.
    EXPECT_FALSE(sound.start("", "", 44100, 2));
    EXPECT_FALSE(captureActiveFlag.load());
    EXPECT_EQ(log.linesStartingWith("E "),
              std::vector<std::string>{"E [captureUnix] Error opening audio device  No such file or directory"});
}

TEST_F(Capture, TheCardsBytesReachTheLiveRingUnchanged)
{
    auto card = std::make_shared<standInSoundDevice>();
    testSupport::logCapture log;
    capture sound(card);
    ASSERT_TRUE(sound.start("/dev/dsp", "line", 44100, 2));
    EXPECT_TRUE(captureActiveFlag.load());
    EXPECT_EQ(card->lastPath, "/dev/dsp");

    const auto bytes = pcmBytes(20000, 3);
    ASSERT_TRUE(card->feed(bytes.data(), bytes.size()));
    // The bytes may arrive in several pieces, so wait for the full count; taking them earlier
    // would compare only a part.
    ASSERT_TRUE(waitUntil([&] { return ring.dataSizeLocked() >= bytes.size(); }));
    EXPECT_EQ(takeAll(), bytes);

    EXPECT_TRUE(sound.start("/dev/dsp", "line", 44100, 2));
    EXPECT_EQ(card->opens.load(), 1) << "the same settings keep the running capture";
    // Only the input differs from the running capture, which is enough to close the device and
    // open it again: two opens, one close, one device still open.
    EXPECT_TRUE(sound.start("/dev/dsp", "mic", 44100, 2));
    EXPECT_EQ(card->opens.load(), 2) << "another input starts capture afresh";
    EXPECT_EQ(card->closes.load(), 1);
    EXPECT_TRUE(captureActiveFlag.load());

    sound.stop();
    EXPECT_FALSE(sound.running());
    EXPECT_FALSE(captureActiveFlag.load());
    EXPECT_EQ(card->closes.load(), 2);
    sound.stop(); // nothing running: nothing happens
    EXPECT_EQ(card->closes.load(), 2);
    EXPECT_TRUE(log.waitFor("I [captureUnix] Opening audio device /dev/dsp"));
}

TEST_F(Capture, AFullRingDropsWhatDoesNotFitAndSaysSoUnlessADjPlays)
{
    for (const bool djOnAir : {false, true})
    {
        SCOPED_TRACE(djOnAir ? "a DJ on air" : "no DJ");
        // The ring belongs to the fixture and is still full from the first pass.
        ring.clear();
        auto card = std::make_shared<standInSoundDevice>();
        testSupport::logCapture log;
        {
            // The inner block ends the capture before the log is examined, so no line can be added
            // during the checks.
            capture sound(card, [djOnAir] { return djOnAir; });
            ASSERT_TRUE(sound.start("/dev/dsp", "", 44100, 2));
            // Taken from the real capacity, so 4096 bytes are too many whatever size the ring
            // settled on.
            const auto bytes = pcmBytes(ring.capacity() + 4096, 1);
            ASSERT_TRUE(card->feed(bytes.data(), bytes.size()));
            ASSERT_TRUE(waitUntil([&] { return ring.freeSpace() == 0; }));
            // Whatever the card still delivers is dropped.
            const auto more = pcmBytes(4096, 2);
            ASSERT_TRUE(card->feed(more.data(), more.size()));
            // A fixed pause, because the DJ case expects no message and so has no event to wait
            // for.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        } // the destructor stops the capture
        EXPECT_FALSE(captureActiveFlag.load());
        // Only the start of the line is matched, as the number of bytes lost depends on how the
        // reads fell.
        const auto lost = log.linesStartingWith("W [captureUnix] Processing delay. Audio lost ");
        if (djOnAir)
        {
            EXPECT_TRUE(lost.empty());
        }
        else
        {
            // Must be an ASSERT: front() on an empty vector is undefined.
            ASSERT_FALSE(lost.empty());
            EXPECT_NE(lost.front().find(" bytes"), std::string::npos);
        }
    }
}

TEST_F(Capture, ACardThatStopsPausesCaptureUntilItDeliversAgain)
{
    auto card = std::make_shared<standInSoundDevice>();
    testSupport::logCapture log;
    capture sound(card);
    ASSERT_TRUE(sound.start("/dev/dsp", "", 44100, 2));
    card->closeWriter();
    ASSERT_TRUE(waitUntil([] { return !captureActiveFlag.load(); })) << "capture is no longer on air";
    EXPECT_TRUE(log.waitFor("W [captureUnix] Audio device delivered no more data"));

    // The device is opened again after a pause, and delivers again.
    ASSERT_TRUE(waitUntil([&] { return card->opens.load() >= 2 && captureActiveFlag.load(); }));
    const auto bytes = pcmBytes(8192, 9);
    ASSERT_TRUE(card->feed(bytes.data(), bytes.size()));
    ASSERT_TRUE(waitUntil([&] { return ring.dataSizeLocked() >= bytes.size(); }));
    EXPECT_EQ(takeAll(), bytes);

    // A device that cannot be set up while it is retried is reported once
    // per outage, not once per attempt.
    card->setAnswers({AFMT_S16_LE, 0, 48000, 0, 0, false});
    // The new answers are in place before the stream ends, so the next reopening already meets the
    // 48 kHz card.
    card->closeWriter();
    // Two opens came before, so reaching four takes two attempts in this outage. With a single
    // one, the count of log lines below would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return card->opens.load() >= 4; }));
    EXPECT_FALSE(captureActiveFlag.load());
    sound.stop();
    EXPECT_EQ(log.linesStartingWith("E [captureUnix] Audio device does not support sample rate").size(), 1u);
}
