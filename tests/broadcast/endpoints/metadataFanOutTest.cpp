/*
 * Checks when metadataFanOut passes a title on, to which sinks and with what due time. The due
 * time and the crossfade delay are static calculations tested from tables; the other tests run one
 * fan-out over two recording sinks that differ in ring level, bitrate and delay. A title set for
 * the source on air goes straight to the sinks, except that a DJ's title is kept until
 * refreshSourceMetadata reports that its audio has begun. The source on air, the crossfade switch
 * and the clock reach the fan-out through hooks that read fixture fields, so a test changes the
 * situation by assigning to them.
 */
#include "broadcast/endpoints/metadataFanOut.h"

#include "broadcast/encoders/encoderBuffer.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{

// Keeps what it is sent, in order, and reports the fixed delay given at construction. That delay
// never changes afterwards, so only the record list is under the lock.
class recordingSink : public metadataSink
{
public:
    explicit recordingSink(int delayBytes = 0, double delaySeconds = 0.0) : m_delay{delayBytes, delaySeconds}
    {
    }

    void queueMetadataRecord(const metadataRecord& record) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_records.push_back(record);
    }
    metadataRecord currentMetadata() override { return {}; }
    std::pair<int, double> metadataDelay() override { return m_delay; }
    std::pair<int, double> bytesQueued() override { return {0, 0.0}; }

    // Returns a copy, so a caller can index it without holding the lock.
    std::vector<metadataRecord> records()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_records;
    }
    std::vector<std::string> texts()
    {
        std::vector<std::string> out;
        // The records are fetched through records(), which takes the lock itself. Holding it here
        // as well would deadlock, since std::mutex is not recursive.
        for (const auto& r : records())
        {
            out.push_back(r.text.toStdString());
        }
        return out;
    }

private:
    std::pair<int, double> m_delay;
    std::mutex m_lock;
    std::vector<metadataRecord> m_records;
};

// With plainTitle set and no tags, the text itself is the title.
metadataRecord titled(const char* text)
{
    metadataRecord r(text, metadata(), 0);
    r.plainTitle = true;
    return r;
}

// The bytes in the ring and in the sink are turned into time at the stream's bitrate, the extra
// seconds are added, and the result is raised to the previous due time if it falls before it. For
// example (16000 + 28000) * 8 / 128000 = 2.75 s. A negative correction may put the due time before
// now, as long as the previous one allows it.
TEST(metadataFanOutTest, dueTimeIsNowPlusWhatIsBufferedAhead)
{
    constexpr std::int64_t now = 1'000'000;
    struct
    {
        std::uint32_t ring;
        int delayBytes;
        int bitrate;
        double extra;
        std::int64_t lastDue;
        std::int64_t due;
    } cases[] = {
        {0, 0, 128000, 0.0, 0, now},
        {16000, 0, 128000, 0.0, 0, now + 1000},
        {16000, 28000, 128000, 0.0, 0, now + 2750}, // the sink's own bytes count too
        {16000, 0, 128000, 1.0, 0, now + 2000},     // plus the crossfade
        {16000, 0, 128000, -5.0, 0, now - 4000},    // a negative correction
        {0, 28000, 96000, 0.0, 0, now + 2333},      // to the millisecond
        {0, 0, 128000, 0.0, now + 500, now + 500},  // never before the previous one
        {0x40000, 0, 8000, 0.0, 0, now + 262144},   // the slowest bitrate
    };
    for (const auto& c : cases)
    {
        double offset = 0.0;
        EXPECT_EQ(metadataFanOut::dueTime(now, c.ring, c.delayBytes, c.bitrate, c.extra, c.lastDue, offset),
                  c.due)
            << c.ring << "+" << c.delayBytes << " bytes at " << c.bitrate << " extra " << c.extra << " last "
            << c.lastDue;
    }
}

// With crossfading off the delay is 0 whatever the other values. With it on, a title that fades in
// waits half the length and another waits the whole of it. The 3 s row gives 1.5, so the halving
// must not be done in integers.
TEST(metadataFanOutTest, theCrossfadeDelaysEveryTitleAndAFadingInOneByHalf)
{
    struct
    {
        bool crossfading;
        bool fadesIn;
        int seconds;
        double delay;
    } cases[] = {
        {false, true, 2, 0.0}, {false, false, 2, 0.0}, {true, true, 2, 1.0},
        {true, false, 2, 2.0}, {true, true, 3, 1.5},
    };
    for (const auto& c : cases)
    {
        EXPECT_DOUBLE_EQ(metadataFanOut::crossfadeSeconds(c.crossfading, c.fadesIn, c.seconds), c.delay)
            << c.crossfading << c.fadesIn << c.seconds;
    }
}

