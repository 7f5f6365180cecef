#pragma once

#include <FLAC/stream_decoder.h>

#include <memory>

// Owner of one libFLAC stream decoder; deleting it finishes the decoder,
// which closes a FILE handed to it by FLAC__stream_decoder_init_FILE.
// Threading: one thread at a time.
class flacStreamDecoder
{
public:
    // Throws std::runtime_error "Error creating FLAC decoder".
    flacStreamDecoder();

    FLAC__StreamDecoder* get() const { return m_decoder.get(); }

private:
    struct deleter
    {
        void operator()(FLAC__StreamDecoder* decoder) const noexcept { FLAC__stream_decoder_delete(decoder); }
    };

    std::unique_ptr<FLAC__StreamDecoder, deleter> m_decoder;
};
