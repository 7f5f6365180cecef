#pragma once
// What getstatus reports of the running programme: the source on air with
// its facts, and each running broadcaster under its own endpoint's name.
// Threading: main thread; implementations lock what they read.

#include "runtime/text/uniString.h"

#include <cstdint>
#include <vector>

struct activeSourceStatus
{
    enum kindCode
    {
        playlist,
        capture,
        dj,
        relay,
    };

    kindCode kind = playlist;
    // dj: the DJ's name, address, port and source type.
    uniString::utf8 djName;
    uniString::utf8 address;
    int port = 0;
    // dj and relay.
    uniString::utf8 sourceType;
    // relay.
    uniString::utf8 url;
    int bitrate = 0;
    // playlist.
    uniString::utf8 nextTrack;
    uniString::utf8 currentTrack;
    uniString::utf8 playlistName;
    uniString::utf8 playlistFile;
};

struct endpointStatus
{
    uniString::utf8 name;
    std::uint64_t bytesSent = 0;
    uniString::utf8 status;
};

class apiStatusSource
{
public:
    virtual ~apiStatusSource() = default;
    // Capture, then a DJ, then the relay, else the playlist.
    virtual activeSourceStatus activeSource() = 0;
    virtual std::vector<endpointStatus> runningEndpoints() = 0;
};
