#pragma once
// What the source-and-endpoint manager hands an endpoint's metadata to: the
// title sender of an ICY-style endpoint, or a framed-protocol broadcaster.
// Threading: queueMetadataRecord and queueMetadata from any thread (the
// manager's callers); the rest as each implementation states.

#include "metadata/model/metadata.h"
#include "runtime/text/uniString.h"
#include "sources/interfaces/metadataRecord.h"

#include <chrono>
#include <cstdint>
#include <utility>

// The clock the due times of the records are on, shared by the manager that
// stamps them and the sinks that wait for them: milliseconds since the epoch.
inline std::int64_t dueClockMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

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
