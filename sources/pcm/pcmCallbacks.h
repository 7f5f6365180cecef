#pragma once

#include <cstdint>

// The fixed callbacks through which decoders hand their blocks on: each runs
// its source's DSP chain of the process-wide set into the process-wide
// decodedData. The file callback serves playlist files, the DJ and relay
// callbacks the live streams of those sources, the capture callback the
// sound card's blocks.
// Threading: called by the decoder that the decoder thread drives; they take
// the DSP chain set's lock, then decodedData's.
void filePcmCallback(int sampleRate, int channels, const std::int16_t* samples, int byteLength);
void djPcmCallback(int sampleRate, int channels, const std::int16_t* samples, int byteLength);
void relayPcmCallback(int sampleRate, int channels, const std::int16_t* samples, int byteLength);
void capturePcmCallback(int sampleRate, int channels, const std::int16_t* samples, int byteLength);

// What the callbacks hand on in the thread that opens the watch, while it
// is open: the playing time and the format of the latest block. The decoder
// thread opens one while a live source is current, to see when the source
// has stopped sending. Watches nest: the newest one counts, and the one it
// hid counts again once it closes.
// Threading: the opening thread only; callbacks on other threads are not seen.
class pcmHandOverWatch
{
public:
    pcmHandOverWatch() noexcept;
    pcmHandOverWatch(const pcmHandOverWatch&) = delete;
    pcmHandOverWatch& operator=(const pcmHandOverWatch&) = delete;
    ~pcmHandOverWatch();

    // The playing time handed on since the last call, in nanoseconds.
    std::int64_t takeHandedNs() noexcept;
    // The format of the latest block seen; 0 before any.
    int sampleRate() const noexcept { return m_sampleRate; }
    int channels() const noexcept { return m_channels; }

    // Called by the callbacks for each block they hand on.
    void record(int sampleRate, int channels, unsigned byteLength) noexcept;

private:
    pcmHandOverWatch* m_hidden;
    std::int64_t m_handedNs = 0;
    int m_sampleRate = 0;
    int m_channels = 0;
};
