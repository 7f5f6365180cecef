#include "control/gain/gainAnalyzer.h"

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

namespace
{

// Two frames side by side (left, right, left, right): the feed-forward sums
// and the older feedback terms work on twice the lanes of a stereo pair.
using framePair = float __attribute__((vector_size(16)));
using doublePair = double __attribute__((vector_size(16)));

template <typename T> framePair loadFrames(const T* first)
{
    framePair v;
    std::memcpy(&v, first, sizeof v);
    return v;
}

framePair spread(float high, float low)
{
    return framePair{low, low, high, high};
}

} // namespace

void gainAnalyzer::countBlock()
{
    if (m_diverged)
    {
        m_fill = 0;
        return;
    }
    const std::size_t n = static_cast<std::size_t>(m_blockLength);
    const auto& b = gainCoefficients::yuleFeedForward[m_rateIndex];
    const auto& a = gainCoefficients::yuleFeedback[m_rateIndex];
    const auto& bb = gainCoefficients::butterFeedForward[m_rateIndex];
    const auto& ba = gainCoefficients::butterFeedback[m_rateIndex];

    const stereoPair* in = m_in.data() + yuleOrder;
    // The non-recursive half of the equal-loudness filter: no sample waits
    // for another, so two frames are summed at once.
    stereoPair* forward = m_forward.data();
    std::size_t k = 0;
    for (; k + 1 < n; k += 2)
    {
        const stereoPair* x = in + k;
        const framePair sum = (((b[0] * loadFrames(x) + b[1] * loadFrames(x - 1)) +
                                (b[2] * loadFrames(x - 2) + b[3] * loadFrames(x - 3))) +
                               ((b[4] * loadFrames(x - 4) + b[5] * loadFrames(x - 5)) +
                                (b[6] * loadFrames(x - 6) + b[7] * loadFrames(x - 7)))) +
                              ((b[8] * loadFrames(x - 8) + b[9] * loadFrames(x - 9)) +
                               (b[10] * loadFrames(x - 10) + denormalGuard));
        std::memcpy(static_cast<void*>(forward + k), &sum, sizeof sum);
    }
    for (; k < n; ++k)
    {
        const stereoPair* x = in + k;
        forward[k] = (((b[0] * x[0] + b[1] * x[-1]) + (b[2] * x[-2] + b[3] * x[-3])) +
                      ((b[4] * x[-4] + b[5] * x[-5]) + (b[6] * x[-6] + b[7] * x[-7]))) +
                     ((b[8] * x[-8] + b[9] * x[-9]) + (b[10] * x[-10] + denormalGuard));
    }
    // The recursive halves, equal-loudness then high-pass. The older terms
    // are summed first, two outputs per lane pair, so each sample waits on its
    // predecessor for one multiply and one subtraction only. The coefficients
    // are laid out once, not per sample.
    const framePair a98 = spread(a[8], a[9]), a76 = spread(a[6], a[7]);
    const framePair a54 = spread(a[4], a[5]), a32 = spread(a[2], a[3]);
    const stereoPair a1{a[1], a[1]}, a0{a[0], a[0]};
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
    for (k = 0; k < n; ++k)
    {
        const stereoPair* p = y + k;
        const framePair quad = (a98 * loadFrames(p - 10) + a76 * loadFrames(p - 8)) +
                               (a54 * loadFrames(p - 6) + a32 * loadFrames(p - 4));
        const stereoPair older = stereoPair{quad[0], quad[1]} + stereoPair{quad[2], quad[3]};
        const stereoPair e = (forward[k] - (older + a1 * e2)) - a0 * e1;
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
    // Four running sums, so the additions do not wait on each other.
    doublePair sums[2] = {};
    for (k = 0; k + 1 < n; k += 2)
    {
        const doublePair first = __builtin_convertvector(out[k], doublePair);
        const doublePair second = __builtin_convertvector(out[k + 1], doublePair);
        sums[0] += first * first;
        sums[1] += second * second;
    }
    for (; k < n; ++k)
    {
        const doublePair last = __builtin_convertvector(out[k], doublePair);
        sums[0] += last * last;
    }
    const doublePair both = sums[0] + sums[1];
    const double sum = both[0] + both[1];
    m_butterIn = {x2, x1};
    m_butterOut = {h2, h1};
    std::copy(in + n - yuleOrder, in + n, m_in.begin());
    std::copy(y + n - yuleOrder, y + n, m_out.begin());

    if (!std::isfinite(sum))
    {
        // The filter ran away (the published 88200 Hz row is not stable):
        // no level of this stream means anything any more.
        m_diverged = true;
        m_fill = 0;
        return;
    }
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
