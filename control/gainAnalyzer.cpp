#include "control/gainAnalyzer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

constexpr std::size_t yuleOrder = gainCoefficients::yuleOrder;
constexpr std::size_t butterOrder = gainCoefficients::butterOrder;

// 50 ms per block; 22050 Hz rounds up to 1103, 11025 Hz down to 551.
constexpr std::array<int, gainCoefficients::rateCount> blockLengths{4800, 4410, 3200, 2400, 2205, 1600,
                                                                    1200, 1103, 800,  600,  551,  400};

// Keeps float sums of tiny values out of the denormal range.
constexpr float denormalGuard = 1e-10f;

constexpr float referenceLevel = 64.82f;

} // namespace

const std::array<int, gainCoefficients::rateCount>& gainAnalyzer::sampleRates()
{
    static const std::array<int, gainCoefficients::rateCount> rates{96000, 88200, 64000, 48000, 44100, 32000,
                                                                    24000, 22050, 16000, 12000, 11025, 8000};
    return rates;
}

std::unique_ptr<gainAnalyzer> gainAnalyzer::create(int sampleRate)
{
    const auto& rates = sampleRates();
    const auto found = std::find(rates.begin(), rates.end(), sampleRate);
    if (found == rates.end())
    {
        return nullptr;
    }
    const auto index = static_cast<std::size_t>(found - rates.begin());
    return std::unique_ptr<gainAnalyzer>(new gainAnalyzer(index, blockLengths[index]));
}

gainAnalyzer::gainAnalyzer(std::size_t rateIndex, int blockLength)
    : m_rateIndex(rateIndex), m_blockLength(blockLength),
      m_in(static_cast<std::size_t>(blockLength) + yuleOrder),
      m_out(static_cast<std::size_t>(blockLength) + yuleOrder),
      m_forward(static_cast<std::size_t>(blockLength)), m_histogram(levelSteps, 0)
{
}

void gainAnalyzer::analyze(const float* samples, int channels, std::size_t frames)
{
    if (channels < 1)
    {
        return;
    }
    const auto stride = static_cast<std::size_t>(channels);
    const std::size_t rightOffset = channels >= 2 ? 1 : 0;
    std::size_t frame = 0;
    while (frame < frames)
    {
        const std::size_t room = static_cast<std::size_t>(m_blockLength - m_fill);
        const std::size_t take = std::min(room, frames - frame);
        stereoPair* block = m_in.data() + yuleOrder + m_fill;
        const float* in = samples + frame * stride;
        if (stride == 2)
        {
            std::memcpy(static_cast<void*>(block), in, take * sizeof(stereoPair));
        }
        else
        {
            for (std::size_t i = 0; i < take; ++i, in += stride)
            {
                block[i] = stereoPair{in[0], in[rightOffset]};
            }
        }
        m_fill += static_cast<int>(take);
        frame += take;
        if (m_fill == m_blockLength)
        {
            countBlock();
        }
    }
}

