// The daemon's own status source over the real live sources: the capture
// flag and a running source relay relaying a scripted stream server.
#include "admin/api/daemonStatusSource.h"

#include "runtime/buffers/circularBuffer.h"
#include "sources/interfaces/liveBuffers.h"
#include "sources/interfaces/sourceFlags.h"
#include "sources/relay/sourceRelay.h"
#include "tests/sources/decodeFakes.h"
#include "tests/sources/scriptedRelayServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

TEST(DaemonStatusSource, ReportsCaptureAheadOfTheRelayAndTheRelayAheadOfThePlaylist)
{
    circularBuffer ring(0x100000);
    sourcesTest::fakeSourceManager sources;
    // The buffer and the source manager are put in place before the relay is built, and both are
    // declared ahead of it, so they outlive it.
    relayLiveBuffer.set(&ring);
    theSourceManager.set(&sources);
    sourcesTest::scriptedRelayServer server("ICY 200 OK\r\nContent-Type: audio/aacp\r\nicy-br:64\r\n\r\n",
                                            std::string(2000, 'x'));
    sourceRelay relay;
    theSourceRelay.set(&relay);
    relay.create();
    daemonStatusSource status;
    EXPECT_EQ(status.activeSource().kind, activeSourceStatus::playlist);

    relay.addRelay(server.url("/aac"), 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Running out of time is not reported here: the loop just ends and the check for relay below
    // fails.
    while (!relay.isActive() && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    activeSourceStatus relayed = status.activeSource();
    EXPECT_EQ(relayed.kind, activeSourceStatus::relay);
    EXPECT_EQ(relayed.url.toStdString(), server.url("/aac"));
    // The type and the bitrate come from the scripted headers: "audio/aacp" gives aacp and
    // "icy-br:64" gives 64.
    EXPECT_EQ(relayed.sourceType.toStdString(), "aacp");
    EXPECT_EQ(relayed.bitrate, 64);

    // The relay is still running, so this shows which of the two wins. The flag is global and has
    // to be reset for the playlist check below and for later tests.
    captureActiveFlag = true;
    EXPECT_EQ(status.activeSource().kind, activeSourceStatus::capture);
    captureActiveFlag = false;

    relay.destroy();
    EXPECT_EQ(status.activeSource().kind, activeSourceStatus::playlist);
    theSourceRelay.set(nullptr);
    theSourceManager.set(nullptr);
    relayLiveBuffer.set(nullptr);
}
