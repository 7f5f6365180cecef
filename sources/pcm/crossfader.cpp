/*
 * Delays PCM by sending it through a byte ring and, during a fade, mixes the ring's old audio with
 * the new input. computeFadeLength() only sets how much is left to fade; later process() calls do
 * the mixing, over several blocks if needed. Fading input goes into the mix and not into the ring,
 * so the ring runs empty and fills again afterwards.
 */
#include "sources/pcm/crossfader.h"

#include "runtime/logging/message.h"
#include "runtime/logging/processLogger.h"
#include "runtime/text/stringUtil.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace
{
unsigned ringBytes(unsigned seconds, int sampleRate, int channels)
{
    if (sampleRate <= 0 || channels <= 0)
    {
        throw std::runtime_error("crossfader unsupported format " + tos(sampleRate) + "/" + tos(channels));
    }
    // Two bytes a sample: 5 seconds of 44100 Hz stereo take 882000 bytes. The 64-bit product lets
    // the check below see a size beyond 32 bits.
    const std::uint64_t bytes = std::uint64_t(seconds) * 2u * unsigned(sampleRate) * unsigned(channels);
    if (bytes > std::numeric_limits<std::uint32_t>::max())
    {
        throw std::runtime_error("crossfader length too large: " + tos(seconds) + " seconds");
    }
    return unsigned(bytes);
}

// Clamping comes before the cast, because converting an out-of-range double to an integer is
// undefined.
std::int16_t weighted(double value)
{
    const double t = std::trunc(value);
    return static_cast<std::int16_t>(std::clamp(t, -32768.0, 32767.0));
}
} // namespace

crossfader::crossfader(unsigned seconds, int sampleRate, int channels)
    : m_sampleRate(sampleRate), m_channels(channels), m_ringSize(ringBytes(seconds, sampleRate, channels)),
      m_ring(m_ringSize)
{
}

crossfader::~crossfader()
{
    try
    {
        const double scale = double(m_sampleRate) * m_channels;
        // Bytes divided by rate and channels, then halved for the two bytes a sample, give
        // seconds.
        processLog(makeInfoMessage("[CROSSFADER] in=" + tos(double(m_totalIn) / scale * 0.5) +
                                   " out=" + tos(double(m_totalOut) / scale * 0.5)));
    }
    catch (...)
    {
        // Only the summary line is lost.
    }
}

void crossfader::computeFadeLength()
{
    m_fadeRemaining = std::min(m_ringSize, m_ring.used());
}

unsigned crossfader::process(const std::int16_t* input, unsigned inputBytes, std::int16_t* output,
                             unsigned outputLimit)
{
    const unsigned produced = mix(input, inputBytes, output, outputLimit);
    m_totalIn += inputBytes;
    m_totalOut += produced;
    return produced;
}

unsigned crossfader::mix(const std::int16_t* input, unsigned n, std::int16_t* output, unsigned limit)
{
    // Whole samples only, so that every count below stays even.
    n &= ~1u;
    limit &= ~1u;
    if (m_ringSize == 0)
    {
        // A line of no length delays nothing and cannot fade.
        const unsigned k = std::min(n, limit);
        if (k > 0)
        {
            std::memcpy(output, input, k);
        }
        return k;
    }
    unsigned produced = 0;
    m_fadeRemaining = std::min(m_fadeRemaining, m_ring.used());
    if (m_fadeRemaining != 0)
    {
        const unsigned k = std::min({limit, m_fadeRemaining, m_ring.used(), n});
        // The old audio lands in output first and is mixed there in place, so output must not
        // overlap input.
        m_ring.readTHROW(output, k);
        // The old audio's weight falls by one step a sample: a full ring of 8 bytes holds 4
        // samples and gives 1, 0.75, 0.5 and 0.25. Counting from what remains lets the next call
        // carry on at the right weight.
        const double step = 1.0 / double(m_ringSize / 2);
        const unsigned r = m_fadeRemaining / 2;
        for (unsigned i = 0; i < k / 2; ++i)
        {
            const double w = double(r - i) * step;
            output[i] = weighted(output[i] * w + input[i] * (1.0 - w));
        }
        produced = k;
        m_fadeRemaining -= k;
        if (m_fadeRemaining != 0)
        {
            return produced;
        }
        // The fade ended inside this block; the rest of the input starts refilling the ring, now
        // empty.
        input += k / 2;
        output += k / 2;
        n -= k;
        limit -= k;
    }
    // A full ring first gives up as many bytes as the input can replace; one still filling takes
    // input without output. A block larger than the ring needs several passes: 12 bytes through a
    // full ring of 8 move as 8, then 4.
    while (n > 0 && limit > 0)
    {
        if (m_ring.full())
        {
            const unsigned m = std::min({limit, m_ring.used(), n});
            m_ring.readTHROW(output, m);
            output += m / 2;
            limit -= m;
            produced += m;
        }
        const unsigned w = std::min(n, m_ring.freeSpace());
        m_ring.writeTHROW(input, w);
        input += w / 2;
        n -= w;
    }
    return produced;
}
