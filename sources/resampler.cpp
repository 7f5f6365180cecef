/*
 * Converts blocks of 16-bit samples to another rate or channel count, or copies them when both
 * formats agree. configure() picks the way and resets the position; process() keeps the totals and
 * calls nullFunc() or resample(). Between blocks, resample() carries on from the last four input
 * frames, the exact position in the input and a flag for an output frame still waiting for input.
 * Blocks must therefore arrive in stream order, and maxInputFor() tells the caller how large one
 * may be for its output area.
 */
#include "sources/resampler.h"

#include "config/config.h"
#include "runtime/message.h"
#include "runtime/processLogger.h"
#include "runtime/stringUtil.h"
#include "sources/interpolationTable.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace
{
bool supported(int rate, int channels)
{
    return rate >= resampler::minRate && rate <= resampler::maxRate && channels >= 1 &&
           channels <= resampler::maxChannels;
}

std::string formatText(int rate, int channels)
{
    return tos(rate) + "/" + tos(channels);
}
} // namespace

resampler::resampler(int inputRate, int inputChannels, int outputRate, int outputChannels)
{
    configure(inputRate, inputChannels, outputRate, outputChannels);
}

resampler::~resampler()
{
    // An exception that left the destructor would end the program.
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
    if (!supported(inputRate, inputChannels) || !supported(outputRate, outputChannels))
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
    // Input frames per output frame, kept as a fraction so that no rounding error builds up: 44100
    // to 48000 gives 147/160.
    m_step = rational::of(inputRate).dividedBy(outputRate);
    std::memset(m_history, 0, sizeof m_history);
    m_target = 0;
    m_consumed = 0;
    m_position = rational::of(0).dividedBy(outputRate);
    m_fraction = m_position;
    m_waitingForInput = false;
}

void resampler::setInput(int rate, int channels)
{
    // An unchanged format must not reach configure(), which would zero the history and break the
    // sound between two blocks.
    if (rate != m_inputRate || channels != m_inputChannels)
    {
        configure(rate, channels, m_outputRate, m_outputChannels);
    }
}

unsigned resampler::process(const std::int16_t* input, unsigned inputBytes, std::int16_t* output,
                            unsigned outputLimit)
{
    m_bytesIn += inputBytes;
    // Bytes to seconds, at two bytes a sample: 176400 bytes of 44100 Hz stereo are 176400 / 2 *
    // 0.5 / 44100 = 1 second.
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
    // From 44100 to 48000 in stereo, 4096 bytes hold 1024 frames and perInput is 2, so (1024 - 2)
    // / 2 = 511 input frames or 2044 bytes are allowed. An area of no more than perInput frames
    // gives 0.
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
    // An empty block may come with null pointers, which memcpy must not be given even for zero
    // bytes.
    if (inputBytes > 0)
    {
        std::memcpy(output, input, inputBytes);
    }
    return inputBytes;
}

unsigned resampler::resample(const std::int16_t* input, unsigned inputBytes, std::int16_t* output,
                             unsigned limit)
{
    if (inputBytes == 0)
    {
        return 0;
    }
    // A partial trailing frame is never read.
    std::int64_t samplesLeft = std::int64_t(inputBytes / 2) / m_inputChannels * m_inputChannels;
    const std::int64_t capacity = limit / 2;
    std::int64_t written = 0;
    const bool stereoIn = m_inputChannels == 2;
    const bool stereoOut = m_outputChannels == 2;
    const std::int16_t* next = input;
    for (;;)
    {
        // Steps to the next output frame, unless the previous block ran out in the middle of one.
        // With step 2 and three input frames, the first output uses two; the next needs frame 4,
        // takes frame 3 and waits. The next block then fetches frame 4 without stepping again.
        if (!m_waitingForInput)
        {
            m_position += m_step;
            m_target = m_position.integerPart();
            m_fraction = m_position - m_target;
        }
        m_waitingForInput = false;
        bool exhausted = false;
        // Takes in frames up to the whole part of the position: several per output when the rate
        // falls, often none when it rises.
        while (m_consumed < m_target)
        {
            if (samplesLeft <= 0)
            {
                m_waitingForInput = true;
                exhausted = true;
                break;
            }
            for (auto& h : m_history)
            {
                h[0] = h[1];
                h[1] = h[2];
                h[2] = h[3];
            }
            m_history[0][3] = next[0];
            if (stereoIn)
            {
                m_history[1][3] = next[1];
            }
            next += m_inputChannels;
            samplesLeft -= m_inputChannels;
            ++m_consumed;
        }
        if (exhausted)
        {
            break;
        }
        if (written + m_outputChannels > capacity)
        {
            throw std::runtime_error("_resampler output limit exceeded");
        }
        const float f = static_cast<float>(m_fraction.value());
        const std::int16_t left = interpolate4Table(f, m_history[0]);
        if (!stereoIn)
        {
            output[written++] = left;
            if (stereoOut)
            {
                output[written++] = left;
            }
        }
        else
        {
            const std::int16_t right = interpolate4Table(f, m_history[1]);
            if (stereoOut)
            {
                output[written++] = left;
                output[written++] = right;
            }
            else
            {
                // Added in 32 bits, since 30000 + 20000 would not fit in 16; the mean, 25000,
                // does.
                output[written++] = static_cast<std::int16_t>((std::int32_t(left) + right) / 2);
            }
        }
        // Output that needs no further input may still be due here; it comes at the start of the
        // next block. With step 1/2, one input frame gives positions 1/2 and 1, and 3/2 follows
        // later. maxInputFor() leaves room for this.
        if (samplesLeft <= 0)
        {
            break;
        }
    }
    if (gConfig.resamplerdebug())
    {
        processLog(makeDebugMessage("[RESAMPLER] " + formatText(m_inputRate, m_inputChannels) + "->" +
                                    formatText(m_outputRate, m_outputChannels) + " " + tos(inputBytes) +
                                    "->" + tos(written * 2)));
    }
    return unsigned(written * 2);
}

void deleteResampler(resampler* r) noexcept
{
    delete r;
}
