#pragma once
// The framed DJ protocol as a DJ's software speaks it, over a djPeer, for
// tests that play the DJ's side by hand (no public client speaks it):
// frames out, the daemon's reply texts in.

#include "sources/kessabar/kbarFrame.h"
#include "tests/support/djPeer.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace testSupport
{

inline std::string kbarFrameOf(std::uint16_t type, const std::string& payload)
{
    std::vector<unsigned char> bytes;
    kbarFrame::formMessage(payload.data(), payload.size(), type, bytes);
    return std::string(bytes.begin(), bytes.end());
}

inline std::string kbarTextFrameOf(std::uint16_t type, const std::string& text)
{
    return kbarFrameOf(type, text + std::string(1, '\0'));
}

// A title as a one-piece 0x3901 metadata document.
inline std::string kbarTitleFrame(const std::string& artist, const std::string& title)
{
    const std::string xml =
        "<metadata><song><artist>" + artist + "</artist><name>" + title + "</name></song></metadata>";
    // Id 1, span 1, index 1.
    return kbarFrameOf(kbarFrame::METADATAXML, std::string("\0\1\0\1\0\1", 6) + xml + std::string(1, '\0'));
}

// The next reply frame's text; empty when none came within the limit.
inline std::string kbarReply(djPeer& dj, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    const std::string header = dj.read(6, limit);
    if (header.size() < 6)
    {
        return {};
    }
    const std::size_t length = (static_cast<unsigned char>(header[4]) << 8) | static_cast<unsigned char>(header[5]);
    const std::string rest = dj.read(length + 1, limit);
    return kbarFrame::payloadText(reinterpret_cast<const unsigned char*>(rest.data()),
                                  static_cast<std::uint32_t>(std::min(rest.size(), length)));
}

// Logs in with version 2 (no cipher), gives the MP3 type and gets to the
// data transfer, each reply waited for up to `limit`. Empty when every
// reply was the one wanted, else what came instead.
inline std::string kbarLogin(djPeer& dj, const std::string& name, const std::string& password,
                             std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    struct step
    {
        std::string frame;
        std::string wanted;
    };
    const step steps[] = {
        {kbarTextFrameOf(kbarFrame::AUTHENTICATIONREQUEST, "2.0:1:" + name + ":" + password), "ACK:2.0:Allow"},
        {kbarTextFrameOf(kbarFrame::MSGMIMETYPE, "audio/mpeg"), "ACK:Ok"},
        {kbarFrameOf(kbarFrame::STANDBY, ""), "ACK:Data transfer mode"},
    };
    for (const step& s : steps)
    {
        if (!dj.send(s.frame))
        {
            return "connection closed before \"" + s.wanted + "\"";
        }
        const std::string got = kbarReply(dj, limit);
        if (got != s.wanted)
        {
            return "\"" + got + "\" in place of \"" + s.wanted + "\"";
        }
    }
    return {};
}

// The MP3 bytes in data frames, spread over `seconds` (0: all at once).
inline bool kbarAudio(djPeer& dj, const std::string& mp3, double seconds)
{
    constexpr std::size_t piece = 4000;
    const auto pause = std::chrono::duration<double>(seconds * piece / static_cast<double>(mp3.size()));
    for (std::size_t at = 0; at < mp3.size(); at += piece)
    {
        if (!dj.send(kbarFrameOf(kbarFrame::MP3DATA, mp3.substr(at, piece))))
        {
            return false;
        }
        if (seconds > 0)
        {
            std::this_thread::sleep_for(pause);
        }
    }
    return true;
}

} // namespace testSupport
