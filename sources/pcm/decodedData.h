#pragma once

#include "runtime/sync/conditionVariable.h"
#include "runtime/sync/mutex.h"
#include "runtime/sync/quitFlag.h"
#include "sources/pcm/encoderReader.h"
#include "sources/interfaces/processWidePointer.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// The meeting point of the decoder thread and the encoders: every processed
// block is converted to each registered encoder's format, crossfaded when
// crossfading is on, and replaces what that encoder's reader held. The
// producer waits until every reader has consumed its copy before the next
// block, which paces decoding to the slowest encoder. Blocks may also be
// gathered: converted and faded one by one as they come, but handed over
// together once about a second has gathered, so that the encoders and the
// decoder meet once a second instead of once a block.
// Threading: one producing thread (setDecodedData, startCrossfade,
// waitDrained); encoder threads call registerEncoder, unregisterEncoder and
// the encoderData operations. One mutex guards the readers; an encoder reads
// its block through encoderDataPtr without it, which is safe because no new
// block arrives before every reader is drained.
class decodedData
{
public:
    // An encoder's identity: the address of the encoder object.
    using encoderId = const void*;

    static constexpr unsigned workAreaBytes = 0x600000;
    static constexpr unsigned crossfadeAreaBytes = 0x100000;

    decodedData();
    decodedData(const decodedData&) = delete;
    decodedData& operator=(const decodedData&) = delete;
    ~decodedData();

    // Throws std::logic_error for null or an encoder already registered, and
    // std::runtime_error for a format the resampler does not take.
    void registerEncoder(encoderId encoder, int sampleRate, int channels);
    // Throws std::logic_error for null or an unknown encoder.
    void unregisterEncoder(encoderId encoder);

    // Each throws std::logic_error for an unknown encoder.
    unsigned encoderDataAvailable(encoderId encoder);
    const unsigned char* encoderDataPtr(encoderId encoder);
    void encoderDataConsumed(encoderId encoder, unsigned bytes);

    // The sink of the DSP chains: applies a pending time shift, then hands the
    // block to every reader.
    void setDecodedData(int sampleRate, int channels, const std::int16_t* samples, unsigned byteLength);
    // One block to every reader, after the VU levels; ends a gathering with it.
    void _setDecodedData(int sampleRate, int channels, const std::int16_t* samples, unsigned byteLength);
    // As setDecodedData, but the block joins those gathered since the last
    // hand-over, which happens once they play for a second. A pending time
    // shift hands the block over as setDecodedData does.
    void gatherDecodedData(int sampleRate, int channels, const std::int16_t* samples, unsigned byteLength);
    // Hands the gathered blocks over now; the producer calls it where what
    // follows must find the readers' audio handed over (a track's end).
    void handOverGathered();

    // Every reader's crossfader begins a fade (only while crossfading is on).
    void startCrossfade();
    // Returns once every reader is drained or a quit is requested; blocks
    // gathered but not handed over do not count. With no
    // reader at all it returns once the audio handed over since the last
    // wait has had its playing time (scaled by the time multiplier), so that
    // a programme nobody encodes still moves at its own pace.
    void waitDrained();
    // Until the encoder has data, a quit is requested or `milliseconds`
    // have passed; answers whether it has data. Throws std::logic_error for
    // an unknown encoder.
    bool waitEncoderData(encoderId encoder, int milliseconds);
    bool allDrained();

    bool crossfadeEnabled() const { return m_crossfadeEnabled; }
    void setCrossfadeEnabled(bool enabled) { m_crossfadeEnabled = enabled; }

private:
    encoderReader& find(std::unique_lock<Zelk_namespace::mutex>&, encoderId encoder, const char* operation);
    bool drained(std::unique_lock<Zelk_namespace::mutex>&) const;
    // Moves the pace clock of a programme without readers on by the block's
    // playing time; the caller holds the lock.
    void paceUnreadBlock(int sampleRate, int channels, unsigned byteLength);
    // VU levels, then the block to every reader, handed over when `handOver`
    // is set or a second has gathered.
    void deliver(int sampleRate, int channels, const std::int16_t* samples, unsigned byteLength,
                 bool handOver);
    // Publishes every reader's gathered audio and wakes the encoders; the
    // caller holds the lock.
    void publishGathered(std::unique_lock<Zelk_namespace::mutex>&);
    // Resamples, crossfades and stores one block for one reader; the caller
    // holds the lock.
    void feedReader(encoderReader& reader, const std::int16_t* samples, unsigned byteLength);
    // Passes data then silence bytes of zeros in one-second chunks.
    void distributeChunks(int sampleRate, int channels, const std::int16_t* data, std::uint64_t dataBytes,
                          std::uint64_t silenceBytes);

    std::unique_ptr<std::int16_t[]> m_workArea;
    std::unique_ptr<std::int16_t[]> m_crossfadeArea;
    Zelk_namespace::mutex m_lock;
    conditionVariable m_drainedSignal; // a reader drained or gone
    conditionVariable m_dataSignal;    // a block handed to the readers
    quitWatch m_drainedQuitWatch{m_lock, m_drainedSignal};
    quitWatch m_dataQuitWatch{m_lock, m_dataSignal};
    std::map<encoderId, std::unique_ptr<encoderReader>> m_readers;
    std::atomic<bool> m_crossfadeEnabled{false};
    // Playing time of the blocks gathered since the last hand-over, and
    // whether any were; guarded by m_lock.
    std::int64_t m_gatheredNs = 0;
    bool m_gathering = false;
    // One chunk of a negative time shift that mixes block and silence.
    std::vector<std::int16_t> m_chunk;
    // Monotonic nanoseconds until which the audio handed over without a
    // reader plays; 0 when none is outstanding. Guarded by m_lock.
    std::int64_t m_unreadPlaysUntilNs = 0;
};

// The one distribution of the process.
extern processWide<decodedData> theDecodedData;
