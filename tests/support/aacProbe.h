#pragma once
// Encoded AAC checked by Debian's ffprobe and ffmpeg: what the stream
// declares (codec, profile, rate, channels) and the PCM it decodes to.

#include "tests/support/childProcess.h"
#include "tests/support/tempDir.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace testSupport
{

struct aacProbe
{
    std::string codec;   // "aac"
    std::string profile; // "LC", "HE-AAC", "HE-AACv2"
    int samplerate = 0;
    int channels = 0;
};

inline std::string runTool(const std::vector<std::string>& argv, const std::string& outputFile)
{
    childProcess::options opts;
    opts.outputFile = outputFile;
    childProcess tool(argv, opts);
    if (!tool.waitFor(std::chrono::seconds(60)))
    {
        return "";
    }
    return readFile(outputFile);
}

// The first audio stream of an encoded file as ffprobe reports it.
inline aacProbe probeAudio(const std::string& file)
{
    tempDir dir;
    const std::string text =
        runTool({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                 "stream=codec_name,profile,sample_rate,channels", "-of", "default=noprint_wrappers=1", file},
                dir.file("probe.txt"));
    std::map<std::string, std::string> fields;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
    {
        const auto eq = line.find('=');
        if (eq != std::string::npos)
        {
            fields[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    aacProbe p;
    p.codec = fields["codec_name"];
    p.profile = fields["profile"];
    p.samplerate = fields["sample_rate"].empty() ? 0 : std::stoi(fields["sample_rate"]);
    p.channels = fields["channels"].empty() ? 0 : std::stoi(fields["channels"]);
    return p;
}

// The file decoded by ffmpeg to interleaved 16-bit PCM at its own rate.
inline std::vector<std::int16_t> decodeWithFfmpeg(const std::string& file)
{
    tempDir dir;
    const std::string raw = dir.file("out.raw");
    runTool(
        {"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", file, "-f", "s16le", "-acodec", "pcm_s16le", raw},
        dir.file("ffmpeg.txt"));
    const std::string bytes = readFile(raw);
    std::vector<std::int16_t> pcm(bytes.size() / 2);
    if (!pcm.empty())
    {
        std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    }
    return pcm;
}

} // namespace testSupport
