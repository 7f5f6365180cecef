#pragma once

#include "sources/interfaces/metadataRecord.h"
#include "sources/interfaces/processWidePointer.h"
#include "sources/interfaces/sourceDescriptor.h"

// What the audio sources ask of the source-and-endpoint manager, which the
// broadcasting side implements: which source plays now, and the latest
// metadata of every source.
// Threading: any thread; the manager serialises under its own mutex.
class sourceManagerInterface
{
public:
    virtual ~sourceManagerInterface() = default;

    // Capture while capture runs, else the active DJ, else an active relay,
    // else the playlist file; none while the process quits.
    virtual sourceDescriptor currentSource() = 0;
    // Stores the record as that source's latest and, when that source plays
    // now, sends it to every metadata sink (later by the crossfade's length
    // when crossfade is true).
    virtual void setSourceMetadata(const metadataRecord& record, const sourceDescriptor& source,
                                   bool crossfade) = 0;
    // Sends the source's stored record again, unless it was the last one sent
    // and force is false.
    virtual void refreshSourceMetadata(const sourceDescriptor& source, bool crossfade, bool force) = 0;
    virtual void removeSourceMetadata(const sourceDescriptor& source) = 0;
};

extern processWide<sourceManagerInterface> theSourceManager;

// None while the quit flag is set, else what the manager answers.
sourceDescriptor currentSource();
