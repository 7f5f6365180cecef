#pragma once
// The cycle's playlist manager, for the parts that reach it from outside the
// main body (the decoder thread's selection, the API). Set by the main body
// after creating it and cleared before deleting it.
// Threading: as processWide; the manager's own contract governs its use.

#include "control/playlists/playlistManager.h"
#include "sources/interfaces/processWidePointer.h"

extern processWide<playlistManager> thePlaylistManager;
