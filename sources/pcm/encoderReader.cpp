/*
 * Keeps one encoder's read, published and written offsets in step over a fixed buffer: writing
 * moves only the last of them, publishing brings the middle one up to it, and consuming moves the
 * first no further than the middle.
 */
#include "sources/pcm/encoderReader.h"

#include "runtime/text/stringUtil.h"

#include <cstring>
#include <stdexcept>

encoderReader::encoderReader(unsigned crossfadeSeconds, int sampleRate, int channels)
    : m_crossfader(crossfadeSeconds, sampleRate, channels), m_resampler(44100, 2, sampleRate, channels),
      m_buffer(std::make_unique_for_overwrite<unsigned char[]>(capacity))
{
}

void encoderReader::beginBlock() noexcept
{
    m_consumed = 0;
    m_published = 0;
    m_written = 0;
}

void encoderReader::append(const void* bytes, unsigned n)
{
    // Subtracting from the capacity cannot wrap, as m_written + n could for a huge n.
    if (n > capacity - m_written)
    {
        throw std::runtime_error("_setDecodedData data overrun");
    }
    if (n > 0)
    {
        std::memcpy(m_buffer.get() + m_written, bytes, n);
    }
    m_written += n;
}

unsigned char* encoderReader::appendArea(unsigned n) noexcept
{
    return n > capacity - m_written ? nullptr : m_buffer.get() + m_written;
}

void encoderReader::consume(unsigned n)
{
    // Unpublished bytes do not count, even if already written.
    if (n > pending())
    {
        throw std::logic_error("encoderDataConsumed attempt to consume more data than exists [" + tos(n) +
                               " " + tos(pending()) + "]");
    }
    m_consumed += n;
}
