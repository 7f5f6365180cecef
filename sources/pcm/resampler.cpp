/*
 * Converts 16-bit PCM between sample rates and channel counts block by block, carrying the
 * position and the last four input frames across calls. process counts the traffic and either
 * copies the block or has resample pick the convertFrames instance for the channel counts.
 * convertFrames treats the edges of a block with full checks and leaves the long run between them
 * to stream. configure resets the carried position and history, so it belongs between streams, not
 * between blocks.
 */
#include "sources/pcm/resampler.h"

#include "config/access/config.h"
#include "runtime/logging/message.h"
#include "runtime/logging/processLogger.h"
#include "runtime/text/stringUtil.h"
#include "sources/decoders/decodedFormat.h"
#include "sources/pcm/interpolationTable.h"

#include <algorithm>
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
    // Checked before anything is assigned, so a rejected format leaves the settings as they were.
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
    // One output step is inputRate / outputRate input frames, kept as whole frames, 1/128 phases
    // and a remainder in 1/outputRate of a phase, so no rounding error builds up. From 44100 to
    // 48000 it is 0 frames, 117 phases and 28800, as 44100 * 128 = 117 * 48000 + 28800.
    m_stepFrames = inputRate / outputRate;
    const std::int64_t stepPhases = std::int64_t(inputRate % outputRate) * interpolationTable::phases;
    m_stepPhases = int(stepPhases / outputRate);
    m_stepSub = int(stepPhases % outputRate);
    // Silence stands in for the four frames before the first one.
    std::memset(m_joint, 0, sizeof m_joint);
    m_schedule.build(inputRate, outputRate);
    m_target = 0;
    m_phase = 0;
    m_sub = 0;
    m_consumed = 0;
    m_waitingForInput = false;
}

void resampler::setInput(int rate, int channels)
{
    // configure clears history and position, so naming the same format again must not reach it, or
    // the stream would break between blocks.
    if (rate != m_inputRate || channels != m_inputChannels)
    {
        configure(rate, channels, m_outputRate, m_outputChannels);
    }
}

unsigned resampler::process(const std::int16_t* input, unsigned inputBytes, std::int16_t* output,
                            unsigned outputLimit)
{
    m_bytesIn += inputBytes;
    // Counted per block because the input format may change while the totals run on: 176400 stereo
    // bytes at 44100 Hz are one second.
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
    // From 44100 to 48000, both stereo, a limit of 4096 bytes is 1024 frames and perInput is 2, so
    // (1024 - 2) / 2 = 511 input frames, or 2044 bytes, are allowed. A limit of perInput frames or
    // fewer gives 0.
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

namespace
{
struct stepper
{
    std::int64_t frames;
    int phases;
    int sub;
    int denominator;

    void advance(resampler::position& p) const
    {
        // Carries without branches: they come at no regular interval.
        p.sub += sub;
        // Both subs are below the denominator and both phases below 128, so one carry per place is
        // enough. From 44100 to 48000, phase 117 and sub 28800 step to sub 57600, which becomes
        // 9600 with a carry; phase 117 + 117 + 1 = 235 becomes 107, and the target moves on one
        // frame.
        const int subCarry = p.sub >= denominator;
        p.sub -= subCarry * denominator;
        p.phase += phases + subCarry;
        const int phaseCarry = p.phase >= interpolationTable::phases;
        p.phase -= phaseCarry * interpolationTable::phases;
        p.target += frames + phaseCarry;
    }

    // How many steps from p all stay before frame `end`: the position is
    // p.target + (phase * denominator + sub) / (128 * denominator) and each
    // step adds inputRate / denominator.
    std::int64_t stepsBefore(const resampler::position& p, std::int64_t end, int inputRate) const
    {
        const std::int64_t unit = std::int64_t(interpolationTable::phases) * denominator;
        const std::int64_t room = (end - p.target) * unit - (std::int64_t(p.phase) * denominator + p.sub);
        // The 1 taken off room keeps the last step strictly before end. From 44100 to 22050 a step
        // is two frames; with ten frames of room and phase 0 the result is 4, since a fifth step
        // would land on end itself.
        return room > 0 ? (room - 1) / (std::int64_t(interpolationTable::phases) * inputRate) : 0;
    }
};

// The four window frames from frame k on: frames 0 to 3 are the history, the
// rest the caller's block. Outputs that reach into the history read the
// joint, which holds the history followed by the block's first frames; all
// others read the block in place.
template <int channels> struct window
{
    const std::int16_t* joint;
    const std::int16_t* block;

    const std::int16_t* frames(std::int64_t k) const
    {
        return k < resampler::historyFrames ? joint + k * channels
                                            : block + (k - resampler::historyFrames) * channels;
    }
};

template <int inChannels, int outChannels>
void emit(const interpolationTable::packedRow& k, const std::int16_t* frame, std::int16_t* output)
{
    if constexpr (inChannels == 1)
    {
        const std::int16_t l = interpolationTable::filterMono(k, frame);
        output[0] = l;
        if constexpr (outChannels == 2)
        {
            output[1] = l;
        }
    }
    else if constexpr (outChannels == 2)
    {
        interpolationTable::filterStereo(k, frame, output);
    }
    else
    {
        std::int16_t both[2];
        interpolationTable::filterStereo(k, frame, both);
        // The channels are averaged after filtering, with truncation towards zero; emitPair has to
        // round the same way.
        output[0] = static_cast<std::int16_t>((std::int32_t(both[0]) + both[1]) / 2);
    }
}

#if defined(__SSE2__)
// Two stereo frames' outputs, filtered together, stored as emit stores them
// one by one.
template <int outChannels> void emitPair(__m128i scaled, std::int16_t* output)
{
    if constexpr (outChannels == 2)
    {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(output), _mm_packs_epi32(scaled, scaled));
    }
    else
    {
        // (left + right) / 2 truncated towards zero, for both frames.
        const __m128i sums = _mm_add_epi32(scaled, _mm_shuffle_epi32(scaled, _MM_SHUFFLE(2, 3, 0, 1)));
        // Adding the sign bit turns the shift's rounding down into truncation: a sum of -3 becomes
        // -2, then -1, as the division in emit gives.
        const __m128i halves = _mm_srai_epi32(_mm_add_epi32(sums, _mm_srli_epi32(sums, 31)), 1);
        const __m128i both = _mm_shuffle_epi32(halves, _MM_SHUFFLE(3, 1, 2, 0));
        const int packed = _mm_cvtsi128_si32(_mm_packs_epi32(both, both));
        std::memcpy(output, &packed, sizeof packed);
    }
}
#endif
} // namespace

