#pragma once
// Liquidsoap as a DJ's source client on the ICY-style DJ port: the script
// plays one file titled "artist - title", logs in on port + 1 with the
// login ("name:password" as the whole password line) and sends its titles
// to port's /admin.cgi, in the given encoding (liquidsoap's default for ICY,
// Latin-1, when empty), unless told to send none.

#include <string>

namespace testSupport
{

inline std::string icyDjScript(int port, const std::string& login, const std::string& audioFile,
                               const std::string& artist, const std::string& title,
                               const std::string& encoding = "", bool sendTitles = true)
{
    const std::string encodingSetting = encoding.empty() ? "" : ", encoding=\"" + encoding + "\"";
    return "settings.init.allow_root.set(true)\n"
           "s = single(\"annotate:title=\\\"" +
           title + "\\\",artist=\\\"" + artist + "\\\":" + audioFile +
           "\")\n"
           "output.icecast(%mp3(bitrate=128, samplerate=44100, stereo=true), host=\"127.0.0.1\", port=" +
           std::to_string(port) + ", password=\"" + login +
           "\", mount=\"/\", protocol=\"icy\", icy_metadata=\"" + (sendTitles ? "true" : "false") + "\"" +
           encodingSetting + ", mksafe(s))\n";
}

} // namespace testSupport
