/*
 * Checks how broadcasters sharing one stall manager decide whether a waiting one drops its
 * buffered audio or keeps it. Constructing a broadcaster registers it and destroying it
 * unregisters it, so the manager has to outlive them. A stalled broadcaster's ring is cleared if
 * the content is timed or if at least one other broadcaster is not stalled; otherwise the ring is
 * kept. The first tests query that rule directly, and the later ones run the tick-based waits
 * against real ring buffers. Those waits also obey the process-wide quit flag, which the fixture
 * resets after each test.
 */
#include "broadcast/broadcaster/baseBroadcaster.h"
#include "broadcast/broadcaster/broadcastStallManager.h"

#include "runtime/sync/quitFlag.h"
#include "tests/support/errorText.h"
#include "tests/support/logCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{

using namespace std::chrono_literals;

// The smallest concrete broadcaster: it adds only a type name, which the base class puts into its
// error texts, and leaves the rest of the base behaviour as it is.
class testBroadcaster : public baseBroadcaster
{
public:
    using baseBroadcaster::baseBroadcaster;
    uniString::utf8 typeName() const override { return "Test 1.0"; }
};

using testSupport::errorText;

TEST(broadcastStallManagerTest, broadcastersAreRegisteredForTheirWholeLife)
{
    broadcastStallManager stalls;
    {
        testBroadcaster a(stalls);
        testBroadcaster b(stalls);
        EXPECT_EQ(stalls.registeredCount(), 2);
        // The constructor has already registered it, so registering by hand is a duplicate and
        // must be refused.
        EXPECT_EQ(errorText([&] { stalls.registerBroadcaster(&a); }),
                  "registerBroadcaster broadcaster already registered");
    }
    EXPECT_EQ(stalls.registeredCount(), 0);
    // A null pointer serves as a broadcaster that was never registered, and each call must answer
    // with its own error text.
    testBroadcaster* never = nullptr;
    EXPECT_EQ(errorText([&] { stalls.unregisterBroadcaster(never); }),
              "unregisterBroadcaster broadcaster not registered");
    EXPECT_EQ(errorText([&] { stalls.setStall(never, true); }), "setStall broadcaster not registered");
    EXPECT_EQ(errorText([&] { stalls.clearWhileWaiting(never); }),
              "clearWhileWaiting broadcaster not registered");
    testBroadcaster c(stalls);
    // This one is registered but not marked as stalled, which is a separate error: the question
    // may only be asked after setStall with true.
    EXPECT_EQ(errorText([&] { stalls.clearWhileWaiting(&c); }),
              "clearWhileWaiting broadcaster is not marked as stalled");
}

TEST(broadcastStallManagerTest, aStalledBroadcasterClearsWhenContentIsLiveOrAnotherFlows)
{
    struct
    {
        int broadcasters;
        int stalled;
        bool timed;
        // Expected to be true when timed is set or stalled is less than broadcasters. With 3
        // broadcasters and 2 stalled one still flows, so the ring clears; with 3 of 3 stalled it
        // clears only for timed content.
        bool clears;
    } cases[] = {
        {1, 1, false, false}, {1, 1, true, true},  {2, 1, false, true},  {2, 2, false, false},
        {2, 2, true, true},   {3, 2, false, true}, {3, 3, false, false}, {3, 3, true, true},
    };
    for (const auto& c : cases)
    {
        broadcastStallManager stalls;
        // Declared after the manager, so the broadcasters are destroyed first and can still
        // unregister.
        std::vector<std::unique_ptr<testBroadcaster>> all;
        for (int i = 0; i < c.broadcasters; ++i)
        {
            all.push_back(std::make_unique<testBroadcaster>(stalls));
        }
        for (int i = 0; i < c.stalled; ++i)
        {
            stalls.setStall(all[static_cast<std::size_t>(i)].get(), true);
            stalls.setStall(all[static_cast<std::size_t>(i)].get(), true); // unchanged: counted once
        }
        stalls.setTimedContent(c.timed);
        EXPECT_EQ(stalls.stalledCount(), c.stalled);
        // At least one broadcaster is stalled in every case and marking starts at index 0, so the
        // front one always meets the precondition of this call.
        EXPECT_EQ(stalls.clearWhileWaiting(all.front().get()), c.clears)
            << c.broadcasters << " broadcasters, " << c.stalled << " stalled, timed " << c.timed;
        for (int i = 0; i < c.stalled; ++i)
        {
            stalls.setStall(all[static_cast<std::size_t>(i)].get(), false);
        }
    }
}

TEST(broadcastStallManagerTest, timedContentChangesAreLoggedOnce)
{
    testSupport::logCapture log;
    {
        broadcastStallManager stalls;
        stalls.setTimedContent(true);
        stalls.setTimedContent(true);
        stalls.setTimedContent(false);
        stalls.setTimedContent(false);
    }
    // A closing message marks the end of the log: once it has arrived, the messages before it can
    // be counted.
    processLogger->log(makeInfoMessage("end"));
    ASSERT_TRUE(log.waitFor('I', "end", 30s));
    EXPECT_EQ(log.count('I', "[BROADCASTSTALLMANAGER] Timed content set to TRUE"), 1);
    EXPECT_EQ(log.count('I', "[BROADCASTSTALLMANAGER] Timed content set to FALSE"), 1);
}

class stallWaitTest : public ::testing::Test
{
protected:
    // The flag is shared by the whole process. Left set, it would cut short the waits of whichever
    // test runs next.
    void TearDown() override { setQuitRequested(false); }

