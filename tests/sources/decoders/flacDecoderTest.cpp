/*
 * Exercises the FLAC decoder from opening a file to its destruction: exact samples, tags,
 * refusals, damage, parallel use and shutdown. A file is written with chosen encoder options,
 * getFileInfo is called first, and diskDecode is then repeated until it returns false, with the
 * samples arriving through a callback. The decoder works with a private thread and owns the FILE
 * it is given, so these tests never close one themselves. The quit flag is shared by the whole
 * process and has to be put back by the test that sets it.
 */
#include "tests/sources/audioFixtures.h"
#include "tests/sources/decodeCapture.h"
#include "metadata/model/metadata.h"
#include "runtime/sync/quitFlag.h"
#include "sources/decoders/decflac.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{

using namespace audioFixtures;

// Encodes the audio into a file in the given directory and returns its path. The directory object
// removes nothing while it lives, so it must outlast the use of the path.
std::string writeFlac(const testSupport::tempDir& dir, const std::string& name, const pcm& audio,
                      const flacOptions& options = {})
{
    const std::string path = dir.file(name);
    testSupport::writeFile(path, encodeFlac(audio, options));
    return path;
}

struct losslessCase
{
    int sampleRate;
    int channels;
    std::size_t frames;
};

TEST(flacDecoder, decodesBitExactWithSizeAndLength)
{
    // The odd frame counts make the last block a partial one: 8000 * 3 + 509 is 24509 frames, or
    // 3.063625 seconds at 8000 Hz. A single frame is the shortest file tried.
    const losslessCase cases[] = {
        {44100, 2, 441000}, {8000, 1, 8000 * 3 + 509}, {96000, 2, 96000 / 2 + 1}, {22050, 1, 1}};
    for (const auto& c : cases)
    {
        testSupport::tempDir dir;
        // Noise differs from sample to sample, so a lost, repeated or shifted block shows up in
        // the comparison, which a steady tone might hide.
        const pcm audio = noise(c.sampleRate, c.channels, c.frames, 21);
        const auto result = decodeCapture::decodeFile("flac", writeFlac(dir, "a.flac", audio));
        SCOPED_TRACE(std::to_string(c.sampleRate) + "/" + std::to_string(c.channels));
        EXPECT_EQ(result.info.streamSize, static_cast<int64_t>(c.frames));
        EXPECT_DOUBLE_EQ(result.info.lengthSeconds, static_cast<double>(c.frames) / c.sampleRate);
        EXPECT_TRUE(result.ownsFile);
        EXPECT_EQ(result.pcm.sampleRate, c.sampleRate);
        EXPECT_EQ(result.pcm.channels, c.channels);
        EXPECT_EQ(result.pcm.samples, audio.samples);
    }
}

TEST(flacDecoder, tagsAreCompleteOnlyAfterTheLastMetadataBlock)
{
    testSupport::tempDir dir;
    const std::string path =
        writeFlac(dir, "tags.flac", noise(44100, 2, 4410, 5), {16, false, {"TITLE=Dune", "ALBUM=Erg"}, true});
    FILE* file = std::fopen(path.c_str(), "rb");
    decflac decoder;
    metadata tags;
    // The tags are read right after this call, with no decode step in between, so getFileInfo may
    // return only when the last metadata block has been handled. TITLE arrives under the key TIT2
    // and ALBUM under TALB.
    decoder.getFileInfo(file, path, tags, &decodeCapture::callback);
    EXPECT_EQ(tags.valueText("TIT2"), uniString::utf8("Dune"));
    EXPECT_EQ(tags.valueText("TALB"), uniString::utf8("Erg"));
    EXPECT_TRUE(tags.hasKey("APIC")) << "the picture block comes last";
}

TEST(flacDecoder, anUnknownTotalGivesNoLengthButTheFilePlaysToItsEnd)
{
    testSupport::tempDir dir;
    const pcm audio = sine(44100, 2, 30000, 1000.0);
    testing::internal::CaptureStdout();
    const std::string path = writeFlac(dir, "u.flac", audio, {16, true, {}, false});
    // The stream header carries no total here. Size and length are then reported as zero, so zero
    // means "unknown" and must not be used as the point at which to stop decoding.
    const auto result = decodeCapture::decodeFile("flac", path);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[FLAC DECODE] Could not calculate file length (" + path + ")"), std::string::npos) << log;
    EXPECT_EQ(result.info.streamSize, 0);
    EXPECT_EQ(result.info.lengthSeconds, 0.0);
    EXPECT_EQ(result.pcm.samples, audio.samples);
}

