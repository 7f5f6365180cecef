#pragma once

#include "runtime/text/uniString.h"
#include "sources/interfaces/processWidePointer.h"

#include <memory>

// What the decoder thread asks of the playlist manager, which programme
// control implements.
// Threading: called from the decoder thread only.
class playlistInterface
{
public:
    // One answer of nextEntry, kept by the playlist manager's own type: the
    // entry to play and the coming entries it describes in its look-ahead.
    class entryChoice
    {
    public:
        virtual ~entryChoice() = default;
        // Empty when there is nothing to play.
        virtual uniString::utf8 path() const = 0;
    };

    virtual ~playlistInterface() = default;

    // Applies a pending reload, installs new priority playlists and answers
    // the next entry.
    virtual std::unique_ptr<entryChoice> nextEntry() = 0;
    // The "<extension>" text listing the coming songs of that answer.
    virtual uniString::utf8 lookAheadXml(const entryChoice& choice) = 0;
    // Blocks until the replay-gain calculator has had its head start.
    virtual void waitForReplayGainHeadStart() = 0;
};

extern processWide<playlistInterface> thePlaylist;