class fanOutTest : public ::testing::Test
{
protected:
    fanOutTest()
        : fanOut(metadataFanOut::hooks{[this] { return onAir; }, [this] { return crossfading; },
                                       [this] { return now; }})
    {
        // Only the fill level matters for the timing, so the ring gets plain zeros. ringB stays
        // empty.
        fill(ringA, 32000);
        fanOut.reset({{&sinkA, &ringA, 128000}, {&sinkB, &ringB, 64000}});
    }

    static void fill(encoderBuffer& ring, std::uint32_t bytes)
    {
        std::vector<unsigned char> data(bytes);
        ring.write(data.data(), bytes);
    }

    recordingSink sinkA{28000, 0.0}; // 60000 bytes ahead at 16000 B/s: 3.75 s
    recordingSink sinkB{0, 1.5};     // nothing ahead, 1.5 s correction
    encoderBuffer ringA;
    encoderBuffer ringB;
    sourceDescriptor onAir = sourceDescriptor_file();
    bool crossfading = false;
    std::int64_t now = 2'000'000'000'000;
    // Declared last, so it is built after the sinks and rings it is given and destroyed before
    // them.
    metadataFanOut fanOut;
};

TEST_F(fanOutTest, theSourceOnAirReachesEverySinkWithItsOwnDueTime)
{
    fanOut.setSourceMetadata(titled("Song"), sourceDescriptor_file(), false);
    ASSERT_EQ(sinkA.records().size(), 1u);
    ASSERT_EQ(sinkB.records().size(), 1u);
    EXPECT_EQ(sinkA.records()[0].dueMilliseconds, now + 3750);
    // 500 is added before the integer division, so 3.75 s ahead becomes second 4 and not second 3.
    EXPECT_EQ(sinkA.records()[0].number, (now + 3750 + 500) / 1000) << "the nearest second";
    EXPECT_EQ(sinkB.records()[0].dueMilliseconds, now + 1500) << "each endpoint keeps its own timing";
    EXPECT_EQ(sinkA.records()[0].text.toStdString(), "Song");
}

TEST_F(fanOutTest, dueTimesNeverGoBackwardsPerSink)
{
    fanOut.setSourceMetadata(titled("One"), sourceDescriptor_file(), false);
    // With the ring empty only the sink's own 28000 bytes remain ahead, which is 1.75 s. Sent like
    // that, the second title would overtake the first.
    ringA.clear();
    fanOut.setSourceMetadata(titled("Two"), sourceDescriptor_file(), false);
    EXPECT_EQ(sinkA.records()[1].dueMilliseconds, now + 3750) << "computed now+1750, kept at the first";
    EXPECT_EQ(sinkB.records()[1].dueMilliseconds, now + 1500);
}

TEST_F(fanOutTest, theCrossfadeCountsOnlyWhileCrossfadingIsOn)
{
    fanOut.setSourceMetadata(titled("No fade"), sourceDescriptor_file(), true);
    EXPECT_EQ(sinkB.records()[0].dueMilliseconds, now + 1500);
    crossfading = true;
    now += 100'000;
    // sinkB has nothing buffered, so its own 1.5 s and the fade are all that counts: 1.5 + 0.5
    // here, and 1.5 + 1.0 for the title that does not fade in.
    fanOut.setSourceMetadata(titled("Faded"), sourceDescriptor_file(), true);
    EXPECT_EQ(sinkB.records()[1].dueMilliseconds, now + 2000) << "half the 1 s fade on top";
    now += 100'000;
    fanOut.setSourceMetadata(titled("Cut"), sourceDescriptor_file(), false);
    EXPECT_EQ(sinkB.records()[2].dueMilliseconds, now + 2500) << "the whole delay line on top";
}

