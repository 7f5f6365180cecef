/*
 * Runs PCM blocks through per-source lists of stages and passes each result to the sink given with
 * the block. The process methods choose a chain and share one path, run, which walks the stages in
 * order while format and length may change from stage to stage. The gain setters act on the front
 * stage of a chain under the same mutex, so a new gain falls between blocks and cannot split one.
 * They depend on addGainStages having filled the empty chains before any addStage call, since they
 * look at no other position.
 */
#include "sources/pcm/dspChains.h"

#include "config/access/config.h"
#include "runtime/logging/message.h"
#include "runtime/logging/processLogger.h"
#include "runtime/text/stringUtil.h"
#include "sources/pcm/dsp_gain.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

processWide<dspChains> theDspChains("dspChains");

namespace
{
constexpr std::size_t initialBuffers = 2;
constexpr unsigned initialBufferBytes = 100000;
} // namespace

dspChains::dspChains() : m_pool(initialBuffers, initialBufferBytes) {}

dspChains::~dspChains() = default;

void dspChains::addGainStages()
{
    // Stages are appended, so the gain stage is at the front only if the chain was still empty. A
    // second call would add another gain stage that the gain setters cannot reach.
    lockGuard guard(m_lock);
    for (const chainId id : {fileChain, captureChain, djChain, relayChain, converterChain})
    {
        m_chains[id].push_back(std::make_unique<dsp_gain>());
    }
}

void dspChains::addStage(chainId chain, std::unique_ptr<dspInterface> stage)
{
    lockGuard guard(m_lock);
    // An index outside the array, such as chainCount, throws std::out_of_range here, whereas
    // process indexes without a check.
    m_chains.at(chain).push_back(std::move(stage));
}

const dsp_gain* dspChains::gainStage(chainId chain)
{
    lockGuard guard(m_lock);
    const auto& stages = m_chains.at(chain);
    // An empty chain and a front stage of another type both give null, where firstGain throws for
    // each. The chain keeps ownership of the stage.
    return stages.empty() ? nullptr : dynamic_cast<const dsp_gain*>(stages.front().get());
}

std::vector<unsigned> dspChains::pooledCapacities()
{
    lockGuard guard(m_lock);
    return m_pool.capacities();
}

void dspChains::process(chainId chain, int sampleRate, int channels, const std::int16_t* samples,
                        unsigned byteLength, pcmSinkRef sink)
{
    lockGuard guard(m_lock);
    run(guard, m_chains[chain], sampleRate, channels, samples, byteLength, sink);
}

void dspChains::processFile(int sampleRate, int channels, const std::int16_t* samples, unsigned byteLength,
                            pcmSinkRef sink)
{
    process(fileChain, sampleRate, channels, samples, byteLength, sink);
}

void dspChains::processDJ(int sampleRate, int channels, const std::int16_t* samples, unsigned byteLength,
                          pcmSinkRef sink)
{
    process(djChain, sampleRate, channels, samples, byteLength, sink);
}

void dspChains::processRelay(int sampleRate, int channels, const std::int16_t* samples, unsigned byteLength,
                             pcmSinkRef sink)
{
    process(relayChain, sampleRate, channels, samples, byteLength, sink);
}

void dspChains::processCapture(int sampleRate, int channels, const std::int16_t* samples, unsigned byteLength,
                               pcmSinkRef sink)
{
    process(captureChain, sampleRate, channels, samples, byteLength, sink);
}

void dspChains::processConverter(int sampleRate, int channels, const std::int16_t* samples,
                                 unsigned byteLength, pcmSinkRef sink)
{
    process(converterChain, sampleRate, channels, samples, byteLength, sink);
}

