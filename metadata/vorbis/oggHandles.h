#pragma once
// Move-only owners of the libogg and libvorbis state records. The records
// live on the heap so that moving an owner never moves a record that the
// libraries point into; each is initialised in the constructor (std::bad_alloc
// when memory is short) and cleared and freed with its owner.
// Threading: one thread at a time per object.

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <memory>

class oggSyncState
{
public:
    oggSyncState();

    ogg_sync_state* get() const noexcept { return m_state.get(); }

private:
    struct deleter
    {
        void operator()(ogg_sync_state* state) const noexcept;
    };
    std::unique_ptr<ogg_sync_state, deleter> m_state;
};

class oggStreamState
{
public:
    explicit oggStreamState(int serial);

    ogg_stream_state* get() const noexcept { return m_state.get(); }

private:
    struct deleter
    {
        void operator()(ogg_stream_state* state) const noexcept;
    };
    std::unique_ptr<ogg_stream_state, deleter> m_state;
};

class vorbisInfo
{
public:
    vorbisInfo();

    vorbis_info* get() const noexcept { return m_info.get(); }

private:
    struct deleter
    {
        void operator()(vorbis_info* info) const noexcept;
    };
    std::unique_ptr<vorbis_info, deleter> m_info;
};

class vorbisComment
{
public:
    vorbisComment();

    vorbis_comment* get() const noexcept { return m_comment.get(); }

private:
    struct deleter
    {
        void operator()(vorbis_comment* comment) const noexcept;
    };
    std::unique_ptr<vorbis_comment, deleter> m_comment;
};
