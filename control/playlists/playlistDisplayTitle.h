#pragma once
// The title a playlist entry shows in the look-ahead list: from its tags
// through displaymetadatapattern when it has a title and usemetadata is on,
// else from its path through metadatapattern.
// Threading: reentrant; reads options under the configuration's lock.

#include "control/playlists/playlistEntry.h"
#include "runtime/text/uniString.h"

uniString::utf8 playlistDisplayTitle(const playlistEntry& entry);
