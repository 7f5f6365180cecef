#pragma once

#include "sources/pcm/crossfadeBuffer.h"

#include <cstdint>

// A delay line of `seconds` of one encoder's PCM that, when a fade begins,
// mixes the audio it still holds (the tail of the outgoing material) with the
// incoming audio under linear weights; afterwards it fills again. Output
// equals input once the line is full, delayed by its length; no audio is lost
// while it fills.
// Threading: none of its own; its owner serialises every call.
class crossfader
{
public:
    crossfader(unsigned seconds, int sampleRate, int channels);
    crossfader(const crossfader&) = delete;
    crossfader& operator=(const crossfader&) = delete;
    // Logs the seconds that went in and came out.
    ~crossfader();

    // Begins a fade over what the line holds now (at most its size).
    void computeFadeLength();
    // Answers the bytes written to output (at most outputLimit).
    unsigned process(const std::int16_t* input, unsigned inputBytes, std::int16_t* output,
                     unsigned outputLimit);

    unsigned ringSize() const { return m_ringSize; }
    unsigned held() { return m_ring.used(); }
    unsigned fadeRemaining() const { return m_fadeRemaining; }

private:
    unsigned mix(const std::int16_t* input, unsigned n, std::int16_t* output, unsigned limit);

    int m_sampleRate;
    int m_channels;
    unsigned m_ringSize;
    crossfadeBuffer m_ring;
    unsigned m_fadeRemaining = 0;
    std::uint64_t m_totalIn = 0;
    std::uint64_t m_totalOut = 0;
};