    static void fill(circularBuffer& ring, std::uint32_t bytes)
    {
        std::vector<unsigned char> data(bytes, 0x55);
        ring.write(data.data(), bytes);
    }

    // A tick of 5 ms keeps the waits short; the second argument of the waits is a number of ticks,
    // so 4 take about 20 ms.
    broadcastStallManager stalls{5ms};
};

TEST_F(stallWaitTest, theOnlyEndpointOnPlaylistContentKeepsItsRing)
{
    testBroadcaster only(stalls);
    circularBuffer ring(1024);
    fill(ring, 100);
    stalls.stallWait(&only, 4, ring);
    // One of one is stalled and the content is not timed, so all 100 bytes stay. The stalled count
    // is back at 0 because the wait leaves no mark behind.
    EXPECT_EQ(ring.dataSizeLocked(), 100u);
    EXPECT_EQ(stalls.stalledCount(), 0);
}

TEST_F(stallWaitTest, aRingIsClearedWhileAnotherEndpointFlowsOrTheContentIsLive)
{
    for (bool live : {false, true})
    {
        testBroadcaster down(stalls);
        testBroadcaster flowing(stalls);
        if (live)
        {
            // In the live pass nobody flows, so only the timed content can be the reason for
            // clearing. In the other pass it is only the flowing endpoint.
            stalls.setStall(&flowing, true);
        }
        stalls.setTimedContent(live);
        circularBuffer ring(1024);
        fill(ring, 100);
        stalls.stallWait(&down, 2, ring);
        EXPECT_EQ(ring.dataSizeLocked(), 0u) << "live " << live;
        stalls.setStall(&flowing, false);
        stalls.setTimedContent(false);
    }
}

TEST_F(stallWaitTest, clearingStopsOnceTheOtherEndpointStallsToo)
{
    testBroadcaster a(stalls);
    testBroadcaster b(stalls);
    circularBuffer ring(1 << 16);
    std::atomic<bool> done{false};
    std::thread waiter(
        [&]
        {
            // 60 ticks of 5 ms make about 300 ms, meant to span the sleeps below.
            stalls.stallWait(&a, 60, ring);
            done = true;
        });
    // While b flows, what a's encoder adds is dropped each tick.
    fill(ring, 100);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (ring.dataSizeLocked() != 0 && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(ring.dataSizeLocked(), 0u);
    stalls.setStall(&b, true);
    std::this_thread::sleep_for(20ms); // a tick that may still clear
    // Written only after both are stalled, so these bytes must survive the roughly ten ticks of
    // the next sleep.
    fill(ring, 300);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ring.dataSizeLocked(), 300u);
    // Ends the wait early, so the join does not have to sit through the remaining ticks.
    setQuitRequested(true);
    waiter.join();
    EXPECT_TRUE(done);
    stalls.setStall(&b, false);
}

TEST_F(stallWaitTest, quitEndsTheWaitsAtOnceAndLeavesNothingStalled)
{
    testBroadcaster only(stalls);
    circularBuffer ring(1024);
    setQuitRequested(true);
    // With a tick of one hour, returning promptly proves that the quit flag interrupts a wait
    // without a single tick running out.
    broadcastStallManager slow(1h);
    testBroadcaster onSlow(slow);
    const auto start = std::chrono::steady_clock::now();
    slow.stallWait(&onSlow, 25, ring);
    slow.waitForBufferFill(&onSlow, 5, ring);
    // Far below the hour the waits would take without the quit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    EXPECT_EQ(slow.stalledCount(), 0);
}

TEST_F(stallWaitTest, bufferFillWaitEndsWhenTheRingIsHalfFull)
{
    testBroadcaster only(stalls);
    broadcastStallManager slow(200ms);
    testBroadcaster onSlow(slow);
    circularBuffer ring(1024);
    // Exactly half of 1024, so the threshold itself must count as full enough.
    fill(ring, 512);
    auto start = std::chrono::steady_clock::now();
    slow.waitForBufferFill(&onSlow, 50, ring);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "half full after the first tick, not all 10 s of ticks";
    circularBuffer empty(1024);
    start = std::chrono::steady_clock::now();
    // An empty ring never reaches half, so all 10 ticks of 5 ms have to pass, which gives the
    // lower bound of 50 ms.
    stalls.waitForBufferFill(&only, 10, empty);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms) << "all ticks on an empty ring";
}

TEST(baseBroadcasterTest, countsBytesKeepsTheStatusAndRefusesSpecialFiles)
{
    broadcastStallManager stalls;
    testBroadcaster b(stalls);
    EXPECT_EQ(b.getName().toStdString(), "");
    b.setName("Connecting");
    EXPECT_EQ(b.getName().toStdString(), "Connecting");
    // Five thousand million is more than 32 bits can hold, so the total is right only if it is
    // kept in 64 bits.
    b.addBytesSent(5000000000ull);
    b.addBytesSent(7);
    EXPECT_EQ(b.getBytesSent(), 5000000007ull);
    for (int type : {0, 1})
    {
        try
        {
            // Caught by hand instead of with EXPECT_THROW because the message is compared too; it
            // must contain the type name of the derived class.
            b.relaySpecialFile(nullptr, "/tmp/x", type);
            ADD_FAILURE();
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(e.what(), "Internal error. Test 1.0 does not support special file relays");
        }
        EXPECT_THROW(b.clearSpecialFile(type), std::runtime_error);
    }
}

} // namespace
