#include "sources/resampler.h"

#include "config/config.h"
#include "runtime/message.h"
#include "runtime/processLogger.h"
#include "runtime/stringUtil.h"
#include "sources/decodedFormat.h"
#include "sources/interpolationTable.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace
{
std::string formatText(int rate, int channels)
{
    return tos(rate) + "/" + tos(channels);
}
} // namespace

resampler::resampler(int inputRate, int inputChannels, int outputRate, int outputChannels)
    : m_table(&interpolationTable::packedRows())
{
    configure(inputRate, inputChannels, outputRate, outputChannels);
}

resampler::~resampler()
{
    try
    {
        processLog(makeInfoMessage("[RESAMPLER] tIn=" + tos(m_secondsIn) + " tOut=" + tos(m_secondsOut) +
                                   " bIn=" + tos(m_bytesIn) + " bOut=" + tos(m_bytesOut)));
    }
    catch (...)
    {
        // Only the summary line is lost.
    }
}

void resampler::configure(int inputRate, int inputChannels, int outputRate, int outputChannels)
{
    if (!decodedFormat::acceptable(inputRate, inputChannels) ||
        !decodedFormat::acceptable(outputRate, outputChannels))
    {
        throw std::runtime_error("resampler unsupported format " + formatText(inputRate, inputChannels) +
                                 " -> " + formatText(outputRate, outputChannels));
    }
    m_resampling = inputRate != outputRate || inputChannels != outputChannels;
    processLog(makeInfoMessage((m_resampling ? "[RESAMPLER] Resampling " : "[RESAMPLER] Deactivated ") +
                               formatText(inputRate, inputChannels) +
                               " == " + formatText(outputRate, outputChannels)));
    m_inputRate = inputRate;
    m_inputChannels = inputChannels;
    m_outputRate = outputRate;
    m_outputChannels = outputChannels;
    m_stepFrames = inputRate / outputRate;
    const std::int64_t stepPhases = std::int64_t(inputRate % outputRate) * interpolationTable::phases;
    m_stepPhases = int(stepPhases / outputRate);
    m_stepSub = int(stepPhases % outputRate);
    if (m_windowCapacity < 8)
    {
        m_window = std::make_unique<std::int16_t[]>(8);
        m_windowCapacity = 8;
    }
    std::memset(m_window.get(), 0, 8 * sizeof(std::int16_t));
    m_target = 0;
    m_phase = 0;
    m_sub = 0;
    m_consumed = 0;
    m_waitingForInput = false;
}

void resampler::setInput(int rate, int channels)
{
    if (rate != m_inputRate || channels != m_inputChannels)
    {
        configure(rate, channels, m_outputRate, m_outputChannels);
    }
}

unsigned resampler::process(const std::int16_t* input, unsigned inputBytes, std::int16_t* output,
                            unsigned outputLimit)
{
    m_bytesIn += inputBytes;
    m_secondsIn += double(inputBytes) / m_inputChannels * 0.5 / m_inputRate;
    const unsigned written = m_resampling ? resample(input, inputBytes, output, outputLimit)
                                          : nullFunc(input, inputBytes, output, outputLimit);
    m_bytesOut += written;
    m_secondsOut += double(written) / m_outputChannels * 0.5 / m_outputRate;
    return written;
}

unsigned resampler::maxInputFor(unsigned outputLimit) const
{
    const std::uint64_t inFrameBytes = 2u * m_inputChannels;
    const std::uint64_t outFrameBytes = 2u * m_outputChannels;
    if (!m_resampling)
    {
        return unsigned(outputLimit / inFrameBytes * inFrameBytes);
    }
    // Each input frame yields at most ceil(out/in) frames, and one frame may
    // be left over from the previous block.
    const std::uint64_t outFrames = outputLimit / outFrameBytes;
    const std::uint64_t perInput = (std::uint64_t(m_outputRate) + m_inputRate - 1) / m_inputRate;
    const std::uint64_t inFrames = outFrames > perInput ? (outFrames - perInput) / perInput : 0;
    return unsigned(inFrames * inFrameBytes);
}

unsigned resampler::nullFunc(const std::int16_t* input, unsigned inputBytes, std::int16_t* output,
                             unsigned limit)
{
    if (inputBytes > limit)
    {
        throw std::runtime_error("_nullFunc output limit exceeded");
    }
    if (inputBytes > 0)
    {
        std::memcpy(output, input, inputBytes);
    }
    return inputBytes;
}

