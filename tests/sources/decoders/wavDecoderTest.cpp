/*
 * Builds WAV files byte by byte, decodes them and checks that the samples come back bit for bit,
 * that the chunks are found in varied layouts, and that broken or unsupported files are refused
 * with their exact message. Most tests pass through decodeWavBytes, which writes the bytes to a
 * fixed name in the test's own temporary directory and decodes that file. The last test instead
 * steps a decoder by hand, so that it can shorten the file between two reads. Stream sizes are in
 * bytes here.
 */
#include "tests/sources/audioFixtures.h"
#include "tests/sources/decodeCapture.h"
#include "metadata/model/metadata.h"
#include "sources/decoders/decwav.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <unistd.h>
#include <string>

namespace
{

using namespace audioFixtures;
using namespace std::string_literals;

// The file is always called test.wav, so a caller can rebuild the path that an error message or
// log line contains. Exceptions from the decoder pass through to the caller.
decodeCapture::decoded decodeWavBytes(const testSupport::tempDir& dir, const std::string& bytes)
{
    const std::string path = dir.file("test.wav");
    testSupport::writeFile(path, bytes);
    return decodeCapture::decodeFile("wav", path);
}

// Gives only the eight-byte chunk header, so that a test can state a size that does not match the
// bytes that follow.
std::string dataHeader(uint32_t statedSize)
{
    std::string out = "data";
    putLe32(out, statedSize);
    return out;
}

TEST(wavDecoder, tenSecondsOfStereoArriveInFullBlocksThenAShortOneThenAnEmptyOne)
{
    testSupport::tempDir dir;
    const pcm audio = noise(44100, 2, 441000, 7);
    const auto result = decodeWavBytes(dir, wavFile(audio));

    // 441000 stereo frames of 4 bytes each make 1764000 bytes.
    EXPECT_EQ(result.info.streamSize, 1764000);
    EXPECT_DOUBLE_EQ(result.info.lengthSeconds, 10.0);
    // 430 full blocks of 4096 bytes hold 1761280 bytes, the next holds the remaining 2720, and an
    // empty block marks the end: 432 in all.
    ASSERT_EQ(result.pcm.blocks.size(), 432u);
    for (std::size_t i = 0; i < 430; ++i)
    {
        ASSERT_EQ(result.pcm.blocks[i].bytes, 4096) << "block " << i;
        ASSERT_EQ(result.pcm.blocks[i].sampleRate, 44100);
        ASSERT_EQ(result.pcm.blocks[i].channels, 2);
    }
    EXPECT_EQ(result.pcm.blocks[430].bytes, 2720);
    EXPECT_EQ(result.pcm.blocks[431].bytes, 0);
    // PCM passes through unchanged, so the samples can be compared exactly.
    EXPECT_EQ(result.pcm.samples, audio.samples);
}

struct layoutCase
{
    const char* what;
    std::function<std::string(const pcm&)> build;
};

// Each row wraps the same 3001 mono samples in a different chunk layout, and each must give the
// same result. Rows with an untrue data size check that the end of the file limits what is played.
TEST(wavDecoder, findsTheAudioWhereverTheChunksLie)
{
    const pcm audio = sine(22050, 1, 3001, 440.0);
    const std::string fmt = chunk("fmt ", fmtBody(1, 1, 22050, 16));
    const std::string data = pcmBytes(audio);
    const layoutCase cases[] = {
        {"LIST before fmt", [&](const pcm&)
         { return riff(chunk("LIST", "INFOISFT\x04\0\0\0abcd"s) + fmt + chunk("data", data)); }},
        {"odd chunk before data",
         [&](const pcm&) { return riff(fmt + chunk("junk", "abc") + chunk("data", data)); }},
        {"data before fmt", [&](const pcm&) { return riff(chunk("data", data) + fmt); }},
        {"extended fmt chunk",
         [&](const pcm&) {
             // The two extra bytes make the chunk body 18 bytes long, so the decoder has to move
             // on by the stated size and not by a fixed 16. The length is passed to the string
             // because a plain literal would end at its first zero byte.
             return riff(chunk("fmt ", fmtBody(1, 1, 22050, 16) + std::string("\0\0", 2)) +
                         chunk("data", data));
         }},
        {"chunk after data is not audio",
         [&](const pcm&) { return riff(fmt + chunk("data", data) + chunk("LIST", std::string(64, 'x'))); }},
        {"placeholder size plays to the end",
         [&](const pcm&) { return riff(fmt + dataHeader(0xFFFFFFFFu) + data); }},
        {"size past the end is clamped", [&](const pcm&) { return riff(fmt + dataHeader(1u << 30) + data); }},
        {"half a sample frame at the end is dropped",
         [&](const pcm&) { return riff(fmt + dataHeader(0xFFFFFFFFu) + data + "x"); }},
    };
    for (const auto& c : cases)
    {
        testSupport::tempDir dir;
        const auto result = decodeWavBytes(dir, c.build(audio));
        // The size is always 6002 bytes, whatever the header states. With the stray byte at the
        // end 6003 are left, and the odd one does not make a whole 2-byte frame.
        EXPECT_EQ(result.info.streamSize, static_cast<int64_t>(data.size())) << c.what;
        EXPECT_EQ(result.pcm.samples, audio.samples) << c.what;
        EXPECT_EQ(result.pcm.sampleRate, 22050) << c.what;
        EXPECT_EQ(result.pcm.channels, 1) << c.what;
        // The length follows from the bytes really present, 6002 / 44100 bytes per second, which
        // equals 3001 / 22050.
        EXPECT_NEAR(result.info.lengthSeconds, 3001.0 / 22050.0, 1e-9) << c.what;
    }
}

struct refusalCase
{
    const char* what;
    std::string bytes;
    const char* text;
};

std::string fmtChunkWithBody(const std::string& body)
{
    return chunk("fmt ", body);
}

TEST(wavDecoder, refusesBrokenAndUnsupportedFilesWithTheirReason)
{
    const std::string someData = chunk("data", std::string(400, '\x01'));
    std::string hugeChunk = "junk";
    // Taken as a signed 32-bit number this size would be -16 and would send a chunk walk
    // backwards. The walk must run past the end of the file instead, and so finds neither fmt nor
    // data.
    putLe32(hugeChunk, 0xFFFFFFF0u);
    // Messages must match to the letter. A file too short for the four-byte RIFF mark gets "Bad",
    // while a wrong mark gets "BAD". The chunk name "fmt " includes its trailing space, hence the
    // two spaces in the missing-size text. A fmt body cut to 14 bytes lacks the bits-per-sample
    // field and counts as too short, as does one that states 16 bytes but has only 4 before the
    // file ends.
    const refusalCase cases[] = {
        {"empty file", "", "Bad WAV file. No RIFF chunk"},
        {"three bytes", "RIF", "Bad WAV file. No RIFF chunk"},
        {"not RIFF", "RIFX\x10\0\0\0WAVE"s, "BAD WAV file. No RIFF chunk"},
        {"only RIFF", "RIFF", "BAD WAV file. RIFF chunk has no size"},
        {"not WAVE", "RIFF\x10\0\0\0WAVX"s, "BAD WAV File. RIFF CHUNK does not have WAVE designator"},
        {"no chunks", riff(""), "BAD WAV File. Missing fmt or data chunk"},
        {"no data chunk", riff(chunk("fmt ", fmtBody(1, 2, 44100, 16))),
         "BAD WAV File. Missing fmt or data chunk"},
        {"ends inside a chunk header", riff("fmt \x10\0"s), "BAD WAV File. Chunk fmt  is missing size"},
        {"short fmt chunk", riff(fmtChunkWithBody(fmtBody(1, 2, 44100, 16).substr(0, 14)) + someData),
         "BAD WAV File. fmt chunk is too short"},
        {"fmt body cut by the end of file", riff("fmt \x10\0\0\0\x01\0\x02\0"s),
         "BAD WAV File. fmt chunk is too short"},
        {"float samples", riff(chunk("fmt ", fmtBody(3, 2, 44100, 32)) + someData),
         "BAD WAV File. Only raw PCM data is supported."},
        {"extensible format", riff(chunk("fmt ", fmtBody(0xFFFE, 2, 44100, 16)) + someData),
         "BAD WAV File. Only raw PCM data is supported."},
        {"24-bit", riff(chunk("fmt ", fmtBody(1, 2, 44100, 24)) + someData),
         "BAD WAV File. Only 16 bit samples are supported."},
        {"8-bit", riff(chunk("fmt ", fmtBody(1, 1, 8000, 8)) + someData),
         "BAD WAV File. Only 16 bit samples are supported."},
        {"three channels", riff(chunk("fmt ", fmtBody(1, 3, 44100, 16)) + someData),
         "BAD WAV File. Unsupported channel count (3)"},
        {"no channels", riff(chunk("fmt ", fmtBody(1, 0, 44100, 16)) + someData),
         "BAD WAV File. Unsupported channel count (0)"},
        {"rate 0", riff(chunk("fmt ", fmtBody(1, 2, 0, 16)) + someData),
         "BAD WAV File. Unsupported sample rate (0)"},
        {"rate beyond the resampler", riff(chunk("fmt ", fmtBody(1, 2, 384000, 16)) + someData),
         "BAD WAV File. Unsupported sample rate (384000)"},
        {"huge chunk before fmt is walked over, not back",
         riff(hugeChunk + chunk("fmt ", fmtBody(1, 2, 44100, 16))),
         "BAD WAV File. Missing fmt or data chunk"},
        {"placeholder data before fmt hides fmt",
         riff(dataHeader(0xFFFFFFFFu) + chunk("fmt ", fmtBody(1, 2, 44100, 16))),
         "BAD WAV File. Missing fmt or data chunk"},
    };
    for (const auto& c : cases)
    {
        testSupport::tempDir dir;
        try
        {
            decodeWavBytes(dir, c.bytes);
            ADD_FAILURE() << c.what << ": accepted";
        }
        catch (const std::runtime_error& e)
        {
            // The decoder adds the path in brackets to its reason.
            EXPECT_EQ(e.what(), std::string(c.text) + " (" + dir.file("test.wav") + ")") << c.what;
        }
    }
}

TEST(wavDecoder, aWaveFileHasNoTags)
{
    testSupport::tempDir dir;
    const std::string path = dir.file("t.wav");
    FILE* file = decodeCapture::openBytes(path, wavFile(sine(8000, 1, 100, 300.0)));
    // Assigning gives the container its encoder entry.
    metadata tags;
    tags = metadata();
    // Makes sure there is an entry to clear; otherwise the final check would prove nothing.
    ASSERT_TRUE(tags.hasKey("TENC"));
    decwav decoder;
    decoder.getFileInfo(file, path, tags, &decodeCapture::callback);
    std::fclose(file);
    EXPECT_FALSE(tags.hasKey("TENC"));
}

TEST(wavDecoder, aZeroByteRateGivesNoLengthButStillPlays)
{
    testSupport::tempDir dir;
    const pcm audio = sine(8000, 1, 800, 300.0);
    std::string fmt = fmtBody(1, 1, 8000, 16);
    // Bytes 8 to 11 of the fmt body hold the byte rate, normally 16000 for this format. The length
    // cannot be worked out by dividing by zero, so it is reported as 0, and playback goes on
    // because it does not need that field.
    fmt.replace(8, 4, std::string(4, '\0'));
    testing::internal::CaptureStdout();
    const auto result = decodeWavBytes(dir, riff(chunk("fmt ", fmt) + chunk("data", pcmBytes(audio))));
    // The warning is expected on standard output. Fetching the text also ends the capture, so
    // later output appears as usual.
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[WAV DECODE] Could not calculate file length (" + dir.file("test.wav") + ")"),
              std::string::npos)
        << log;
    EXPECT_EQ(result.info.lengthSeconds, 0.0);
    EXPECT_EQ(result.pcm.samples, audio.samples);
}

