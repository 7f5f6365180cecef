#pragma once

#include "sources/decoders/abstractDecoder.h"
#include "sources/pcm/pcmCallbacks.h"

#include <chrono>
#include <cstdint>
#include <vector>

// Keeps a live source's air time covered while the source sends nothing:
// a DJ whose client hangs with its connection open, a relay whose upstream
// stalls, a sound card that stops delivering. The servers the endpoints
// feed drop a mount that gets no bytes for some seconds, and with it every
// listener, long before the source itself is given up. So once the audio the
// source handed on has played out and a short allowance has passed, this
// hands on silence in the source's latest format through its own callback,
// as much as the wall clock has moved on, until the source sends again.
// A source that is always a little late (one slower than real time) falls
// behind the clock bit by bit, and is covered in the same way once it is
// more than the allowance behind.
// Threading: the decoder thread, while one live step runs.
class liveSilence
{
public:
    // How long past the end of the handed audio the source may be late
    // before silence stands in; short enough that a listener hears no gap
    // of a second, long enough for a network's ordinary jitter.
    static constexpr std::chrono::milliseconds allowance{400};
    // How far ahead of the wall clock silence is handed on.
    static constexpr std::chrono::milliseconds lead{200};
    // The most silence in one block; a longer gap takes several passes.
    static constexpr std::chrono::milliseconds longestBlock{1000};

    explicit liveSilence(pcmCallback_t callback);

    // After each pass of the source's decoder: answers whether it handed a
    // block of silence, which the caller lets the encoders take.
    bool coverGap();

    // The playing time handed on so far: the source's own audio and the
    // silence that stood in for it.
    std::int64_t audioNs() const { return m_audioNs; }
    std::int64_t silenceNs() const { return m_silenceNs; }

private:
    using clock = std::chrono::steady_clock;

    pcmHandOverWatch m_watch;
    const pcmCallback_t m_callback;
    // When the audio handed on so far has played out.
    clock::time_point m_coveredUntil;
    std::vector<std::int16_t> m_zeros;
    std::int64_t m_audioNs = 0;
    std::int64_t m_silenceNs = 0;
};
