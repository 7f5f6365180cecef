#include "control/playlists/commandFreeFile.h"

#include "config/access/config.h"
#include "control/playlists/playlistFolders.h"
#include "runtime/text/stringUtil.h"

#include <climits>
#include <string>

#include <unistd.h>

namespace
{

// The extensions the decoders take, and AAC, which DJs and relays send:
// such a file is audio, never a list of commands.
bool audioName(const std::string& path)
{
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    {
        return false;
    }
    const std::string ext = toLower(path.substr(dot + 1));
    return ext == "mp3" || ext == "mpeg" || ext == "wav" || ext == "flac" || ext == "ogg" || ext == "aac" ||
           ext == "aacp";
}

// The path of the file the stream has open, as the kernel knows it; empty
// when it cannot tell.
std::string openedPath(std::FILE* file)
{
    if (file == nullptr)
    {
        return {};
    }
    const std::string link = "/proc/self/fd/" + std::to_string(::fileno(file));
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0 || target[0] != '/')
    {
        return {};
    }
    return std::string(target, static_cast<std::size_t>(length));
}

} // namespace

bool insideRecordingsFolder(const std::string& path)
{
    const std::string folder = gConfig.djbroadcasts().toStdString();
    if (folder.empty())
    {
        return false;
    }
    const std::string resolvedFolder = resolvedPath(folder);
    return !resolvedFolder.empty() && pathIsInside(resolvedPath(path), resolvedFolder);
}

std::string commandFreeReason(const uniString::utf8& path, std::FILE* file)
{
    const std::string named = path.toStdString();
    std::string real = openedPath(file);
    if (real.empty())
    {
        real = resolvedPath(named);
    }
    if (audioName(named) || audioName(real))
    {
        return "an audio file (such as a DJ's recording) never runs a command";
    }
    if (insideRecordingsFolder(real.empty() ? named : real))
    {
        return "a file in the DJ recordings folder (djbroadcasts) never runs a command";
    }
    return {};
}
