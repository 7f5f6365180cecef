/*
 * Checks the size and length a decoder reports from a file before any audio is decoded. Each row
 * writes an encoded file, opens it, picks the decoder by the path's extension and compares both
 * numbers exactly.
 */
#include "tests/sources/audioFixtures.h"
#include "tests/sources/decodeCapture.h"
#include "metadata/model/metadata.h"
#include "sources/decoders/abstractDecoder.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace
{

using namespace audioFixtures;

// The unit of streamSize depends on the type: bytes of samples for wav (441000 frames * 2 channels
// * 2 bytes = 1764000), frames for flac and ogg, bytes of the file for mp3. The bytes are made by
// a function so that a row encodes only when its turn comes.
struct lengthCase
{
    const char* type;
    std::function<std::string()> bytes;
    int64_t streamSize;
    double lengthSeconds;
};

// The playlist loader's use: calculateFileLength alone, then the decoder is
// deleted without decoding, and the FILE closed unless the decoder owns it.
TEST(fileLength, isKnownWithoutDecoding)
{
    const pcm stereo = sine(44100, 2, 441000, 440.0);
    const std::string mp3 = encodeMp3(sine(32000, 1, 64000, 440.0), {64, true});
    const lengthCase cases[] = {
        {"wav", [&] { return wavFile(stereo); }, 1764000, 10.0},
        {"flac", [&] { return encodeFlac(stereo); }, 441000, 10.0},
        {"ogg", [&] { return encodeOgg(stereo); }, 441000, 10.0},
        {"mp3", [&] { return mp3; }, static_cast<int64_t>(mp3.size()),
         static_cast<double>(mp3.size()) * 8 / 64000},
    };
    for (const auto& c : cases)
    {
        testSupport::tempDir dir;
        const std::string path = dir.file(std::string("a.") + c.type);
        FILE* file = decodeCapture::openBytes(path, c.bytes());
        auto decoder = decoderFactory().make(fileExtension(path));
        ASSERT_NE(decoder, nullptr) << c.type;
        metadata tags;
        int64_t size = 0;
        double length = 0;
        decoder->calculateFileLength(path, file, tags, size, length);
        // Ownership has to be asked while the decoder still exists; the FILE is closed only after
        // the decoder is gone, as it may still refer to it.
        const bool owned = decoder->ownsFile();
        decoder.reset();
        if (!owned)
        {
            std::fclose(file);
        }
        EXPECT_EQ(size, c.streamSize) << c.type;
        EXPECT_DOUBLE_EQ(length, c.lengthSeconds) << c.type;
    }
}

} // namespace
