// Whole playlists of files that hold no audio, through the real decoders and
// the file step: the run ends as for any other run of bad files.
#include "sources/programme/decode.h"

#include "runtime/sync/quitFlag.h"
#include "tests/sources/decoderThreadFixture.h"
#include "tests/support/logCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace sourcesTest;

class UndecodablePlaylist : public decoderThreadFixture
{
};

std::string randomBytes(std::size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    for (char& c : bytes)
    {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return bytes;
}

} // namespace

// Random-byte MP3s counted as played: "Next file is ..." and "Could not
// calculate file length" for ever, while the same bytes as FLAC ended the
// daemon.
TEST_F(UndecodablePlaylist, RandomBytesEndTheRunWhateverTheExtension)
{
    for (const char* extension : {".flac", ".mp3"})
    {
        SCOPED_TRACE(extension);
        for (unsigned i = 0; i < 105; ++i)
        {
            playlist.add(write("noise" + std::to_string(i) + extension, randomBytes(20000 + 997 * i, i + 1)));
        }
        testSupport::logCapture log;
        decode step;
        // Far more steps than files: a run that never ends shows as no quit.
        for (int steps = 0; steps < 400 && !quitRequested(); ++steps)
        {
            step.diskDecode();
        }
        EXPECT_TRUE(quitRequested());
        EXPECT_TRUE(step.endedOnFailure());
        EXPECT_TRUE(log.waitFor("E [DECODE] Too many consecutive file errors, bailing out."));
        EXPECT_FALSE(step.hasFileDecoder());
        setQuitRequested(false);
        while (!playlist.nextEntry()->path().empty())
        {
            // What the run left in the playlist is not for the next one.
        }
    }
}
