/*
 * Creates the libFLAC decoder and turns a null result into an exception.
 */
#include "sources/decoders/flacStreamDecoder.h"

#include <stdexcept>

flacStreamDecoder::flacStreamDecoder() : m_decoder(FLAC__stream_decoder_new())
{
    if (!m_decoder)
    {
        throw std::runtime_error("Error creating FLAC decoder");
    }
}
