/*
 * Runs a command line converter as a child process and checks its exit status, its error text and
 * the file it writes. Both tests go through runTool and keep their files in a temporary directory
 * of their own.
 */
#include "tests/sources/audioFixtures.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>

namespace
{

using namespace audioFixtures;

int runTool(const std::string& arguments, const std::string& errorsTo)
{
    // The shell splits the arguments, so one string can carry both paths. Each run truncates
    // errorsTo, which therefore holds the text of the latest run.
    const std::string command =
        std::string(MIROLANE_DECODE2WAV) + " " + arguments + " >/dev/null 2>" + errorsTo;
    const int status = std::system(command.c_str());
    // -1 stands for a child that did not exit normally, and matches none of the expected statuses
    // 0, 1 and 2.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(decode2wav, writesWhatTheDecoderProducedAsAWaveFile)
{
    testSupport::tempDir dir;
    const pcm audio = noise(22050, 1, 30011, 17);
    const std::string in = dir.file("in.flac");
    const std::string out = dir.file("out.wav");
    testSupport::writeFile(in, encodeFlac(audio));
    ASSERT_EQ(runTool(in + " " + out, dir.file("errors")), 0) << testSupport::readFile(dir.file("errors"));
    EXPECT_EQ(testSupport::readFile(out), wavFile(audio));
}

TEST(decode2wav, reportsFilesItCannotDecode)
{
    testSupport::tempDir dir;
    const std::string errors = dir.file("errors");
    const std::string unknown = dir.file("in.xyz");
    const std::string broken = dir.file("in.wav");
    testSupport::writeFile(unknown, "abc");
    // Four bytes of marker and nothing more: the extension still finds a decoder, which then fails
    // on the header.
    testSupport::writeFile(broken, "RIFF");
    const std::string out = dir.file("out.wav");

    EXPECT_EQ(runTool("", errors), 2);
    EXPECT_NE(testSupport::readFile(errors).find("usage: decode2wav <in> <out.wav>"), std::string::npos);
    EXPECT_EQ(runTool(unknown + " " + out, errors), 1);
    EXPECT_NE(testSupport::readFile(errors).find("No decoder for " + unknown), std::string::npos);
    EXPECT_EQ(runTool(broken + " " + out, errors), 1);
    EXPECT_NE(testSupport::readFile(errors).find("BAD WAV file. RIFF chunk has no size"), std::string::npos);
}

} // namespace
