#pragma once
// The switch through which titles travel from the sources to the endpoints:
// keeps the newest record of each source and queues only those of the
// source on air to every endpoint's sink, each stamped with the moment at
// which that endpoint's server gets the first of the audio it belongs to.
// A live source counts as on air once the decoder has begun to play it:
// the titles a DJ or a relay sends before that wait for it.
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
        // Milliseconds since the epoch; the wall clock when empty.
        std::function<std::int64_t()> nowMilliseconds;
    };

    explicit metadataFanOut(hooks h) : m_hooks(std::move(h)) {}
    metadataFanOut(const metadataFanOut&) = delete;
    metadataFanOut& operator=(const metadataFanOut&) = delete;

    // Forgets every record and takes the new endpoints.
    void reset(const std::vector<endpoint>& endpoints);

    void setSourceMetadata(const metadataRecord& record, const sourceDescriptor& source, bool crossfade);
    void refreshSourceMetadata(const sourceDescriptor& source, bool crossfade, bool force);
    void removeSourceMetadata(const sourceDescriptor& source);

    // The millisecond at which an endpoint presents a record: now plus the
    // time the bytes ahead of it take at the endpoint's bitrate, plus the
    // extra seconds (the crossfade's share and the sink's correction), never
    // before the endpoint's previous due time.
    static std::int64_t dueTime(std::int64_t nowMilliseconds, std::uint32_t ringBytes, int delayBytes,
                                int bitrate, double extraSeconds, std::int64_t lastDue, double& offset);
    // The seconds that the crossfade puts between the decoder and the
    // encoder: the delay line's length while crossfading is on, and half of
    // it for the title of a source that fades in (the new audio becomes
    // the louder half way through the fade). Every source's audio passes
    // the line, so a title that is no fade's (a DJ's or a relay's own, the
    // title page's) waits the whole line too, or it would come that much
    // before its audio.
    static double crossfadeSeconds(bool crossfading, bool fadesIn, int fadeSeconds);

private:
    struct endpointState
    {
        endpoint where;
        std::int64_t lastDue = 0;
    };

    void fanOut(const metadataRecord& record, const sourceDescriptor& source, bool crossfade);

    hooks m_hooks;
    Zelk_namespace::mutex m_lock;
    std::map<sourceDescriptor, metadataRecord> m_sources;
    sourceDescriptor m_lastSent;
    // The source the decoder began to play last.
    sourceDescriptor m_playing;
    std::vector<endpointState> m_endpoints;
};
