#pragma once
// The switch through which titles travel from the sources to the endpoints:
// keeps the newest record of each source and queues only those of the
// source on air to every endpoint's sink, each stamped with the second at
// which that endpoint's listeners will hear the change.
// Threading: every operation from any thread under the one lock, which is
// taken before the locks of the sinks, rings and configuration it reads.

#include "broadcast/broadcaster/metadataSink.h"
#include "runtime/sync/mutex.h"
#include "sources/interfaces/metadataRecord.h"
#include "sources/interfaces/sourceDescriptor.h"

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

class encoderBuffer;

class metadataFanOut
{
public:
    struct endpoint
    {
        metadataSink* sink = nullptr;
        encoderBuffer* ring = nullptr;
        int bitrate = 0;
    };

    struct hooks
    {
        std::function<sourceDescriptor()> currentSource;
        // Whether crossfading is on; empty: off.
        std::function<bool()> crossfadeEnabled;
        // Seconds since the epoch; the wall clock when empty.
        std::function<std::int64_t()> nowSeconds;
    };

    explicit metadataFanOut(hooks h) : m_hooks(std::move(h)) {}
    metadataFanOut(const metadataFanOut&) = delete;
    metadataFanOut& operator=(const metadataFanOut&) = delete;

    // Forgets every record and takes the new endpoints.
    void reset(const std::vector<endpoint>& endpoints);

    void setSourceMetadata(const metadataRecord& record, const sourceDescriptor& source, bool crossfade);
    void refreshSourceMetadata(const sourceDescriptor& source, bool crossfade, bool force);
    void removeSourceMetadata(const sourceDescriptor& source);

    // The second at which an endpoint presents a record: now plus the time
    // the bytes ahead of it take at the endpoint's bitrate, plus the
    // crossfade and the sink's correction (truncated toward zero), never
    // before the endpoint's previous due time (then one second after it).
    static int dueTime(std::int64_t nowSeconds, std::uint32_t ringBytes, int delayBytes, int bitrate,
                       double extraSeconds, int lastDue, double& offset);

private:
    struct endpointState
    {
        endpoint where;
        int lastDue = 0;
    };

    void fanOut(const metadataRecord& record, const sourceDescriptor& source, bool crossfade);

    hooks m_hooks;
    Zelk_namespace::mutex m_lock;
    std::map<sourceDescriptor, metadataRecord> m_sources;
    sourceDescriptor m_lastSent;
    std::vector<endpointState> m_endpoints;
};
