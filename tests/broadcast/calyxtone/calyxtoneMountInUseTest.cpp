// Two stations whose ICY-style endpoints point at one mount of a real
// icecast2: the one that owns the mount keeps its title, and the one the
// server refuses logs the refusal and sends it no titles.
#include "broadcast/broadcaster/broadcastStallManager.h"
#include "broadcast/calyxtone/calyxtoneMetadata.h"
#include "broadcast/calyxtone/calyxtoneStream.h"
#include "broadcast/encoders/encoderBuffer.h"
#include "runtime/sync/quitFlag.h"
#include "runtime/threads/Tthread.h"
#include "sources/interfaces/metadataRecord.h"
#include "tests/support/icecastServer.h"
#include "tests/support/logCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;

// One 128 kbit/s, 44.1 kHz MPEG-1 layer III frame of silence.
std::vector<unsigned char> silentFrame()
{
    std::vector<unsigned char> frame(417, 0);
    frame[0] = 0xff;
    frame[1] = 0xfb;
    frame[2] = 0x90;
    frame[3] = 0x44;
    return frame;
}

// One endpoint of a station: its stream, its title sender and the ring an
// encoder would fill, kept topped up with frames.
class station
{
public:
    station(const std::string& name, testSupport::icecastServer& server, broadcastStallManager& stalls)
    {
        m_titles = std::make_unique<Tthread<calyxtoneMetadata>>("127.0.0.1", server.port(),
                                                                 server.sourcePassword(), titleTiming());
        m_stream = std::make_unique<Tthread<calyxtoneStream>>(
            calyxtoneStream::links{stalls, m_titles.get(), {}, name}, "127.0.0.1", server.port(),
            server.sourcePassword(), 128000, "mp3", &m_ring);
        m_feeder = std::thread([this] { feed(); });
        m_titles->start();
        m_stream->start();
    }
    station(const station&) = delete;
    station& operator=(const station&) = delete;
    ~station()
    {
        m_stop = true;
        m_feeder.join();
    }

    void title(const char* text)
    {
        metadataRecord r(text, metadata(), static_cast<int>(std::time(nullptr)));
        r.plainTitle = true;
        m_titles->queueMetadataRecord(r);
    }

    // After the quit flag went up.
    void join()
    {
        m_stream->join();
        m_titles->join();
    }

private:
    static calyxtoneMetadata::timing titleTiming()
    {
        calyxtoneMetadata::timing t;
        t.step = 20ms;
        t.retry = 200ms;
        return t;
    }

    void feed()
    {
        const std::vector<unsigned char> frame = silentFrame();
        while (!m_stop)
        {
            if (m_ring.freeSpaceLocked() < m_ring.capacity() / 2)
            {
                std::this_thread::sleep_for(20ms);
                continue;
            }
            m_ring.write(frame.data(), static_cast<std::uint32_t>(frame.size()));
        }
    }

    encoderBuffer m_ring;
    std::unique_ptr<Tthread<calyxtoneMetadata>> m_titles;
    std::unique_ptr<Tthread<calyxtoneStream>> m_stream;
    std::atomic<bool> m_stop{false};
    std::thread m_feeder;
};

std::string titleOf(const std::string& status)
{
    const std::string key = "\"title\":\"";
    const std::size_t at = status.find(key);
    return at == std::string::npos ? std::string()
                                   : status.substr(at + key.size(), status.find('"', at + key.size()) - at - key.size());
}
} // namespace

TEST(calyxtoneMountInUse, theRefusedEndpointLogsTheRefusalAndLeavesTheOwnersTitleAlone)
{
    testSupport::logCapture log;
    testSupport::icecastServer icecast;
    broadcastStallManager stalls{100ms};
    std::string status;
    {
        station owner("first", icecast, stalls);
        owner.title("Owner's show");
        ASSERT_TRUE(icecast.waitForStatus("\"title\":\"Owner's show\"", 30s, status)) << status << log.text();

        station intruder("second", icecast, stalls);
        const std::string refused = "Stream of endpoint second refused by 127.0.0.1:" + std::to_string(icecast.port() + 1);
        ASSERT_TRUE(log.waitFor('W', refused, 60s)) << log.text();
        // A new track on the refused station while it is refused again and
        // again: the owner's title stays.
        intruder.title("Intruder's show");
        EXPECT_TRUE(log.waitFor('W', refused, 60s, 4)) << log.text();
        status = icecast.statusJson();
        EXPECT_EQ(titleOf(status), "Owner's show") << status;
        EXPECT_EQ(log.count('W', "Stream of endpoint first refused"), 0) << log.text();
        EXPECT_EQ(log.count('I', "Host server gave success"), 1) << "only the owner's stream is up\n" << log.text();
        setQuitRequested(true);
        intruder.join();
        owner.join();
    }
    setQuitRequested(false);
}
