/*
 * Gathers the live status from the capture flag, the source managers and the list of broadcasters.
 * Sources are tried in a fixed order and the first active one is returned, so the playlist is
 * reported only when no other source is on air.
 */
#include "admin/api/daemonStatusSource.h"

#include "broadcast/endpoints/sourceAndEndpointManager.h"
#include "control/playlists/playlistManagerInstance.h"
#include "sources/dj/djManager.h"
#include "sources/interfaces/sourceFlags.h"
#include "sources/relay/sourceRelay.h"

activeSourceStatus daemonStatusSource::activeSource()
{
    activeSourceStatus status;
    if (captureActiveFlag)
    {
        status.kind = activeSourceStatus::capture;
        return status;
    }
    // A manager that does not exist counts as an inactive source, and the search moves on.
    if (djManager* djs = theDJManager.get())
    {
        djInfo dj;
        std::string type;
        std::string address;
        int port = 0;
        if (djs->getActiveDJ(dj, type, address, port))
        {
            status.kind = activeSourceStatus::dj;
            status.djName = dj.name;
            status.address = address;
            status.port = port;
            status.sourceType = type;
            return status;
        }
    }
    if (sourceRelay* relay = theSourceRelay.get())
    {
        std::string type;
        std::string url;
        if (relay->status(type, status.bitrate, url))
        {
            status.kind = activeSourceStatus::relay;
            status.sourceType = type;
            status.url = url;
            return status;
        }
        // The relay writes straight into status.bitrate, so a value left by an inactive relay must
        // be cleared before the playlist is reported.
        status.bitrate = 0;
    }
    if (playlistManager* playlists = thePlaylistManager.get())
    {
        playlists->getStatus(status.playlistName, status.playlistFile, status.currentTrack, status.nextTrack);
    }
    return status;
}

std::vector<endpointStatus> daemonStatusSource::runningEndpoints()
{
    std::vector<endpointStatus> endpoints;
    for (unsigned i = 0; i < endpointCount(); ++i)
    {
        baseBroadcaster* broadcaster = broadcasterAt(i);
        // The endpoint's own name fills name, while the broadcaster's getName fills status.
        endpoints.push_back({endpointNameAt(i), broadcaster->getBytesSent(), broadcaster->getName()});
    }
    return endpoints;
}
