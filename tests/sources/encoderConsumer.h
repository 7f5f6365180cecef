/*
 * Stands in for an encoder in tests of decodedData. The constructor registers the object and
 * starts a thread that polls for blocks, copies their bytes and reports them consumed, until stop
 * or the destructor ends it. Tests read copies of the collected data under the same lock the
 * thread appends with, so they may look while audio is still flowing.
 */
#pragma once

#include "sources/pcm/decodedData.h"
#include "tests/sources/pcmTestSupport.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sourcesTest
{

// An encoder thread: takes each block as it comes, in one piece or several,
// and keeps what it received.
class encoderConsumer
{
public:
    encoderConsumer(decodedData& data, int sampleRate, int channels, unsigned pieces = 1,
                    std::chrono::microseconds delay = std::chrono::microseconds(0))
        : m_data(data), m_pieces(pieces), m_delay(delay)
    {
        // Registration comes before the thread starts, because run identifies itself to m_data by
        // this pointer from its first call.
        m_data.registerEncoder(this, sampleRate, channels);
        m_thread = std::thread([this] { run(); });
    }
    encoderConsumer(const encoderConsumer&) = delete;
    encoderConsumer& operator=(const encoderConsumer&) = delete;
    ~encoderConsumer()
    {
        // The thread has to be joined before unregistering, or it could still ask for data under a
        // removed registration.
        stop();
        m_data.unregisterEncoder(this);
    }

    void stop()
    {
        // The flag is checked only between blocks, so a block already begun is consumed whole.
        // Calling stop again does nothing.
        m_stop = true;
        if (m_thread.joinable())
        {
            m_thread.join();
        }
    }

    std::vector<unsigned> blockSizes()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_blockSizes;
    }
    std::vector<std::int16_t> samples()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return pcmTest::fromBytes(m_bytes.data(), m_bytes.size());
    }
    // Runs when a block has arrived, before any of it is consumed.
    std::function<void()> onBlock;

private:
    void run()
    {
        while (!m_stop)
        {
            const unsigned available = m_data.encoderDataAvailable(this);
            if (available == 0)
            {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            if (onBlock)
            {
                onBlock();
            }
            std::this_thread::sleep_for(m_delay);
            unsigned left = available;
            for (unsigned piece = 0; piece < m_pieces && left > 0; ++piece)
            {
                // Pieces are rounded down to even so that no 16-bit sample is split, and the last
                // takes the remainder: 4096 bytes in 3 pieces gives 1364, 1364 and 1368.
                const unsigned n = piece + 1 == m_pieces ? left : (available / m_pieces) & ~1u;
                const unsigned char* p = m_data.encoderDataPtr(this);
                {
                    std::lock_guard<std::mutex> guard(m_lock);
                    m_bytes.insert(m_bytes.end(), p, p + n);
                }
                m_data.encoderDataConsumed(this, n);
                left -= n;
            }
            std::lock_guard<std::mutex> guard(m_lock);
            m_blockSizes.push_back(available);
        }
    }

    decodedData& m_data;
    unsigned m_pieces;
    std::chrono::microseconds m_delay;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<unsigned> m_blockSizes;
    std::vector<unsigned char> m_bytes;
    std::thread m_thread;
};

} // namespace sourcesTest
