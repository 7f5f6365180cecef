#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>

// Reads a byte array most significant bit first, for frame headers.
// Threading: a local tool of one thread.
class bitReader
{
public:
    bitReader(const unsigned char* bytes, std::size_t count) : m_bytesLeft(count), m_next(bytes) {}

    // Reads n bits into the destination; throws std::runtime_error
    // "Inadequate header bits" when the bytes run out.
    template <typename T> void read(int n, T& destination)
    {
        destination = 0;
        for (int i = 0; i < n; ++i)
        {
            if (m_bitsLeft == 0)
            {
                refill();
            }
            destination = static_cast<T>(destination * 2 + (m_current >> 7));
            m_current = static_cast<uint8_t>(m_current << 1);
            --m_bitsLeft;
        }
    }

    void refill()
    {
        if (m_bytesLeft == 0)
        {
            throw std::runtime_error("Inadequate header bits");
        }
        m_current = *m_next++;
        --m_bytesLeft;
        m_bitsLeft = 8;
    }

private:
    std::size_t m_bytesLeft;
    const unsigned char* m_next;
    int m_bitsLeft = 0;
    uint8_t m_current = 0;
};