TEST_F(fanOutTest, titlesOfASourceOffAirWaitUntilItComesOnAir)
{
    const auto dj = sourceDescriptor_dj("night");
    fanOut.setSourceMetadata(titled("DJ title"), dj, false);
    EXPECT_TRUE(sinkA.records().empty()) << "stored, not sent";
    fanOut.refreshSourceMetadata(dj, true, false);
    EXPECT_TRUE(sinkA.records().empty()) << "still off air";
    onAir = dj;
    fanOut.refreshSourceMetadata(dj, true, false);
    EXPECT_EQ(sinkA.texts(), std::vector<std::string>{"DJ title"});
    // Another DJ's name makes another source, so this refresh must not send anything while "night"
    // is on air.
    fanOut.refreshSourceMetadata(sourceDescriptor_dj("someone else"), true, false);
    EXPECT_EQ(sinkA.records().size(), 1u);
}

TEST_F(fanOutTest, aLiveSourcesTitlesWaitUntilTheDecoderPlaysIt)
{
    // The DJ is logged in (the current source), but the playlist's audio
    // still plays until the decoder begins the DJ's.
    const auto dj = sourceDescriptor_dj("night");
    onAir = dj;
    fanOut.setSourceMetadata(titled("Early"), dj, false);
    EXPECT_TRUE(sinkA.records().empty());
    // The refresh reports that the DJ's audio has begun. It sends the title kept so far, and from
    // then on new titles of this DJ go out at once.
    fanOut.refreshSourceMetadata(dj, true, false);
    fanOut.setSourceMetadata(titled("Later"), dj, false);
    EXPECT_EQ(sinkA.texts(), (std::vector<std::string>{"Early", "Later"}));
    // Gone: the playlist is current again, its audio not yet begun.
    onAir = sourceDescriptor_file();
    fanOut.setSourceMetadata(titled("Too late"), dj, false);
    EXPECT_EQ(sinkA.records().size(), 2u);
    // A descriptor built anew from the same name stands for the same DJ, yet it is no longer the
    // source on air, so even a refresh that reports its audio sends nothing.
    fanOut.refreshSourceMetadata(sourceDescriptor_dj("night"), true, false);
    EXPECT_EQ(sinkA.records().size(), 2u);
}

// Without force, a refresh of the source sent last is taken as a repeat and dropped. Force sends
// the stored record once more.
TEST_F(fanOutTest, refreshOfTheLastSentSourceNeedsForce)
{
    fanOut.setSourceMetadata(titled("First"), sourceDescriptor_file(), false);
    fanOut.refreshSourceMetadata(sourceDescriptor_file(), false, false);
    EXPECT_EQ(sinkA.records().size(), 1u);
    fanOut.refreshSourceMetadata(sourceDescriptor_file(), false, true);
    EXPECT_EQ(sinkA.texts(), (std::vector<std::string>{"First", "First"}));
}

TEST_F(fanOutTest, aRemovedRecordIsNotSentAgain)
{
    onAir = sourceDescriptor_relay();
    // Nothing is stored for the relay yet, so this refresh sends no record; it only reports that
    // the relay's audio has begun. The single record counted at the end is "Relayed".
    fanOut.refreshSourceMetadata(sourceDescriptor_relay(), true, false);
    fanOut.setSourceMetadata(titled("Relayed"), sourceDescriptor_relay(), false);
    fanOut.removeSourceMetadata(sourceDescriptor_relay());
    fanOut.refreshSourceMetadata(sourceDescriptor_relay(), false, true);
    EXPECT_EQ(sinkA.records().size(), 1u);
}

TEST_F(fanOutTest, resetForgetsEveryRecord)
{
    fanOut.setSourceMetadata(titled("Old"), sourceDescriptor_file(), false);
    recordingSink fresh;
    encoderBuffer ring;
    // The new list replaces both old sinks. The stored title goes too, so even a forced refresh
    // finds nothing to send.
    fanOut.reset({{&fresh, &ring, 128000}});
    fanOut.refreshSourceMetadata(sourceDescriptor_file(), false, true);
    EXPECT_TRUE(fresh.records().empty());
    fanOut.setSourceMetadata(titled("New"), sourceDescriptor_file(), false);
    // The due time kept from "Old" is gone as well. Carried over from the first sink, it would
    // have held this one at now + 3750.
    EXPECT_EQ(fresh.records()[0].dueMilliseconds, now);
    EXPECT_EQ(sinkA.records().size(), 1u);
}

} // namespace
