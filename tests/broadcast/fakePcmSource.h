/*
 * Holds one queue of 16-bit samples per encoder, keyed by the encoder's pointer, behind the
 * encoderPcmSource interface. An encoder must register first; it then asks how many bytes wait,
 * reads them in place through a raw pointer and reports what it used, which takes those samples
 * off the front. The test side appends the same samples to every queue and looks at the results.
 * Every public method locks the one mutex, so test and encoder may run on different threads.
 */
#pragma once
// A PCM source for encoder tests: the test feeds samples per encoder and
// sees what each encoder took and whether it is still registered.

#include "broadcast/encoders/encoderPcmSource.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

class fakePcmSource : public encoderPcmSource
{
public:
    struct reader
    {
        int samplerate = 0;
        int channels = 0;
        std::vector<std::int16_t> pending;
        std::vector<int> consumed; // the size of every encoderDataConsumed
    };

    void registerEncoder(encoderBase* encoder, int samplerate, int channels) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto [it, added] = m_readers.emplace(encoder, reader{samplerate, channels, {}, {}});
        if (!added)
        {
            throw std::logic_error("registerEncoder Encoder is already registered");
        }
        // Room for everything a test feeds, so that feeding never moves the
        // samples an encoder is reading.
        it->second.pending.reserve(maxSamples);
        // Counts successful registrations and never goes down, so an encoder that registers,
        // unregisters and registers again leaves 2 here.
        ++m_registrations;
    }

    void unregisterEncoder(encoderBase* encoder) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Erasing also drops the encoder's unread samples and its consumed sizes, so consumedSizes
        // no longer reports them.
        if (m_readers.erase(encoder) == 0)
        {
            throw std::logic_error("unregisterEncoder Encoder is not registered");
        }
    }

    int encoderDataAvailable(encoderBase* encoder) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return static_cast<int>(find(encoder).pending.size() * 2);
    }

    // The pointer is used after the lock is released. It stays valid because the buffer is
    // reserved at registration, but after encoderDataConsumed it shows the samples that follow.
    const unsigned char* encoderDataPtr(encoderBase* encoder) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return reinterpret_cast<const unsigned char*>(find(encoder).pending.data());
    }

    void encoderDataConsumed(encoderBase* encoder, int bytes) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The failure fires once and before the lookup, so the queue and the recorded sizes stay
        // as they were and a retry can succeed.
        if (m_failConsume)
        {
            m_failConsume = false;
            throw std::logic_error("encoderDataConsumed attempt to consume more data than exists [test]");
        }
        reader& r = find(encoder);
        // Bytes are turned into whole samples: 4096 bytes need 2048 pending samples, otherwise the
        // erase below would run past the end.
        if (static_cast<std::size_t>(bytes / 2) > r.pending.size())
        {
            throw std::logic_error("encoderDataConsumed attempt to consume more data than exists [" +
                                   std::to_string(bytes) + "]");
        }
        r.pending.erase(r.pending.begin(), r.pending.begin() + bytes / 2);
        r.consumed.push_back(bytes);
    }

    static constexpr std::size_t maxSamples = 16 * 1024 * 1024;

    // Adds samples for every registered encoder.
    void feedAll(const std::vector<std::int16_t>& samples)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto& [encoder, r] : m_readers)
        {
            if (r.pending.size() + samples.size() > maxSamples)
            {
                throw std::logic_error("fakePcmSource fed too much");
            }
            r.pending.insert(r.pending.end(), samples.begin(), samples.end());
        }
    }

    bool isRegistered(encoderBase* encoder)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_readers.count(encoder) != 0;
    }
    std::size_t readerCount()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_readers.size();
    }
    int registrations()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_registrations;
    }
    std::size_t pendingBytes()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::size_t n = 0;
        for (auto& [encoder, r] : m_readers)
        {
            n += r.pending.size() * 2;
        }
        return n;
    }
    std::vector<int> consumedSizes()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<int> all;
        // Sizes come grouped by encoder in pointer order, so with several encoders this is not the
        // order in time.
        for (auto& [encoder, r] : m_readers)
        {
            all.insert(all.end(), r.consumed.begin(), r.consumed.end());
        }
        return all;
    }
    void failNextConsume()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_failConsume = true;
    }

private:
    // The caller must hold m_lock; locking here would lock the same non-recursive mutex twice. The
    // reference stays good until that encoder unregisters, since map entries do not move.
    reader& find(encoderBase* encoder)
    {
        const auto it = m_readers.find(encoder);
        if (it == m_readers.end())
        {
            throw std::logic_error("fakePcmSource could not find encoder");
        }
        return it->second;
    }

    std::mutex m_lock;
    std::map<encoderBase*, reader> m_readers;
    int m_registrations = 0;
    bool m_failConsume = false;
};
