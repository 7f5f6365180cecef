#pragma once

#include "sources/pcm/crossfader.h"
#include "sources/pcm/resampler.h"

#include <cstdint>
#include <memory>

// What decodedData keeps for one registered encoder: the conversion to the
// encoder's format, its crossfader, and the block it has not yet consumed.
// Audio is written behind what the encoder sees and becomes its to read only
// with publish, so several decoded blocks can be handed over as one.
// Threading: guarded by decodedData's mutex; the encoder reads the published
// bytes through the read position without it (see decodedData), while only
// the bytes behind them are written.
class encoderReader
{
public:
    static constexpr unsigned capacity = 0xC00000;

    encoderReader(unsigned crossfadeSeconds, int sampleRate, int channels);
    encoderReader(const encoderReader&) = delete;
    encoderReader& operator=(const encoderReader&) = delete;

    crossfader& fader() { return m_crossfader; }
    resampler& converter() { return m_resampler; }

    // Starts a new block; the old one, consumed, unpublished or not, is gone.
    void beginBlock() noexcept;
    // Appends to the current block, unpublished. Throws std::runtime_error
    // "_setDecodedData data overrun" when the buffer cannot take it.
    void append(const void* bytes, unsigned n);
    // Where n more bytes can be written in place, to be kept with commit;
    // null when they would not fit (append then reports the overrun).
    unsigned char* appendArea(unsigned n) noexcept;
    // Keeps n bytes written at appendArea(n).
    void commit(unsigned n) noexcept { m_written += n; }
    // Everything written so far becomes pending.
    void publish() noexcept { m_published = m_written; }
    // Throws std::logic_error when more than pending is asked for.
    void consume(unsigned n);

    unsigned pending() const noexcept { return m_published - m_consumed; }
    const unsigned char* readPosition() const noexcept { return m_buffer.get() + m_consumed; }

private:
    crossfader m_crossfader;
    resampler m_resampler;
    std::unique_ptr<unsigned char[]> m_buffer;
    // Offsets from the start of the block: consumed <= published <= written.
    unsigned m_consumed = 0;
    unsigned m_published = 0;
    unsigned m_written = 0;
};
