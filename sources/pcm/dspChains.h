#pragma once

#include "runtime/sync/mutex.h"
#include "sources/pcm/bufferPool.h"
#include "sources/pcm/dspInterface.h"
#include "sources/pcm/pcmSinkRef.h"
#include "sources/interfaces/processWidePointer.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class dsp_gain;

// The DSP chains of the five sources of PCM (playlist files, DJ, relay,
// capture, and the special-file converter), each starting with its gain
// stage, and the pool of buffers the chains work in.
// Threading: one mutex serialises every operation, and it stays held while a
// block runs through a chain and into the sink (lock order: this mutex, then
// whatever the sink locks). Callers: the decoder thread, the special-file
// converter thread and the main thread (gain changes).
class dspChains
{
public:
    enum chainId
    {
        fileChain,
        djChain,
        relayChain,
        captureChain,
        converterChain,
        chainCount
    };

    dspChains();
    dspChains(const dspChains&) = delete;
    dspChains& operator=(const dspChains&) = delete;
    ~dspChains();

    // Appends one inactive gain stage to every chain.
    void addGainStages();

    void processFile(int sampleRate, int channels, const std::int16_t* samples, unsigned byteLength,
                     pcmSinkRef sink);
    void processDJ(int sampleRate, int channels, const std::int16_t* samples, unsigned byteLength,
                   pcmSinkRef sink);
    void processRelay(int sampleRate, int channels, const std::int16_t* samples, unsigned byteLength,
                      pcmSinkRef sink);
    void processCapture(int sampleRate, int channels, const std::int16_t* samples, unsigned byteLength,
                        pcmSinkRef sink);
    void processConverter(int sampleRate, int channels, const std::int16_t* samples, unsigned byteLength,
                          pcmSinkRef sink);

    // The replay-gain rule for a new playlist file or converted file: found
    // says whether its tags hold a track gain, fileGain is that gain in dB.
    void fileReplayGain(bool found, double fileGain);
    void converterReplayGain(bool found, double fileGain);
    // A fixed gain in dB; exactly 0 switches the stage off.
    void djReplayGain(double gain);
    void captureReplayGain(double gain);

    // Stages may only be added while no chain runs.
    void addStage(chainId chain, std::unique_ptr<dspInterface> stage);
    // The chain's first stage as a gain stage, or null; for inspection.
    const dsp_gain* gainStage(chainId chain);
    // The capacities pooled, smallest first.
    std::vector<unsigned> pooledCapacities();

private:
    using chain = std::vector<std::unique_ptr<dspInterface>>;
    using lockGuard = std::unique_lock<Zelk_namespace::mutex>;

    void process(chainId chain, int sampleRate, int channels, const std::int16_t* samples,
                 unsigned byteLength, pcmSinkRef sink);
    void run(lockGuard&, chain& stages, int sampleRate, int channels, const std::int16_t* samples,
             unsigned byteLength, pcmSinkRef sink);
    void replayGain(lockGuard&, chain& stages, bool found, double fileGain);
    static dsp_gain& firstGain(chain& stages, const char* missing, const char* notGain);
    void fixedGain(chainId chain, double gain, const char* missing, const char* notGain);

    Zelk_namespace::mutex m_lock;
    std::array<chain, chainCount> m_chains;
    bufferPool m_pool;
};

// The one set of DSP chains of the process.
extern processWide<dspChains> theDspChains;
