/*
 * Turns the null that libFLAC's creation functions return on failure into an exception, so a newly
 * built owner holds a real object.
 */
#include "metadata/vorbis/flacHandles.h"

#include <new>

flacMetadataChain::flacMetadataChain() : m_chain(FLAC__metadata_chain_new())
{
    if (!m_chain)
        throw std::bad_alloc();
}

flacMetadataIterator::flacMetadataIterator() : m_iterator(FLAC__metadata_iterator_new())
{
    if (!m_iterator)
        throw std::bad_alloc();
}

flacStreamMetadata::flacStreamMetadata(FLAC__MetadataType type) : m_block(FLAC__metadata_object_new(type))
{
    if (!m_block)
        throw std::bad_alloc();
}