// Advances and emits in turn until the position reaches or passes the block's end. An output with
// target t reads input frames t - 4 to t - 1, so it is due once t <= end. A position beyond end is
// stored as waiting, and a later call emits it without advancing again.
template <int inChannels, int outChannels>
unsigned resampler::convertFrames(const std::int16_t* input, std::int64_t frames, std::int16_t* output,
                                  std::int64_t capacity)
{
    // Window frame k is input frame m_consumed - 4 + k.
    const std::int64_t start = m_consumed;
    const std::int64_t end = start + frames;
    // Copied before any output: windows that start in the history run on into these frames, and
    // keepHistory takes them from here for short blocks.
    const std::int64_t joined = std::min<std::int64_t>(frames, historyFrames);
    if (joined > 0)
    {
        std::memcpy(m_joint + historyFrames * inChannels, input,
                    std::size_t(joined) * inChannels * sizeof(std::int16_t));
    }
    const window<inChannels> w{m_joint, input};
    const stepper step{m_stepFrames, m_stepPhases, m_stepSub, m_outputRate};
    position p{m_target, m_phase, m_sub};
    std::int64_t written = 0;
    bool waiting = m_waitingForInput;
    bool streamed = false;
    for (;;)
    {
        // stream begins with an advance, so a waiting position has to be emitted first.
        if (!waiting && !streamed)
        {
            // The run of steps that can neither reach the block's end nor
            // overflow the output goes without either check.
            streamed = true;
            const std::int64_t n =
                std::min(step.stepsBefore(p, end, m_inputRate), (capacity - written) / outChannels);
            written = stream<inChannels, outChannels>(p, n, input, output + written) - output;
        }
        if (!waiting)
        {
            step.advance(p);
        }
        waiting = p.target > end;
        if (waiting)
        {
            break;
        }
        // Tested before emit, so nothing is written past the capacity, which counts samples, not
        // frames.
        if (written + outChannels > capacity)
        {
            m_target = p.target;
            m_phase = p.phase;
            m_sub = p.sub;
            m_waitingForInput = false;
            keepHistory(input, p.target - start);
            m_consumed = p.target;
            throw std::runtime_error("_resampler output limit exceeded");
        }
        emit<inChannels, outChannels>((*m_table)[p.phase], w.frames(p.target - start), output + written);
        written += outChannels;
        // When upsampling, more outputs can share this target; they are left to the next call,
        // whose first advance leads to them.
        if (p.target == end)
        {
            break;
        }
    }
    m_target = p.target;
    m_phase = p.phase;
    m_sub = p.sub;
    m_waitingForInput = waiting;
    keepHistory(input, frames);
    m_consumed = end;
    return unsigned(written * 2);
}

