/*
 * Keeps the reload request in one atomic flag, so repeated requests before the next take count as
 * one.
 */
#include "control/playlists/reloadPlaylistFlag.h"

#include <atomic>

namespace
{
std::atomic<bool> reloadRequested{false};
}

void requestPlaylistReload() noexcept
{
    reloadRequested.store(true);
}

bool takePlaylistReloadRequest() noexcept
{
    // Reading and clearing are one step, so a request arriving in between cannot be lost.
    return reloadRequested.exchange(false);
}

void clearPlaylistReloadRequest() noexcept
{
    reloadRequested.store(false);
}