// A file that must be refused, with the messages that count as a correct reason; matching one of
// them is enough.
struct refusalCase
{
    const char* what;
    std::function<std::string()> bytes;
    std::vector<std::string> texts;
};

TEST(flacDecoder, refusesWhatItCannotPlayWithTheReason)
{
    // A file with a bad format can be reported either by the check that rejected it or by the
    // library state that follows from the abort, so those rows accept both texts.
    const std::string aborted = "FLAC__STREAM_DECODER_ABORTED";
    const refusalCase cases[] = {
        {"24-bit",
         [] {
             return encodeFlac(noise(44100, 2, 5000, 1), {24, false, {}, false});
         },
         {"Bad FLAC bits per sample (24)", aborted}},
        {"6 channels",
         [] { return encodeFlac(noise(44100, 6, 5000, 1)); },
         {"Bad FLAC channel count (6)", aborted}},
        {"4 kHz",
         [] { return encodeFlac(noise(4000, 1, 5000, 1)); },
         {"Bad FLAC sample rate (4000)", aborted}},
        {"192 kHz",
         [] { return encodeFlac(noise(192000, 2, 5000, 1)); },
         {"Bad FLAC sample rate (192000)", aborted}},
        {"not FLAC",
         [] { return pcmBytes(noise(8000, 1, 4000, 9, 32767)); },
         {"FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC", "Bad FLAC file. No stream information"}},
        {"empty",
         [] { return std::string(); },
         {"Bad FLAC file. No stream information", "FLAC__STREAM_DECODER_END_OF_STREAM"}},
        {"only the marker",
         [] { return std::string("fLaC"); },
         {"Bad FLAC file. No stream information", "FLAC__STREAM_DECODER_END_OF_STREAM"}},
    };
    for (const auto& c : cases)
    {
        testSupport::tempDir dir;
        const std::string path = dir.file("bad.flac");
        testSupport::writeFile(path, c.bytes());
        try
        {
            decodeCapture::decodeFile("flac", path);
            ADD_FAILURE() << c.what << ": accepted";
        }
        catch (const std::runtime_error& e)
        {
            // The reason, and which file it was.
            std::vector<std::string> named;
            // The expected message is the reason, a space and the path in parentheses. The
            // comparison covers the whole text, so a missing or different path fails as well.
            for (const std::string& text : c.texts)
            {
                named.push_back(text + " (" + path + ")");
            }
            EXPECT_NE(std::find(named.begin(), named.end(), e.what()), named.end()) << c.what << ": " << e.what();
        }
    }
}

TEST(flacDecoder, damagedFramesEndTheFileWithTheStreamError)
{
    testSupport::tempDir dir;
    const pcm audio = noise(44100, 2, 44100 * 2, 4);
    std::string bytes = encodeFlac(audio);
    // Flipping all the bits changes each of these 64 bytes whatever its value was. They lie in the
    // middle of the file, far behind the metadata, so decoding starts normally and meets the
    // damage later.
    for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i)
    {
        bytes[i] = static_cast<char>(bytes[i] ^ 0xFF);
    }
    const std::string path = dir.file("damaged.flac");
    testSupport::writeFile(path, bytes);
    try
    {
        decodeCapture::decodeFile("flac", path);
        ADD_FAILURE() << "damage not reported";
    }
    catch (const std::runtime_error& e)
    {
        // rfind with position 0 can match only at the start, so this tests for a prefix. The exact
        // error status after it is left open.
        EXPECT_EQ(std::string(e.what()).rfind("FLAC__STREAM_DECODER_ERROR_STATUS_", 0), 0u) << e.what();
    }
}

TEST(flacDecoder, aTruncatedFileEndsCleanly)
{
    testSupport::tempDir dir;
    const pcm audio = noise(44100, 2, 44100 * 2, 4);
    const std::string bytes = encodeFlac(audio);
    const std::string path = dir.file("cut.flac");
    // The header still promises all 88200 frames, but the last third of the bytes is gone. Ending
    // early without an error and throwing a stream error are both accepted; delivering the full
    // count is not.
    testSupport::writeFile(path, bytes.substr(0, bytes.size() * 2 / 3));
    try
    {
        const auto result = decodeCapture::decodeFile("flac", path);
        EXPECT_LT(result.pcm.frames(), audio.frames());
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(std::string(e.what()).rfind("FLAC__STREAM_DECODER_", 0), 0u) << e.what();
    }
}

