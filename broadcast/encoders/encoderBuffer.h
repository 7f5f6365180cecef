#pragma once
// An encoder's output ring, with the bitrate the encoder really achieves
// beside it, for the broadcaster's byte credit. Also says whether the
// encoder behind it has failed, so the endpoint can report it.
// Threading: the ring as circularBuffer (the encoder writes, the
// broadcaster reads); the measurement and the failed flag from any thread.

#include "runtime/buffers/circularBuffer.h"
#include "runtime/sync/mutex.h"

#include <atomic>

class encoderBuffer : public circularBuffer
{
public:
    static constexpr std::uint32_t defaultCapacity = 0x40000;

    explicit encoderBuffer(std::uint32_t capacity = defaultCapacity) : circularBuffer(capacity) {}

    // Bits per second of audio; negative while nothing was measured.
    void setMeasuredBitrate(double bitsPerSecond)
    {
        stackLock guard(m_rateLock);
        m_measured = bitsPerSecond;
    }
    double measuredBitrate()
    {
        stackLock guard(m_rateLock);
        return m_measured;
    }

    void setProducerFailed() { m_producerFailed.store(true); }
    bool producerFailed() const { return m_producerFailed.load(); }

private:
    Zelk_namespace::mutex m_rateLock;
    double m_measured = -1.0;
    std::atomic<bool> m_producerFailed{false};
};
