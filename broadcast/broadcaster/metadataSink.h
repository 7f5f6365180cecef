#pragma once
// What the source-and-endpoint manager hands an endpoint's metadata to: the
// title sender of an ICY-style endpoint, or a framed-protocol broadcaster.
// Threading: queueMetadataRecord and queueMetadata from any thread (the
// manager's callers); the rest as each implementation states.

#include "metadata/model/metadata.h"
#include "runtime/text/uniString.h"
#include "sources/interfaces/metadataRecord.h"

#include <utility>

class metadataSink
{
public:
    virtual void queueMetadataRecord(const metadataRecord& record) = 0;
    virtual void queueMetadata(const uniString::utf8& text, const metadata& tags, int dueTime)
    {
        queueMetadataRecord(metadataRecord(text, tags, dueTime));
    }
    // The record being sent or sent last.
    virtual metadataRecord currentMetadata() = 0;
    // How far this endpoint's output runs behind its encoder's ring: bytes
    // waiting on the sink's side, and a correction in seconds.
    virtual std::pair<int, double> metadataDelay() = 0;
    virtual std::pair<int, double> bytesQueued() = 0;
    virtual ~metadataSink() = default;
};
