// ffmpeg writes its ENCODER comment (and whatever else it is given) into
// every FLAC and Ogg file it makes; such a key maps to no frame. Played
// again and again, each file logs its line for each such key once.
#include "tests/sources/decodeCapture.h"
#include "tests/support/childProcess.h"
#include "tests/support/logCapture.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace
{

using namespace std::chrono_literals;

// A second of tone made by ffmpeg with a MOOD comment beside its ENCODER.
void makeWithFfmpeg(const testSupport::tempDir& dir, const std::string& path, const std::string& codec)
{
    testSupport::childProcess::options opts;
    opts.outputFile = dir.file("ffmpeg.log");
    testSupport::childProcess ffmpeg({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                      "sine=frequency=440:duration=1", "-ac", "2", "-c:a", codec, "-metadata",
                                      "mood=calm", path},
                                     opts);
    ASSERT_TRUE(ffmpeg.waitFor(60s)) << testSupport::readFile(opts.outputFile);
}

std::size_t linesWith(const std::vector<std::string>& lines, const std::string& part)
{
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

TEST(unmappedTagLines, EachFileLogsEachUnmappedKeyOnceHoweverOftenItPlays)
{
    testSupport::tempDir dir;
    const struct
    {
        const char* type;
        const char* codec;
        const char* tag;
    } formats[] = {{"flac", "flac", "W [FLAC]"}, {"ogg", "libvorbis", "W [OGG]"}};
    testSupport::logCapture log;
    for (const auto& f : formats)
    {
        // Two files of one format: each has lines of its own.
        for (const std::string name : {"one", "two"})
        {
            const std::string path = dir.file(name + "." + f.type);
            makeWithFfmpeg(dir, path, f.codec);
            for (int play = 0; play < 3; ++play)
            {
                EXPECT_GT(decodeCapture::decodeFile(f.type, path).pcm.frames(), 0u) << path;
            }
        }
    }
    const std::vector<std::string> lines = log.lines();
    for (const auto& f : formats)
    {
        EXPECT_EQ(linesWith(lines, std::string(f.tag) + " Metadata key=ENCODER value=Lav"), 2u)
            << f.type << "\n"
            << ::testing::PrintToString(lines);
        EXPECT_EQ(linesWith(lines, std::string(f.tag) + " Metadata key=MOOD value=calm cannot be mapped"), 2u)
            << f.type << "\n"
            << ::testing::PrintToString(lines);
    }
}

} // namespace
