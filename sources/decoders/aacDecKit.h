#pragma once

#include "sources/decoders/adtsHeader.h"

#include <cstddef>
#include <cstdint>
#include <memory>

struct AAC_DECODER_INSTANCE;

// AAC and HE-AAC decoding of single access units over libfdk-aac, set up
// once from an ADTS header. Output is 16-bit interleaved PCM mixed down to at
// most two channels; the rate and channel count are the decoder's own (SBR
// doubles the rate, parametric stereo gives two channels).
// Threading: one thread at a time.
class aacDecKit
{
public:
    aacDecKit() = default;

    // False when the decoder cannot be created for this configuration.
    bool open(const adtsHeader& header);
    bool isOpen() const { return m_decoder != nullptr; }

    struct frame
    {
        int sampleRate = 0;
        int channels = 0;
        std::size_t samplesPerChannel = 0;
    };

    // Decodes one access unit into pcm (capacity in samples); false when the
    // unit could not be decoded, which drops it.
    bool decode(const unsigned char* unit, std::size_t length, int16_t* pcm, std::size_t capacity,
                frame& out);

private:
    struct closer
    {
        void operator()(AAC_DECODER_INSTANCE* decoder) const noexcept;
    };

    std::unique_ptr<AAC_DECODER_INSTANCE, closer> m_decoder;
};
