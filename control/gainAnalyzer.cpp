#include "control/gainAnalyzer.h"

#include <algorithm>
#include <cmath>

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
    : m_rateIndex(rateIndex), m_blockLength(blockLength), m_left(static_cast<std::size_t>(blockLength)),
      m_right(static_cast<std::size_t>(blockLength)),
      m_work(static_cast<std::size_t>(blockLength) + yuleOrder),
      m_stage(static_cast<std::size_t>(blockLength) + yuleOrder), m_histogram(levelSteps, 0)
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
        float* left = m_left.data() + m_fill;
        float* right = m_right.data() + m_fill;
        const float* in = samples + frame * stride;
        for (std::size_t i = 0; i < take; ++i, in += stride)
        {
            left[i] = in[0];
            right[i] = in[rightOffset];
        }
        m_fill += static_cast<int>(take);
        frame += take;
        if (m_fill == m_blockLength)
        {
            countBlock();
        }
    }
}

double gainAnalyzer::filterBlock(std::vector<float>& block, channelFilter& filter)
{
    const std::size_t n = block.size();
    const auto& b = gainCoefficients::yuleFeedForward[m_rateIndex];
    const auto& a = gainCoefficients::yuleFeedback[m_rateIndex];
    const auto& bb = gainCoefficients::butterFeedForward[m_rateIndex];
    const auto& ba = gainCoefficients::butterFeedback[m_rateIndex];

    // Inputs with their history in front: x[k] at in[yuleOrder + k].
    float* in = m_work.data();
    std::copy(filter.yuleIn.begin(), filter.yuleIn.end(), in);
    std::copy(block.begin(), block.end(), in + yuleOrder);
    float* out = m_stage.data();
    std::copy(filter.yuleOut.begin(), filter.yuleOut.end(), out);
    for (std::size_t k = 0; k < n; ++k)
    {
        const float* x = in + yuleOrder + k;
        const float* y = out + yuleOrder + k;
        float acc = denormalGuard + x[0] * b[0];
        for (std::size_t j = 1; j <= yuleOrder; ++j)
        {
            acc += x[-static_cast<std::ptrdiff_t>(j)] * b[j] - y[-static_cast<std::ptrdiff_t>(j)] * a[j - 1];
        }
        out[yuleOrder + k] = acc;
    }
    std::copy(in + n, in + n + yuleOrder, filter.yuleIn.begin());
    std::copy(out + n, out + n + yuleOrder, filter.yuleOut.begin());

    // The high-pass stage reads the equal-loudness output and writes the
    // block back in place.
    float x1 = filter.butterIn[1], x2 = filter.butterIn[0];
    float y1 = filter.butterOut[1], y2 = filter.butterOut[0];
    const float* eq = out + yuleOrder;
    double sum = 0.0;
    for (std::size_t k = 0; k < n; ++k)
    {
        const float x0 = eq[k];
        const float y0 = denormalGuard + x0 * bb[0] + x1 * bb[1] + x2 * bb[2] - y1 * ba[0] - y2 * ba[1];
        block[k] = y0;
        sum += static_cast<double>(y0) * static_cast<double>(y0);
        x2 = x1;
        x1 = x0;
        y2 = y1;
        y1 = y0;
    }
    filter.butterIn = {x2, x1};
    filter.butterOut = {y2, y1};
    return sum;
}

void gainAnalyzer::countBlock()
{
    const double sum = filterBlock(m_left, m_leftFilter) + filterBlock(m_right, m_rightFilter);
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