// Emits n outputs unchecked: the caller guarantees that each step stays before the block's end and
// that the output has room. Leaves p at the last output and returns the end of the written
// samples.
template <int inChannels, int outChannels>
std::int16_t* resampler::stream(position& p, std::int64_t n, const std::int16_t* input, std::int16_t* output)
{
    const std::int64_t start = m_consumed;
    const window<inChannels> w{m_joint, input};
    const stepper step{m_stepFrames, m_stepPhases, m_stepSub, m_outputRate};
    const interpolationTable::packedTable& table = *m_table;
    // First the outputs whose frames begin in the history.
    for (; n > 0; --n)
    {
        // Stepping a copy leaves p at the last emitted output, where the loops below take over.
        position next = p;
        step.advance(next);
        if (next.target - start >= historyFrames)
        {
            break;
        }
        p = next;
        emit<inChannels, outChannels>(table[p.phase], w.frames(p.target - start), output);
        output += outChannels;
    }
    // The rest read the block in place: frame f of the block is window frame
    // f + 4.
    if (m_schedule.empty())
    {
        for (; n > 0; --n)
        {
            step.advance(p);
            emit<inChannels, outChannels>(table[p.phase],
                                          input + (p.target - start - historyFrames) * inChannels, output);
            output += outChannels;
        }
        return output;
    }
    const resamplerSchedule& schedule = m_schedule;
    const int cycle = schedule.size();
    // The rest of the run walks the schedule's repeating positions instead of computing carries;
    // phase and sub identify the entry where p stands.
    int i = schedule.indexOf(p.phase, p.sub);
    // The block frame at which the current cycle starts.
    std::int64_t base = p.target - schedule[i].frames - start - historyFrames;
    // Moves on to the next output and returns its first input frame. base can be negative when the
    // cycle began in an earlier block, but the sum is not, since the loop above has used up the
    // outputs that start in the history.
    auto next = [&]() -> const std::int16_t*
    {
        if (++i == cycle)
        {
            i = 0;
            base += schedule.cycleFrames();
        }
        return input + (base + schedule[i].frames) * inChannels;
    };
#if defined(__SSE2__)
    if constexpr (inChannels == 2)
    {
        for (; n >= 2; n -= 2)
        {
            const std::int16_t* a = next();
            // Taken before the second next(), which moves i.
            const interpolationTable::packedRow& ka = table[schedule[i].phase];
            const std::int16_t* b = next();
            emitPair<outChannels>(interpolationTable::filterStereoPair(ka, a, table[schedule[i].phase], b),
                                  output);
            output += 2 * outChannels;
        }
    }
#endif
    for (; n > 0; --n)
    {
        const std::int16_t* a = next();
        emit<inChannels, outChannels>(table[schedule[i].phase], a, output);
        output += outChannels;
    }
    const resamplerSchedule::entry& at = schedule[i];
    // Undoes the subtraction that gave base; with no outputs made, p comes back unchanged.
    p = {base + at.frames + start + historyFrames, at.phase, at.sub};
    return output;
}

// Saves the last four frames up to the taken count for the next call's windows. With taken = 2,
// joint frames 2 to 5 move to the front: two old frames, then the block's two. These ranges
// overlap, hence memmove.
void resampler::keepHistory(const std::int16_t* input, std::int64_t taken) noexcept
{
    // The joint holds the block's first frames, so it covers every window
    // frame below taken + 4 while taken is under 4.
    const std::size_t bytes = historyFrames * std::size_t(m_inputChannels) * sizeof(std::int16_t);
    if (taken >= historyFrames)
    {
        std::memcpy(m_joint, input + (taken - historyFrames) * m_inputChannels, bytes);
    }
    else
    {
        std::memmove(m_joint, m_joint + taken * m_inputChannels, bytes);
    }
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
    const std::int64_t capacity = limit / 2;
    unsigned written = 0;
    // Channel counts become template arguments here, which spares the inner loops any test of
    // them; an input or output count other than 1 is handled as stereo.
    if (m_inputChannels == 1)
    {
        written = m_outputChannels == 1 ? convertFrames<1, 1>(input, frames, output, capacity)
                                        : convertFrames<1, 2>(input, frames, output, capacity);
    }
    else
    {
        written = m_outputChannels == 1 ? convertFrames<2, 1>(input, frames, output, capacity)
                                        : convertFrames<2, 2>(input, frames, output, capacity);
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