void gainAnalyzer::countBlock()
{
    const std::size_t n = static_cast<std::size_t>(m_blockLength);
    const auto& b = gainCoefficients::yuleFeedForward[m_rateIndex];
    const auto& a = gainCoefficients::yuleFeedback[m_rateIndex];
    const auto& bb = gainCoefficients::butterFeedForward[m_rateIndex];
    const auto& ba = gainCoefficients::butterFeedback[m_rateIndex];

    const stereoPair* in = m_in.data() + yuleOrder;
    // The non-recursive half of the equal-loudness filter: no sample waits
    // for another, so they overlap in the processor.
    stereoPair* forward = m_forward.data();
    for (std::size_t k = 0; k < n; ++k)
    {
        const stereoPair* x = in + k;
        forward[k] = (((b[0] * x[0] + b[1] * x[-1]) + (b[2] * x[-2] + b[3] * x[-3])) +
                      ((b[4] * x[-4] + b[5] * x[-5]) + (b[6] * x[-6] + b[7] * x[-7]))) +
                     ((b[8] * x[-8] + b[9] * x[-9]) + (b[10] * x[-10] + denormalGuard));
    }
    // The recursive halves, equal-loudness then high-pass. The older terms
    // are summed first, so each sample waits on its predecessor for one
    // multiply and one subtraction only. The coefficients go in as pairs
    // made once, not per sample.
    stereoPair ya[yuleOrder];
    for (std::size_t j = 0; j < yuleOrder; ++j)
    {
        ya[j] = stereoPair{a[j], a[j]};
    }
    const stereoPair hb0{bb[0], bb[0]}, hb1{bb[1], bb[1]}, hb2{bb[2], bb[2]};
    const stereoPair ha1{ba[0], ba[0]}, ha2{ba[1], ba[1]};
    const stereoPair guard{denormalGuard, denormalGuard};
    stereoPair* y = m_out.data() + yuleOrder;
    stereoPair x1 = m_butterIn[1], x2 = m_butterIn[0];
    stereoPair h1 = m_butterOut[1], h2 = m_butterOut[0];
    // The high-pass output takes the place of the feed-forward sum it no
    // longer needs.
    stereoPair* out = forward;
    // The two newest outputs stay in registers: reading back what the last
    // step stored would put a memory round trip on the critical path.
    stereoPair e1 = y[-1], e2 = y[-2];
    for (std::size_t k = 0; k < n; ++k)
    {
        const stereoPair* p = y + k;
        const stereoPair older = ((ya[9] * p[-10] + ya[8] * p[-9]) + (ya[7] * p[-8] + ya[6] * p[-7])) +
                                 ((ya[5] * p[-6] + ya[4] * p[-5]) + (ya[3] * p[-4] + ya[2] * p[-3]));
        const stereoPair e = (forward[k] - (older + ya[1] * e2)) - ya[0] * e1;
        y[k] = e;
        e2 = e1;
        e1 = e;
        const stereoPair h = ((guard + hb0 * e + hb1 * x1 + hb2 * x2) - ha2 * h2) - ha1 * h1;
        x2 = x1;
        x1 = e;
        h2 = h1;
        h1 = h;
        out[k] = h;
    }
    double sumLeft = 0.0;
    double sumRight = 0.0;
    for (std::size_t k = 0; k < n; ++k)
    {
        sumLeft += static_cast<double>(out[k][0]) * out[k][0];
        sumRight += static_cast<double>(out[k][1]) * out[k][1];
    }
    const double sum = sumLeft + sumRight;
    m_butterIn = {x2, x1};
    m_butterOut = {h2, h1};
    std::copy(in + n - yuleOrder, in + n, m_in.begin());
    std::copy(y + n - yuleOrder, y + n, m_out.begin());

    const double level = 1000.0 * std::log10(0.5 * sum / m_blockLength + 1e-37);
    const double clamped = std::clamp(level, 0.0, static_cast<double>(levelSteps - 1));
    m_histogram[static_cast<std::size_t>(clamped)] += 1;
    m_fill = 0;
}

std::uint64_t gainAnalyzer::blockCount() const
{
    std::uint64_t total = 0;
    for (const std::uint32_t count : m_histogram)
    {
        total += count;
    }
    return total;
}

float gainAnalyzer::result() const
{
    const std::uint64_t total = blockCount();
    if (total == 0)
    {
        return 0.0f;
    }
    // The level that the loudest 5% of the blocks reach.
    auto remaining = static_cast<std::uint64_t>(std::ceil(static_cast<double>(total) * 0.05));
    std::size_t i = levelSteps - 1;
    for (; i > 0; --i)
    {
        if (m_histogram[i] >= remaining)
        {
            break;
        }
        remaining -= m_histogram[i];
    }
    return referenceLevel - static_cast<float>(i) / 100.0f;
}