void dspChains::run(lockGuard&, chain& stages, int sampleRate, int channels, const std::int16_t* samples,
                    unsigned byteLength, pcmSinkRef sink)
{
    // With no active stage the sink gets the caller's own pointer, so the block is neither copied
    // nor given a pool buffer.
    const bool anyActive =
        std::any_of(stages.begin(), stages.end(), [](const auto& s) { return s->isActive(); });
    if (!anyActive)
    {
        sink(sampleRate, channels, samples, byteLength);
        return;
    }
    {
        // Buffer a holds the newest result and b receives the output of a stage that cannot work
        // in place. b stays empty until such a stage turns up.
        bufferPool::lease a = m_pool.take(byteLength);
        bufferPool::lease b;
        // The caller's block is read where it lies until a stage has written
        // the block into a.
        const std::int16_t* current = samples;
        unsigned length = byteLength;
        for (const auto& stage : stages)
        {
            if (!stage->isActive())
            {
                continue;
            }
            if (stage->canConvertInPlace(sampleRate, channels, length))
            {
                // The first stage to write must not alter the caller's const block, so it reads
                // from there and writes into a. Later ones find the block already in a and change
                // it there. Rate and channels stay as they are on this path.
                length = current == a.get()
                             ? stage->convertInPlace(sampleRate, channels, a.get(), length)
                             : stage->convertInto(sampleRate, channels, current, a.get(), length);
                current = a.get();
                continue;
            }
            int outRate = sampleRate;
            int outChannels = channels;
            unsigned outLength = 0;
            // The null output makes this a sizing call. The same input goes through convert again
            // below, so sampleRate, channels and length may only be updated after the second call.
            const unsigned needed = stage->convert(sampleRate, channels, current, length, outRate,
                                                   outChannels, nullptr, outLength);
            if (!b.get() || needed > b.capacity())
            {
                // Taking at least byteLength keeps the buffer useful to later stages after a
                // shrinking one: for a 4000-byte block and 2000 bytes needed, 4000 are requested.
                b = m_pool.take(std::max(needed, byteLength));
            }
            stage->convert(sampleRate, channels, current, length, outRate, outChannels, b.get(), outLength);
            sampleRate = outRate;
            channels = outChannels;
            length = outLength;
            // The result becomes a, and the buffer with the consumed input becomes b, free to be
            // overwritten by the next conversion. current must be set again, as it may still point
            // at the old a.
            std::swap(a, b);
            current = a.get();
        }
        sink(sampleRate, channels, current, length);
    }
    // The inner scope has ended both leases by now, so trim runs when this block no longer holds a
    // buffer. An exception from a stage or the sink skips it.
    m_pool.trim();
}

dsp_gain& dspChains::firstGain(chain& stages, const char* missing, const char* notGain)
{
    if (stages.empty())
    {
        throw std::logic_error(missing);
    }
    auto* gain = dynamic_cast<dsp_gain*>(stages.front().get());
    if (gain == nullptr)
    {
        throw std::logic_error(notGain);
    }
    return *gain;
}

void dspChains::replayGain(lockGuard&, chain& stages, bool found, double fileGain)
{
    // A missing or foreign front stage throws before any setting is read or gain changed.
    dsp_gain& gain = firstGain(stages, "replayGain gain dsp does not exist",
                               "replayGain gain dsp does not exist. cast failed");
    const bool debug = gConfig.gaindebug();
    if (found && gConfig.applyreplaygain())
    {
        // The configured addition applies only to gains found in the file: -6.5 dB with an
        // addition of 3 gives -3.5 dB. A sum of 0 still leaves the stage active.
        const double value = fileGain + gConfig.enhancereplaygain();
        gain.setGain(true, value);
        if (debug)
        {
            processLog(makeDebugMessage("[REPLAYGAIN] found in file. Set to " + tos(value)));
        }
        return;
    }
    // Reached when the file has no gain, and also when it has one but applyreplaygain is off.
    const double fallback = gConfig.defaultreplaygain();
    if (fallback != 0.0)
    {
        gain.setGain(true, fallback);
        if (debug)
        {
            processLog(makeDebugMessage("[REPLAYGAIN] using default value of " + tos(fallback)));
        }
        return;
    }
    // Switching off explicitly matters because the stage would otherwise keep the previous file's
    // gain.
    gain.setGain(false, 0.0);
    if (debug)
    {
        processLog(makeDebugMessage("[REPLAYGAIN] no gain adjust"));
    }
}

void dspChains::fileReplayGain(bool found, double fileGain)
{
    lockGuard guard(m_lock);
    replayGain(guard, m_chains[fileChain], found, fileGain);
}

void dspChains::converterReplayGain(bool found, double fileGain)
{
    lockGuard guard(m_lock);
    replayGain(guard, m_chains[converterChain], found, fileGain);
}

void dspChains::fixedGain(chainId chain, double gain, const char* missing, const char* notGain)
{
    lockGuard guard(m_lock);
    dsp_gain& stage = firstGain(m_chains[chain], missing, notGain);
    // Negative zero compares equal to 0.0, so the conditional stores it as plain zero.
    stage.setGain(gain != 0.0, gain == 0.0 ? 0.0 : gain);
}

void dspChains::djReplayGain(double gain)
{
    fixedGain(djChain, gain, "djReplayGain DJ gain dsp does not exist",
              "djReplayGain DJ gain dsp does not exist. cast failed");
}

void dspChains::captureReplayGain(double gain)
{
    fixedGain(captureChain, gain, "captureReplayGain capture gain dsp does not exist",
              "captureReplayGain capture gain dsp does not exist. cast failed");
}
