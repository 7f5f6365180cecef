/*
 * Encodes generated tones and noise to Ogg Vorbis, writes them to a temporary directory and
 * decodes them again, checking block sizes, frame counts, formats, tags and error texts. Most
 * tests go through decodeCapture::decodeFile, which returns the file information together with the
 * captured PCM. Two drive decogg directly, calling getFileInfo before any diskDecode, to look at
 * what happens between those calls. Vorbis is lossy, so the audio is judged by frame count, pitch
 * and loudness and not sample by sample.
 */
#include "tests/sources/audioFixtures.h"
#include "tests/sources/decodeCapture.h"
#include "tests/sources/pcmTestSupport.h"
#include "metadata/model/metadata.h"
#include "sources/decoders/decogg.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace
{

using namespace audioFixtures;

TEST(oggDecoder, tenSecondsHaveTheirSizeLengthAndEverySample)
{
    testSupport::tempDir dir;
    const pcm audio = sine(44100, 2, 441000, 440.0);
    const std::string path = dir.file("ten.ogg");
    testSupport::writeFile(path, encodeOgg(audio));
    const auto result = decodeCapture::decodeFile("ogg", path);
    // For Ogg the stream size counts sample frames, not bytes: 441000 frames at 44100 Hz are 10
    // seconds.
    EXPECT_EQ(result.info.streamSize, 441000);
    EXPECT_DOUBLE_EQ(result.info.lengthSeconds, 10.0);
    EXPECT_FALSE(result.ownsFile);
    EXPECT_EQ(result.pcm.frames(), 441000u);
    EXPECT_EQ(result.pcm.sampleRate, 44100);
    EXPECT_EQ(result.pcm.channels, 2);
    for (const auto& block : result.pcm.blocks)
    {
        // An empty block is not allowed here, unlike the WAV decoder, which ends with one.
        ASSERT_GT(block.bytes, 0);
        ASSERT_LE(block.bytes, 4096);
    }
    EXPECT_NEAR(firstChannelFrequency(result.pcm.samples, 2, 44100), 440.0, 2.0);
    // The RMS of a sine is its peak divided by the square root of two, so a peak of 12000 gives
    // about 8485. The margin of 300 leaves room for coding loss.
    EXPECT_NEAR(pcmTest::rms(pcmTest::channel(result.pcm.samples, 2, 0)), 12000.0 / std::sqrt(2.0), 300.0);
}

TEST(oggDecoder, theFirstBlockIsReadByGetFileInfoAndTheLastCallDeliversNothing)
{
    testSupport::tempDir dir;
    const pcm audio = sine(22050, 1, 5000, 440.0);
    const std::string path = dir.file("short.ogg");
    FILE* file = decodeCapture::openBytes(path, encodeOgg(audio));
    decodeCapture::capture pcm;
    decodeCapture::scope collecting(pcm);
    {
        // The inner scope destroys the decoder while the FILE is still open; closing the file is
        // left to the test.
        decogg decoder;
        metadata tags;
        decoder.getFileInfo(file, path, tags, &decodeCapture::callback);
        const long afterOpen = std::ftell(file);
        ASSERT_TRUE(decoder.diskDecode());
        // An unchanged file position shows that getFileInfo had already read the data for the
        // first block, and that this call only delivered it.
        EXPECT_EQ(std::ftell(file), afterOpen) << "the first block needed a read";
        ASSERT_EQ(pcm.blocks.size(), 1u);
        while (decoder.diskDecode())
        {
        }
        const std::size_t blocks = pcm.blocks.size();
        // Asking again after the end must give false once more and add no block.
        EXPECT_FALSE(decoder.diskDecode());
        EXPECT_EQ(pcm.blocks.size(), blocks);
    }
    std::fclose(file);
    EXPECT_EQ(pcm.frames(), 5000u);
}

TEST(oggDecoder, commentsBecomeTagsAndAFileWithoutThemHasNone)
{
    const pcm audio = sine(22050, 1, 22050, 440.0);
    const std::pair<std::vector<std::string>, std::vector<std::pair<std::string, std::string>>> cases[] = {
        {{"TITLE=Tide", "ARTIST=Reef"}, {{"TIT2", "Tide"}, {"TPE1", "Reef"}}},
        {{}, {}},
    };
    for (const auto& [comments, expected] : cases)
    {
        testSupport::tempDir dir;
        const std::string path = dir.file("tags.ogg");
        FILE* file = decodeCapture::openBytes(path, encodeOgg(audio, comments));
        metadata tags;
        // Assigning puts a TENC entry into the container. Without it the check below that old tags
        // were cleared would pass whatever getFileInfo did.
        tags = metadata();
        {
            decogg decoder;
            decoder.getFileInfo(file, path, tags, &decodeCapture::callback);
        }
        std::fclose(file);
        // The decoder and the file are gone by now, so the tags must stand on their own. TITLE is
        // expected under TIT2 and ARTIST under TPE1.
        for (const auto& [key, text] : expected)
        {
            EXPECT_EQ(tags.valueText(key), uniString::utf8(text)) << key;
        }
        if (expected.empty())
        {
            EXPECT_FALSE(tags.hasKey("TENC")) << "tags were not cleared";
            EXPECT_FALSE(tags.hasKey("TIT2"));
        }
    }
}

TEST(oggDecoder, aChainedFilePassesEachStreamsFormatOn)
{
    testSupport::tempDir dir;
    // Each stream long enough for several pages.
    const pcm first = noise(44100, 2, 44100 * 2 + 11, 1);
    const pcm second = noise(22050, 1, 22050 * 2 + 7, 2);
    const std::string path = dir.file("chain.ogg");
    // Two complete Ogg files joined end to end form one chained file, here with a change of both
    // sample rate and channel count at the seam.
    testSupport::writeFile(path, encodeOgg(first, {}, 1) + encodeOgg(second, {}, 2));
    const auto result = decodeCapture::decodeFile("ogg", path);
    std::size_t firstFrames = 0;
    std::size_t secondFrames = 0;
    bool changed = false;
    for (const auto& block : result.pcm.blocks)
    {
        if (block.sampleRate == 22050)
        {
            EXPECT_EQ(block.channels, 1);
            changed = true;
            // Samples are 16 bits wide, so a mono frame takes 2 bytes and a stereo frame in the
            // other branch takes 4.
            secondFrames += static_cast<std::size_t>(block.bytes) / 2;
        }
        else
        {
            // Once a block of the second stream has come, none of the first may follow.
            EXPECT_FALSE(changed);
            EXPECT_EQ(block.sampleRate, 44100);
            EXPECT_EQ(block.channels, 2);
            firstFrames += static_cast<std::size_t>(block.bytes) / 4;
        }
    }
    EXPECT_EQ(firstFrames, first.frames());
    EXPECT_EQ(secondFrames, second.frames());
    // The size is the sum over both streams, 88211 + 44107 = 132318 frames, although the frames
    // differ in rate.
    EXPECT_EQ(result.info.streamSize, static_cast<int64_t>(first.frames() + second.frames()));
}

// The bytes come from a function, so each file is built only when its own row runs.
struct refusalCase
{
    const char* what;
    std::function<std::string()> bytes;
    const char* text;
};

TEST(oggDecoder, refusesFilesItCannotPlay)
{
    // Three channels stand for "more than two": libvorbisenc leaks its set-up
    // for six.
    const refusalCase cases[] = {
        {"noise", [] { return pcmBytes(noise(8000, 1, 8000, 3, 32767)); },
         "Bitstream does not contain any Vorbis data."},
        {"empty", [] { return std::string(); }, "Bitstream does not contain any Vorbis data."},
        {"three channels", [] { return encodeOgg(sine(44100, 3, 4000, 440.0)); },
         "[OGG DECODE] Unsupported channel count (3)"},
    };
    for (const auto& c : cases)
    {
        testSupport::tempDir dir;
        const std::string path = dir.file("bad.ogg");
        testSupport::writeFile(path, c.bytes());
        try
        {
            decodeCapture::decodeFile("ogg", path);
            ADD_FAILURE() << c.what << ": accepted";
        }
        catch (const std::runtime_error& e)
        {
            // The decoder's message ends with the path in brackets, so the expected text is put
            // together per file.
            EXPECT_EQ(e.what(), std::string(c.text) + " (" + path + ")") << c.what;
        }
    }
}

TEST(oggDecoder, truncatedAndDamagedFilesEndCleanly)
{
    const pcm audio = noise(44100, 2, 44100 * 2, 6);
    const std::string good = encodeOgg(audio);
    std::string damaged = good;
    // XOR with a non-zero value changes each of the 200 bytes. An Ogg page carries a checksum, so
    // a page altered like this can no longer be accepted as it stands.
    for (std::size_t i = good.size() / 2; i < good.size() / 2 + 200; ++i)
    {
        damaged[i] = static_cast<char>(damaged[i] ^ 0x33);
    }
    const std::pair<const char*, std::string> cases[] = {
        {"cut", good.substr(0, good.size() / 2 + 123)},
        {"damaged", damaged},
    };
    for (const auto& [what, bytes] : cases)
    {
        testSupport::tempDir dir;
        const std::string path = dir.file("bad.ogg");
        testSupport::writeFile(path, bytes);
        try
        {
            const auto result = decodeCapture::decodeFile("ogg", path);
            // Either outcome will do: decoding ends with fewer frames than went in, or it throws
            // the read error, whose text has no path.
            EXPECT_LT(result.pcm.frames(), audio.frames()) << what;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(e.what(), "OGG read error") << what;
        }
    }
}

} // namespace
