#pragma once
// Owns what every configured endpoint needs to stream (its encoder, and
// either its Kessabar broadcaster or its source client with its title
// sender) and passes the sources' titles on
// to the endpoints through its metadataFanOut.
// Threading: start and stop on the main thread while no source thread runs;
// the metadata operations from any thread (see metadataFanOut);
// endpointCount, broadcasterAt and currentSource take no lock.

#include "broadcast/encoders/abstractEncoder.h"
#include "broadcast/broadcaster/baseBroadcaster.h"
#include "broadcast/calyxtone/calyxtoneMetadata.h"
#include "broadcast/calyxtone/calyxtoneStream.h"
#include "broadcast/kessabar/kbar2Broadcaster.h"
#include "broadcast/endpoints/metadataFanOut.h"
#include "config/records/endpointRecord.h"
#include "runtime/threads/Tthread.h"
#include "broadcast/encoders/decodedDataPcmSource.h"
#include "sources/interfaces/metadataRecord.h"
#include "sources/interfaces/sourceManagerInterface.h"
#include "sources/interfaces/sourceDescriptor.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class broadcastStallManager;
class encoderPcmSource;
class liveSourceState;

class sourceAndEndpointManager : public sourceManagerInterface
{
public:
    // What the manager works with, set by the service before start.
    struct environment
    {
        broadcastStallManager* stalls = nullptr;
        // Null: the process-wide decoded-PCM distribution.
        encoderPcmSource* pcm = nullptr;
        // Null while no live source exists: the playlist is then on air.
        liveSourceState* live = nullptr;
        // Whether crossfading is on; empty: as the PCM distribution says.
        std::function<bool()> crossfadeEnabled;
        // What every source client waits for before it starts; empty: the
        // playlist's replay-gain head start, when a playlist exists.
        std::function<void()> waitForHeadStart;
        calyxtoneMetadata::timing titleTiming;
        calyxtoneStream::timing streamTiming;
        kbar2Broadcaster::timing kbarTiming;
    };

    sourceAndEndpointManager();
    sourceAndEndpointManager(const sourceAndEndpointManager&) = delete;
    sourceAndEndpointManager& operator=(const sourceAndEndpointManager&) = delete;
    ~sourceAndEndpointManager() override;

    void configure(const environment& env);
    // The endpoints of the configuration, or the given ones. Throws on the
    // first endpoint that cannot be set up; what was built stays for stop.
    void start();
    void start(const std::vector<endpointRecord>& endpoints);
    // Sets the quit flag when it is not set yet, joins every thread, deletes
    // every encoder and broadcaster.
    void stop();

    unsigned endpointCount() const { return static_cast<unsigned>(m_broadcasters.size()); }
    baseBroadcaster* broadcasterAt(unsigned index) const;
    // The name of the endpoint the broadcaster at index streams for ("endpoint"
    // + its number when it has none), so that status reports stay right when
    // the configuration's endpoint list changes before a restart.
    uniString::utf8 endpointNameAt(unsigned index) const;
    sourceDescriptor currentSource() override;

    void setSourceMetadata(const metadataRecord& record, const sourceDescriptor& source,
                           bool crossfade) override
    {
        m_titles.setSourceMetadata(record, source, crossfade);
    }
    void refreshSourceMetadata(const sourceDescriptor& source, bool crossfade, bool force) override
    {
        m_titles.refreshSourceMetadata(source, crossfade, force);
    }
    void removeSourceMetadata(const sourceDescriptor& source) override
    {
        m_titles.removeSourceMetadata(source);
    }

private:
    void startEndpoint(const endpointRecord& record, unsigned number);

    metadataFanOut m_titles;
    std::vector<metadataFanOut::endpoint> m_sinkEndpoints;
    std::vector<std::unique_ptr<Tthread<kbar2Broadcaster>>> m_kbarThreads;
    std::vector<std::unique_ptr<Tthread<calyxtoneMetadata>>> m_titleSenders;
    std::vector<std::unique_ptr<Tthread<calyxtoneStream>>> m_streams;
    std::vector<std::unique_ptr<abstractEncoder>> m_encoders;
    std::vector<baseBroadcaster*> m_broadcasters;
    std::vector<uniString::utf8> m_broadcasterNames;
    environment m_env;
    // m_env with the process-wide stand-ins, for the running endpoints.
    environment m_active;
    std::unique_ptr<decodedDataPcmSource> m_decodedData;
};

// The one manager of the process, and the operations the service and the
// admin side call. The sources reach it as theSourceManager, which the
// service points at sourceAndEndpoints().
sourceAndEndpointManager& sourceAndEndpoints();
void configureSourcesAndEndpoints(const sourceAndEndpointManager::environment& env);
void startSourcesAndEndpoints();
void stopSourcesAndEndpoints();
unsigned endpointCount();
baseBroadcaster* broadcasterAt(unsigned index);
uniString::utf8 endpointNameAt(unsigned index);
