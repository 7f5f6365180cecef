/*
 * Pairs each library record's init call with its clear call; the clear functions free what a
 * record holds but not the record itself, so each deleter also deletes it.
 */
#include "metadata/vorbis/oggHandles.h"

#include <new>

oggSyncState::oggSyncState() : m_state(new ogg_sync_state)
{
    ogg_sync_init(m_state.get());
}

void oggSyncState::deleter::operator()(ogg_sync_state* state) const noexcept
{
    ogg_sync_clear(state);
    delete state;
}

oggStreamState::oggStreamState(int serial)
{
    // A plain unique_ptr holds the record until ogg_stream_init has succeeded, so a failure frees
    // the memory without running ogg_stream_clear on it.
    auto state = std::make_unique<ogg_stream_state>();
    if (ogg_stream_init(state.get(), serial) != 0)
        throw std::bad_alloc();
    m_state.reset(state.release());
}

void oggStreamState::deleter::operator()(ogg_stream_state* state) const noexcept
{
    ogg_stream_clear(state);
    delete state;
}

vorbisInfo::vorbisInfo() : m_info(new vorbis_info)
{
    vorbis_info_init(m_info.get());
}

void vorbisInfo::deleter::operator()(vorbis_info* info) const noexcept
{
    vorbis_info_clear(info);
    delete info;
}

vorbisComment::vorbisComment() : m_comment(new vorbis_comment)
{
    vorbis_comment_init(m_comment.get());
}

void vorbisComment::deleter::operator()(vorbis_comment* comment) const noexcept
{
    vorbis_comment_clear(comment);
    delete comment;
}
