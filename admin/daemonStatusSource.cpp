/*
 * Answers status queries by reading the process-wide objects at the moment of the call, keeping no
 * state of its own.
 */
#include "admin/daemonStatusSource.h"

#include "broadcast/sourceAndEndpointManager.h"
#include "control/playlistManagerInstance.h"
#include "sources/sourceFlags.h"

activeSourceStatus daemonStatusSource::activeSource()
{
    activeSourceStatus status;
    // Capture wins over a playlist: the early return leaves the playlist and track fields as they
    // were constructed.
    if (captureActiveFlag)
    {
        status.kind = activeSourceStatus::capture;
        return status;
    }
    // The DJ manager and the source relay answer here, in that order, once
    // they are built.
    if (playlistManager* playlists = thePlaylistManager.get())
    {
        // Fills in the texts but not the kind, which keeps its initial value here, as it does when
        // there is no playlist manager.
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
        endpoints.push_back({endpointNameAt(i), broadcaster->getBytesSent(), broadcaster->getName()});
    }
    return endpoints;
}
