#pragma once
// Move-only owners of the libFLAC level-2 metadata objects. Each is created
// in its constructor (std::bad_alloc when libFLAC cannot allocate it) and
// deleted with it; get() gives the raw pointer for libFLAC calls.
// Threading: one thread at a time per object.

#include <FLAC/metadata.h>

#include <memory>

class flacMetadataChain
{
public:
    flacMetadataChain();

    FLAC__Metadata_Chain* get() const noexcept { return m_chain.get(); }

private:
    struct deleter
    {
        void operator()(FLAC__Metadata_Chain* chain) const noexcept { FLAC__metadata_chain_delete(chain); }
    };
    std::unique_ptr<FLAC__Metadata_Chain, deleter> m_chain;
};

class flacMetadataIterator
{
public:
    flacMetadataIterator();

    FLAC__Metadata_Iterator* get() const noexcept { return m_iterator.get(); }

private:
    struct deleter
    {
        void operator()(FLAC__Metadata_Iterator* iterator) const noexcept
        {
            FLAC__metadata_iterator_delete(iterator);
        }
    };
    std::unique_ptr<FLAC__Metadata_Iterator, deleter> m_iterator;
};

// A metadata block not yet handed to a chain. Once a chain has taken the
// block, release() gives up ownership so that it is not deleted twice.
class flacStreamMetadata
{
public:
    explicit flacStreamMetadata(FLAC__MetadataType type);

    FLAC__StreamMetadata* get() const noexcept { return m_block.get(); }
    FLAC__StreamMetadata* release() noexcept { return m_block.release(); }

private:
    struct deleter
    {
        void operator()(FLAC__StreamMetadata* block) const noexcept { FLAC__metadata_object_delete(block); }
    };
    std::unique_ptr<FLAC__StreamMetadata, deleter> m_block;
};
