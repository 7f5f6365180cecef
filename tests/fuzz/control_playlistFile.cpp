// Reads arbitrary bytes as a playlist file (a priority ".lst" dropped into
// the watched folder, say). Every entry must be a whole "#!" line or a path
// under the playlist's folder or an absolute one; none may be empty.
#include "control/playlists/playlistFileReader.h"
#include "control/playlists/remoteApp.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Absolute wildcards would walk the real file system.
    for (const char* walk : {"/*", "/?", "/[", "\\*", "\\?", "\\["})
    {
        if (text.find(walk) != std::string::npos)
        {
            return 0;
        }
    }
    std::FILE* file = ::fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (file == nullptr)
    {
        return 0;
    }
    const uniString::utf8 root = "/nonexistent-mirolane-fuzz/";
    const std::deque<playlistEntry> entries = playlistFileReader("fuzz.m3u", root).read(file);
    std::fclose(file);
    for (const playlistEntry& entry : entries)
    {
        const uniString::utf8& path = entry.path();
        if (path.empty() || (!isRemoteAppLine(path) && path[0] != '/'))
        {
            std::abort();
        }
    }
    return 0;
}
