#include "sources/pcm/encoderReader.h"

#include "runtime/text/stringUtil.h"

#include <cstring>
#include <stdexcept>

encoderReader::encoderReader(unsigned crossfadeSeconds, int sampleRate, int channels)
    : m_crossfader(crossfadeSeconds, sampleRate, channels), m_resampler(44100, 2, sampleRate, channels),
      m_buffer(std::make_unique_for_overwrite<unsigned char[]>(capacity)), m_readPosition(m_buffer.get())
{
}

void encoderReader::beginBlock() noexcept
{
    m_readPosition = m_buffer.get();
    m_pending = 0;
}

void encoderReader::append(const void* bytes, unsigned n)
{
    if (n > capacity - m_pending)
    {
        throw std::runtime_error("_setDecodedData data overrun");
    }
    if (n > 0)
    {
        std::memcpy(m_buffer.get() + m_pending, bytes, n);
    }
    m_pending += n;
}

unsigned char* encoderReader::appendArea(unsigned n) noexcept
{
    return n > capacity - m_pending ? nullptr : m_buffer.get() + m_pending;
}

void encoderReader::consume(unsigned n)
{
    if (n > m_pending)
    {
        throw std::logic_error("encoderDataConsumed attempt to consume more data than exists [" + tos(n) +
                               " " + tos(m_pending) + "]");
    }
    m_pending -= n;
    m_readPosition += n;
}