TEST(wavDecoder, aFileCutShortWhileReadingEndsAtTheFirstEmptyRead)
{
    testSupport::tempDir dir;
    const pcm audio = noise(44100, 2, 5000, 3);
    const std::string path = dir.file("cut.wav");
    const std::string bytes = wavFile(audio);
    testSupport::writeFile(path, bytes);

    FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    // Unbuffered, so that what the decoder reads after the cut is what the
    // file still holds.
    setvbuf(file, nullptr, _IONBF, 0);
    auto decoder = decoderFactory().make("wav");
    decodeCapture::capture pcm;
    decodeCapture::scope collecting(pcm);
    metadata tags;
    decoder->getFileInfo(file, path, tags, &decodeCapture::callback);
    // The first block of 4096 bytes has to be delivered before the file is cut, so that the cut
    // falls in the middle of playback.
    ASSERT_TRUE(decoder->diskDecode());
    // Keeps the 44-byte header, the block already delivered and 100 more bytes, which are 25
    // stereo frames, out of 20000 bytes of audio. The decoder still holds the size it found on
    // opening.
    ASSERT_EQ(truncate(path.c_str(), 44 + 4096 + 100), 0);
    int calls = 0;
    while (decoder->diskDecode())
    {
        // Stops the test if the decoder keeps waiting for the bytes that are gone and never
        // returns false.
        ASSERT_LT(++calls, 10);
    }
    // The decoder is destroyed first, while its FILE is still open.
    decoder.reset();
    std::fclose(file);
    // Each sample is 2 bytes, so 2098 samples account for the 4196 bytes that were left to play.
    EXPECT_EQ(pcm.samples.size() * 2, 4096u + 100u);
    EXPECT_EQ(pcm.blocks.back().bytes, 0);
}

} // namespace
