#pragma once
// What the config writer asks of the managers above this layer: the DJ
// accounts and the playlist registry as they stand at run time. A manager
// registers itself with the config object; while none is registered the
// writer writes the accounts and playlists of the configuration itself.
// Threading: called by the writer on the main thread while it holds the
// config lock (lock order: config, then playlist manager, then DJ manager).

#include "config/records/djInfo.h"
#include "runtime/text/uniString.h"

#include <map>
#include <set>

class djListSource
{
public:
    virtual ~djListSource() = default;
    // A copy of every account, by name.
    virtual std::map<uniString::utf8, djInfo> getDJList() = 0;
};

class playlistRegistrySource
{
public:
    virtual ~playlistRegistrySource() = default;
    // A copy of the registry: playlist name to playlist file path.
    virtual std::map<uniString::utf8, uniString::utf8> getRegistry() = 0;
    // The registered names whose files never run a "#!" line (those the API
    // registered among them): written with playlistcommands_N=0.
    virtual std::set<uniString::utf8> commandFreeNames() = 0;
};
