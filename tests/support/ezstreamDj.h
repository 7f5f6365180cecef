#pragma once
// ezstream (a libshout client) as a DJ's source client on the ICY-style DJ
// port: its config streams one MP3 file, logging in with the login
// ("name:password" as the whole password); libshout adds one to the port
// itself, so it is given djport. With a title format ("@a@ - @t@") it also
// sends the file's artist and title to djport's /admin.cgi. A tagged show
// for it is made with ffmpeg.

#include "tests/support/childProcess.h"
#include "tests/support/tempDir.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

namespace testSupport
{

// Writes the config to `path`, readable by its owner only (ezstream refuses
// a config others can read, as it holds a password).
inline void writeEzstreamDjConfig(const std::string& path, int djport, const std::string& login,
                                  const std::string& show, const std::string& titleFormat = "")
{
    const std::string titles =
        titleFormat.empty() ? "" : "<metadata><format_str>" + titleFormat + "</format_str></metadata>";
    writeFile(path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ezstream><servers><server>"
                    "<protocol>ICY</protocol><hostname>127.0.0.1</hostname><port>" +
                        std::to_string(djport) + "</port><password>" + login +
                        "</password></server></servers>"
                        "<streams><stream><mountpoint>/live</mountpoint><format>MP3</format>"
                        "</stream></streams><intakes><intake><filename>" +
                        show + "</filename></intake></intakes>" + titles + "</ezstream>\n");
    if (::chmod(path.c_str(), 0600) != 0)
    {
        throw std::runtime_error("chmod of " + path + " failed");
    }
}

// A minute of an 880 Hz tone as MP3 at 44100 Hz, stereo, tagged with the
// artist and the title; ffmpeg's complaints go to `ffmpegLog`.
inline void writeTaggedShow(const std::string& path, const std::string& artist, const std::string& title,
                            const std::string& ffmpegLog)
{
    childProcess::options opts;
    opts.outputFile = ffmpegLog;
    childProcess ffmpeg({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                         "sine=frequency=880:duration=60", "-ac", "2", "-ar", "44100", "-b:a", "128k",
                         "-metadata", "artist=" + artist, "-metadata", "title=" + title, path},
                        opts);
    ffmpeg.waitFor(std::chrono::seconds(60));
}

} // namespace testSupport