template <int inChannels, int outChannels>
unsigned resampler::convertFrames(std::int64_t frames, std::int16_t* output, std::int64_t capacity)
{
    // Frame k of the window is input frame m_consumed - 4 + k.
    const std::int64_t start = m_consumed;
    const std::int64_t end = start + frames;
    std::int64_t target = m_target;
    int phase = m_phase;
    int sub = m_sub;
    std::int64_t written = 0;
    bool waiting = m_waitingForInput;
    const std::int16_t* window = m_window.get();
    const std::int64_t stepFrames = m_stepFrames;
    const int stepPhases = m_stepPhases;
    const int stepSub = m_stepSub;
    const int denominator = m_outputRate;
    for (;;)
    {
        if (!waiting)
        {
            // Carries without branches: they come at no regular interval.
            sub += stepSub;
            const int subCarry = sub >= denominator;
            sub -= subCarry * denominator;
            phase += stepPhases + subCarry;
            const int phaseCarry = phase >= interpolationTable::phases;
            phase -= phaseCarry * interpolationTable::phases;
            target += stepFrames + phaseCarry;
        }
        waiting = target > end;
        if (waiting)
        {
            break;
        }
        if (written + outChannels > capacity)
        {
            m_target = target;
            m_phase = phase;
            m_sub = sub;
            m_waitingForInput = false;
            keepHistory(target - start);
            m_consumed = target;
            throw std::runtime_error("_resampler output limit exceeded");
        }
        const interpolationTable::packedRow& k = (*m_table)[phase];
        const std::int16_t* frame = window + (target - start) * inChannels;
        if constexpr (inChannels == 1)
        {
            const std::int16_t l = interpolationTable::filterMono(k, frame);
            output[written++] = l;
            if constexpr (outChannels == 2)
            {
                output[written++] = l;
            }
        }
        else if constexpr (outChannels == 2)
        {
            interpolationTable::filterStereo(k, frame, output + written);
            written += 2;
        }
        else
        {
            std::int16_t both[2];
            interpolationTable::filterStereo(k, frame, both);
            output[written++] = static_cast<std::int16_t>((std::int32_t(both[0]) + both[1]) / 2);
        }
        if (target == end)
        {
            break;
        }
    }
    m_target = target;
    m_phase = phase;
    m_sub = sub;
    m_waitingForInput = waiting;
    keepHistory(frames);
    m_consumed = end;
    return unsigned(written * 2);
}

void resampler::keepHistory(std::int64_t taken) noexcept
{
    std::memmove(m_window.get(), m_window.get() + taken * m_inputChannels,
                 4 * std::size_t(m_inputChannels) * sizeof(std::int16_t));
}

unsigned resampler::resample(const std::int16_t* input, unsigned inputBytes, std::int16_t* output,
                             unsigned limit)
{
    if (inputBytes == 0)
    {
        return 0;
    }
    // A partial trailing frame is never read.
    const std::int64_t frames = std::int64_t(inputBytes / 2) / m_inputChannels;
    const std::size_t history = 4 * std::size_t(m_inputChannels);
    const std::size_t needed = history + std::size_t(frames) * unsigned(m_inputChannels);
    if (needed > m_windowCapacity)
    {
        auto grown = std::make_unique_for_overwrite<std::int16_t[]>(needed);
        std::memcpy(grown.get(), m_window.get(), history * sizeof(std::int16_t));
        m_window = std::move(grown);
        m_windowCapacity = needed;
    }
    if (frames > 0)
    {
        std::memcpy(m_window.get() + history, input, (needed - history) * sizeof(std::int16_t));
    }
    const std::int64_t capacity = limit / 2;
    unsigned written = 0;
    if (m_inputChannels == 1)
    {
        written = m_outputChannels == 1 ? convertFrames<1, 1>(frames, output, capacity)
                                        : convertFrames<1, 2>(frames, output, capacity);
    }
    else
    {
        written = m_outputChannels == 1 ? convertFrames<2, 1>(frames, output, capacity)
                                        : convertFrames<2, 2>(frames, output, capacity);
    }
    if (gConfig.resamplerdebug())
    {
        processLog(makeDebugMessage("[RESAMPLER] " + formatText(m_inputRate, m_inputChannels) + "->" +
                                    formatText(m_outputRate, m_outputChannels) + " " + tos(inputBytes) +
                                    "->" + tos(written)));
    }
    return written;
}

void deleteResampler(resampler* r) noexcept
{
    delete r;
}
