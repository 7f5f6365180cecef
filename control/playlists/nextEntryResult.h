#pragma once
// The outcome of one playlist selection: the entry to play now, the entries
// coming after it (at most nextlookahead of them) and the "soon" entry.
// Threading: no lock; the decoder thread works on its own copy.

#include "control/playlists/playlistEntry.h"
#include "runtime/text/uniString.h"
#include "sources/interfaces/playlistInterface.h"

#include <cstddef>
#include <vector>

class nextEntryResult : public playlistInterface::entryChoice
{
public:
    // An empty path means nothing was found.
    playlistEntry current;
    std::vector<playlistEntry> upcoming;
    // A copy of the first upcoming entry when the list is full, else empty.
    playlistEntry soon;

    // The current entry's path.
    uniString::utf8 path() const override { return current.path(); }

    void clear();
    // Throws std::logic_error when the list would exceed nextlookahead.
    void addNext(const playlistEntry& entry);
    // A copy of upcoming entry n, or an empty entry.
    playlistEntry entryAt(std::size_t n) const;

    // The look-ahead titles handed to the broadcasters with the track. Loads
    // the entries' tags first; a load failure is logged and the text is
    // built from what was loaded.
    uniString::utf8 lookAheadXml();
};

// The nextlookahead option, negative values read as 0.
std::size_t lookAheadCount();