TEST(flacDecoder, twoFilesDecodeAtOnceInOneThreadAndInTwo)
{
    testSupport::tempDir dir;
    const pcm first = noise(44100, 2, 70001, 1);
    const pcm second = noise(22050, 1, 50003, 2);
    const std::string firstPath = writeFlac(dir, "1.flac", first);
    const std::string secondPath = writeFlac(dir, "2.flac", second);

    // Both decoders are given the same callback function, so the scope in force during a step
    // decides which capture receives its samples. Each step therefore needs its own scope, or the
    // two streams would mix.
    decodeCapture::capture a;
    decodeCapture::capture b;
    {
        auto one = decoderFactory().make("flac");
        auto two = decoderFactory().make("flac");
        metadata tags;
        // The FILE pointer is not kept, because the decoder closes it.
        one->getFileInfo(std::fopen(firstPath.c_str(), "rb"), firstPath, tags, &decodeCapture::callback);
        two->getFileInfo(std::fopen(secondPath.c_str(), "rb"), secondPath, tags, &decodeCapture::callback);
        bool oneGoing = true;
        bool twoGoing = true;
        // The files differ in length, so one decoder finishes first and must not be stepped again
        // while the other goes on.
        while (oneGoing || twoGoing)
        {
            if (oneGoing)
            {
                decodeCapture::scope collecting(a);
                oneGoing = one->diskDecode();
            }
            if (twoGoing)
            {
                decodeCapture::scope collecting(b);
                twoGoing = two->diskDecode();
            }
        }
    }
    EXPECT_EQ(a.samples, first.samples);
    EXPECT_EQ(b.samples, second.samples);

    decodeCapture::decoded threadA;
    decodeCapture::decoded threadB;
    // Each thread writes a result of its own, and the results are read only after both joins, so
    // the test itself needs no lock.
    std::thread ta([&] { threadA = decodeCapture::decodeFile("flac", firstPath); });
    std::thread tb([&] { threadB = decodeCapture::decodeFile("flac", secondPath); });
    ta.join();
    tb.join();
    EXPECT_EQ(threadA.pcm.samples, first.samples);
    EXPECT_EQ(threadB.pcm.samples, second.samples);
}

// F_GETFD only reads the descriptor's flags and fails when the number is not open, so asking
// changes nothing.
bool descriptorOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

TEST(flacDecoder, destroyingADecoderStopsItsThreadAndClosesTheFile)
{
    testSupport::tempDir dir;
    // Five seconds of audio leave plenty undecoded after the single step below, so the decoder is
    // destroyed in the middle of its work.
    const std::string path = writeFlac(dir, "s.flac", noise(44100, 2, 44100 * 5, 8));
    {
        FILE* file = std::fopen(path.c_str(), "rb");
        // The number is taken now because the FILE pointer may not be used once the decoder has
        // closed it. It is checked directly after the decoder's scope, before another open could
        // be given the same number.
        const int fd = fileno(file);
        {
            decflac decoder;
            metadata tags;
            decoder.getFileInfo(file, path, tags, &decodeCapture::callback);
            ASSERT_TRUE(decoder.diskDecode());
            // The private thread now waits with the next frame for a free block.
        }
        EXPECT_FALSE(descriptorOpen(fd));
    }
    {
        // The same check for a decoder that was only asked for the length and never ran a decode
        // step.
        FILE* file = std::fopen(path.c_str(), "rb");
        const int fd = fileno(file);
        {
            decflac decoder;
            metadata tags;
            int64_t size = 0;
            double length = 0;
            decoder.calculateFileLength(path, file, tags, size, length);
            EXPECT_EQ(size, 44100 * 5);
        }
        EXPECT_FALSE(descriptorOpen(fd));
    }
}

TEST(flacDecoder, aQuitRequestEndsTheWaitsWithEmptyResults)
{
    testSupport::tempDir dir;
    const std::string path =
        writeFlac(dir, "q.flac", noise(44100, 2, 44100, 8), {16, false, {"TITLE=x"}, false});
    FILE* file = std::fopen(path.c_str(), "rb");
    decflac decoder;
    metadata tags;
    // The flag is raised before the first call, so every wait in the decoder finds it set: the
    // file information comes back as zeros and diskDecode reports no more data.
    setQuitRequested(true);
    const fileInfo info = decoder.getFileInfo(file, path, tags, &decodeCapture::callback);
    const bool more = decoder.diskDecode();
    // Cleared before any check, so that the flag does not stay set for tests that run later in the
    // same process.
    setQuitRequested(false);
    EXPECT_EQ(info.streamSize, 0);
    EXPECT_EQ(info.lengthSeconds, 0.0);
    EXPECT_FALSE(more);
}

} // namespace
