/*
 * Covers the MP3 decoder at three levels: the decoding kit fed by hand, the live path from a ring
 * buffer, and whole files through getFileInfo and diskDecode. In each, bytes go in, blocks come
 * out tagged with rate and channels, and an end signal releases what was held back. Several tests
 * decode the same bytes by two routes and require equal samples. Others check the size and length
 * taken from tags and the first frame header, and how damaged or silent files end. The MP3 decoder
 * does not own its FILE, so tests that open one close it themselves.
 */
#include "tests/sources/audioFixtures.h"
#include "tests/sources/decodeCapture.h"
#include "config/access/config.h"
#include "metadata/model/metadata.h"
#include "runtime/buffers/circularBuffer.h"
#include "sources/decoders/decmp3.h"
#include "sources/decoders/mp3decKit.h"
#include "sources/decoders/mpegFrameHeader.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using namespace audioFixtures;

struct encodedCase
{
    int sampleRate;
    int channels;
    int bitRateKbps;
};

// The exact frame counts rely on LAME's info frame (encoder delay and
// padding), which LAME writes only where a frame is large enough to hold it:
// the bit rates below keep every frame above that size.
TEST(mp3Decoder, decodesEveryMpegVersionToItsOwnRateAndChannels)
{
    // The rates cover the three MPEG versions: 44100, 48000 and 32000 Hz belong to MPEG-1, the
    // next three to MPEG-2 and the last three to MPEG-2.5.
    const encodedCase cases[] = {
        {44100, 2, 128}, {48000, 1, 64}, {32000, 2, 96}, {22050, 1, 64}, {24000, 2, 64},
        {16000, 1, 48},  {11025, 1, 32}, {12000, 2, 48}, {8000, 1, 32},
    };
    for (const auto& c : cases)
    {
        testSupport::tempDir dir;
        // Twice the rate plus 509 is odd and so never a multiple of the 1152 or 576 samples of a
        // frame. At 44100 Hz it is 88709, which is 77 frames and 5 samples; an exact count is
        // reached only if the padding is trimmed.
        const std::size_t frames = static_cast<std::size_t>(c.sampleRate) * 2 + 509;
        const pcm audio = sine(c.sampleRate, c.channels, frames, 440.0);
        const std::string path = dir.file("a.mp3");
        testSupport::writeFile(path, encodeMp3(audio, {c.bitRateKbps, true}));
        const auto result = decodeCapture::decodeFile("mp3", path);
        SCOPED_TRACE(std::to_string(c.sampleRate) + "/" + std::to_string(c.channels));
        EXPECT_EQ(result.pcm.sampleRate, c.sampleRate);
        EXPECT_EQ(result.pcm.channels, c.channels);
        EXPECT_EQ(result.pcm.frames(), frames);
        EXPECT_NEAR(firstChannelFrequency(result.pcm.samples, c.channels, c.sampleRate), 440.0, 5.0);
    }
}

// Everything the kit lets out for the bytes fed in the given piece sizes.
decodeCapture::capture feedInPieces(const std::string& bytes, const std::vector<std::size_t>& pieces)
{
    // The piece sizes are used in turn and repeated until the bytes run out. Output is drained
    // after every fill, which makes room for the next piece and keeps the blocks in stream order.
    mp3decKit kit;
    EXPECT_FALSE(mp3decFailed(kit.open()));
    decodeCapture::capture out;
    std::vector<int16_t> pcm(65536);
    auto drain = [&]
    {
        for (;;)
        {
            // The kit counts in bytes in both directions, so the buffer of 65536 samples is
            // offered as 131072 bytes, and got is halved when samples are copied. Success with got
            // at zero means that nothing more comes out without new input.
            std::size_t got = 0;
            EXPECT_FALSE(mp3decFailed(kit.decode(pcm.data(), pcm.size() * 2, got)));
            if (got == 0)
            {
                return;
            }
            // Asked again after each decode, because the format can change between two blocks of
            // one stream.
            const mp3decStreamInfo* info = kit.getStreamInfo();
            EXPECT_NE(info, nullptr);
            if (info == nullptr)
            {
                return;
            }
            out.blocks.push_back({info->sampleRate, info->channels, static_cast<int>(got)});
            // These two keep the format of the last block only; a test that cares about changes
            // has to look at the blocks.
            out.sampleRate = info->sampleRate;
            out.channels = info->channels;
            out.samples.insert(out.samples.end(), pcm.begin(),
                               pcm.begin() + static_cast<std::ptrdiff_t>(got / 2));
        }
    };
    std::size_t at = 0;
    for (std::size_t i = 0; at < bytes.size(); ++i)
    {
        // The last piece is cut to what is left. With the sizes 7, 509 and 3001 the fills end at
        // bytes 7, 516 and 3517, and the fourth fill has 7 bytes again.
        const std::size_t n = std::min(pieces[i % pieces.size()], bytes.size() - at);
        std::size_t free = 0;
        EXPECT_FALSE(mp3decFailed(kit.getInputFree(free)));
        // The position advances by the full piece, so the kit has to have room for all of it and
        // take all of it; otherwise bytes would be skipped.
        EXPECT_GE(free, n);
        std::size_t used = 0;
        EXPECT_FALSE(
            mp3decFailed(kit.fill(reinterpret_cast<const unsigned char*>(bytes.data()) + at, n, used)));
        EXPECT_EQ(used, n);
        at += n;
        drain();
    }
    // Without the end signal the kit could go on waiting for bytes that complete its last frames,
    // so a second drain has to follow it.
    EXPECT_FALSE(mp3decFailed(kit.setInputEof()));
    drain();
    return out;
}

TEST(mp3Decoder, bytesFedInOddPiecesDecodeLikeTheWholeFile)
{
    testSupport::tempDir dir;
    const pcm audio = noise(44100, 2, 44100 * 3 + 77, 11);
    const std::string bytes = encodeMp3(audio, {160, true});
    const std::string path = dir.file("n.mp3");
    testSupport::writeFile(path, bytes);
    const auto whole = decodeCapture::decodeFile("mp3", path);
    ASSERT_EQ(whole.pcm.frames(), audio.frames());

    // Single bytes split every frame header between fills. At the other end, three seconds at 160
    // kbit/s are roughly 60000 bytes, so a first piece of 65536 holds the whole stream.
    const std::vector<std::vector<std::size_t>> splits = {{1}, {7, 509, 3001}, {417}, {65536, 3}};
    for (const auto& pieces : splits)
    {
        const auto fed = feedInPieces(bytes, pieces);
        EXPECT_EQ(fed.samples, whole.pcm.samples) << "first piece " << pieces.front();
        EXPECT_EQ(fed.sampleRate, 44100);
        EXPECT_EQ(fed.channels, 2);
    }
}

TEST(mp3Decoder, aLiveStreamWrittenInOddPiecesDecodesLikeTheFileAndDrainsAtItsEnd)
{
    testSupport::tempDir dir;
    const pcm audio = noise(44100, 2, 44100 * 2 + 5, 12);
    const std::string bytes = encodeMp3(audio, {128, true});
    const std::string path = dir.file("live.mp3");
    testSupport::writeFile(path, bytes);
    const auto whole = decodeCapture::decodeFile("mp3", path);

    // Odd pieces with a decode step after each; then the whole stream at
    // once, which the kit takes from the ring only as it needs it, so that
    // what is left to drain when the ring runs empty is a few frames: the
    // rest of a show is the ring's, where a cut can reach it.
    const std::vector<std::vector<std::size_t>> writers = {{1, 509, 3001, 77, 8192}, {bytes.size()}};
    for (const auto& pieces : writers)
    {
        circularBuffer live(0x100000);
        decmp3 decoder;
        decodeCapture::capture fed;
        // The capture stays in force through decoding and finalizing, so fed.samples joins both
        // parts and can be compared with the whole file.
        decodeCapture::scope collecting(fed);
        std::size_t at = 0;
        for (std::size_t i = 0; at < bytes.size(); ++i)
        {
            const std::size_t n = std::min(pieces[i % pieces.size()], bytes.size() - at);
            ASSERT_EQ(live.write(bytes.data() + at, static_cast<uint32_t>(n)), n);
            at += n;
            decoder.feedDecode(live, &decodeCapture::callback);
        }
        // A decode step need not empty the ring, so the steps go on after the last write until it
        // holds nothing.
        while (live.dataSizeLocked() > 0)
        {
            decoder.feedDecode(live, &decodeCapture::callback);
        }
        const std::size_t beforeDrain = fed.blocks.size();
        const std::size_t samplesBeforeDrain = fed.samples.size();
        int drains = 0;
        // A true result means that one block was delivered, so the number of true results must
        // equal the number of added blocks. The limit stops a decoder that never reports its end.
        while (decoder.feedFinalize(&decodeCapture::callback))
        {
            ASSERT_LT(++drains, 1000);
        }
        EXPECT_EQ(fed.blocks.size(), beforeDrain + static_cast<std::size_t>(drains))
            << "one block per drain step";
        if (pieces.size() == 1)
        {
            // The limit counts samples of both channels: 44100 samples are 22050 frames, half a
            // second at 44100 Hz.
            EXPECT_LT(fed.samples.size() - samplesBeforeDrain, std::size_t(44100 * 2 / 2))
                << "less than half a second of the stream was left in the kit";
        }
        EXPECT_EQ(fed.samples, whole.pcm.samples) << "first piece " << pieces.front();
        // Asking again after the end must still answer false, not start another drain.
        EXPECT_FALSE(decoder.feedFinalize(&decodeCapture::callback));
    }
}

TEST(mp3Decoder, anEmptyLiveBufferDeliversNothing)
{
    circularBuffer live(0x1000);
    decmp3 decoder;
    decodeCapture::capture fed;
    decodeCapture::scope collecting(fed);
    // The ring has never held a byte, so no format is known yet either. Repeated steps and the
    // final drain must cope with that and deliver no block, not even an empty one.
    decoder.feedDecode(live, &decodeCapture::callback);
    decoder.feedDecode(live, &decodeCapture::callback);
    EXPECT_FALSE(decoder.feedFinalize(&decodeCapture::callback));
    EXPECT_TRUE(fed.blocks.empty());
}

TEST(mp3Decoder, aFormatChangeInTheStreamStartsANewBlock)
{
    const pcm first = sine(44100, 2, 44100, 440.0);
    const pcm second = sine(22050, 1, 22050, 440.0);
    // The two streams are simply joined, and at least one 1000-byte piece may carry the end of the
    // first together with the start of the second.
    const std::string bytes = encodeMp3(first, {128, false}) + encodeMp3(second, {64, false});
    const auto fed = feedInPieces(bytes, {1000});

    std::size_t firstFrames = 0;
    std::size_t secondFrames = 0;
    bool changed = false;
    for (const auto& block : fed.blocks)
    {
        if (block.sampleRate == 44100 && block.channels == 2)
        {
            // Once a block in the new format has been seen, the old one may not return, so frames
            // held back from the first stream must come out before the switch.
            EXPECT_FALSE(changed) << "old format after the change";
            // A block's size is in bytes: a 16-bit stereo frame takes 4 and a mono one 2.
            firstFrames += static_cast<std::size_t>(block.bytes) / 4;
        }
        else
        {
            ASSERT_EQ(block.sampleRate, 22050);
            ASSERT_EQ(block.channels, 1);
            changed = true;
            secondFrames += static_cast<std::size_t>(block.bytes) / 2;
        }
    }
    // Without the info frame the encoder's delay and padding stay in: up to
    // about two frames more than was encoded, never less.
    EXPECT_GE(firstFrames, first.frames());
    // Frames hold 1152 samples at 44100 Hz and 576 at 22050 Hz. The upper limits are therefore
    // 44100 + 3456 = 47556 here and 22050 + 2304 = 24354 for the second stream.
    EXPECT_LE(firstFrames, first.frames() + 2 * 1152 + 1152);
    EXPECT_GE(secondFrames, second.frames());
    EXPECT_LE(secondFrames, second.frames() + 3 * 576 + 576);
}

// Builds an ID3v2.3 tag with a single title frame and 300 zero bytes of padding. For "Only a tag"
// the frame size is 11, the body 4 + 4 + 3 + 10 + 300 = 321 bytes and the whole tag 331.
std::string id3v2Tag(const std::string& title)
{
    std::string frame = "TIT2";
    // The size counts the text encoding byte as well as the title, but not the frame's own header.
    // It is written as four full bytes, highest first.
    const uint32_t frameSize = static_cast<uint32_t>(title.size() + 1);
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        frame.push_back(static_cast<char>((frameSize >> shift) & 0xFF));
    }
    // Two flag bytes and the encoding byte, where 0 means Latin-1. The explicit length is needed
    // because a string made from the bare literal would end at its first zero byte.
    frame += std::string("\0\0\0", 3) + title;
    const std::string body = frame + std::string(300, '\0');
    std::string tag = std::string("ID3\x03\0\0", 6);
    const auto size = static_cast<uint32_t>(body.size());
    // The tag size uses 7 bits per byte, so that no size byte can look like part of a frame sync.
    // 321 is 2 * 128 + 65 and becomes 00 00 02 41.
    for (int shift = 21; shift >= 0; shift -= 7)
    {
        tag.push_back(static_cast<char>((size >> shift) & 0x7F));
    }
    return tag + body;
}

// Builds the fixed 128-byte tag found at the end of a file: the marker, the title, zeros up to
// byte 127 and a genre byte. The title has a field of 30 bytes, so a longer one would run into the
// next field.
std::string id3v1Tag(const std::string& title)
{
    std::string tag = "TAG" + title;
    tag.resize(127, '\0');
    tag.push_back('\x0C');
    return tag;
}

// Bytes placed before and after the same audio. tagBytes is how much of them the reported stream
// size must leave out, and title is the text expected under TIT2.
struct tagCase
{
    const char* what;
    std::string before;
    std::string after;
    std::size_t tagBytes;
    const char* title;
};

TEST(mp3Decoder, tagsAreReadAndKeptAwayFromTheDecoder)
{
    const pcm audio = sine(44100, 2, 44100 * 2, 440.0);
    const std::string mp3 = encodeMp3(audio, {128, true});
    // A frame sync inside the tag would give another length if the tag
    // were taken for audio.
    const std::string v2 = id3v2Tag("Before\xFF\xFB\x50\x44");
    const std::string v1 = id3v1Tag("Behind");
    // A tagger that prepends its tag leaves the old one behind it, here with
    // the start of a JPEG cover, whose FF E0 looks like a frame sync.
    const std::string older = id3v2Tag(std::string("Older\xFF\xD8\xFF\xE0\x00\x10JFIF", 15));
    // The Latin-1 title arrives as UTF-8.
    const char* const title = "Before\xC3\xBF\xC3\xBBPD";
    // In UTF-8 the bytes FF and FB become C3 BF and C3 BB, while 50 and 44 are the letters P and
    // D. Read as a frame header, those four bytes would mean 64 kbit/s instead of 128 and double
    // the length. In the row with both kinds of tag only the front one is subtracted, so the last
    // 128 bytes still count as stream.
    const tagCase cases[] = {
        {"ID3v2", v2, "", v2.size(), title},
        {"a second ID3v2 tag behind the first", v2 + older, "", v2.size() + older.size(), title},
        {"ID3v1", "", v1, 128, "Behind"},
        {"ID3v2 wins over ID3v1", v2, v1, v2.size(), title},
        {"no tag", "", "", 0, ""},
    };
    for (const auto& c : cases)
    {
        testSupport::tempDir dir;
        const std::string path = dir.file("t.mp3");
        const std::string file = c.before + mp3 + c.after;
        FILE* stream = decodeCapture::openBytes(path, file);
        decodeCapture::capture pcm;
        decodeCapture::scope collecting(pcm);
        metadata tags;
        fileInfo info;
        {
            // The inner scope destroys the decoder before the FILE is closed, since the decoder
            // reads from it but does not own it.
            decmp3 decoder;
            info = decoder.getFileInfo(stream, path, tags, &decodeCapture::callback);
            // The loop body is empty because the samples go to the capture through the callback;
            // the result only says whether to go on.
            while (decoder.diskDecode())
            {
            }
        }
        std::fclose(stream);
        const auto audioBytes = static_cast<int64_t>(file.size() - c.tagBytes);
        EXPECT_EQ(info.streamSize, audioBytes) << c.what;
        EXPECT_DOUBLE_EQ(info.lengthSeconds, static_cast<double>(audioBytes) * 8 / 128000) << c.what;
        EXPECT_EQ(tags.valueText("TIT2"), uniString::utf8(c.title)) << c.what;
        // The frame count is exact, so tag bytes decoded as audio would show up here even if size
        // and length were right.
        EXPECT_EQ(pcm.frames(), audio.frames()) << c.what;
    }
}

TEST(mp3Decoder, debugLinesNameTheDecodingLibraryAndEachBlock)
{
    testSupport::tempDir dir;
    const std::string path = dir.file("d.mp3");
    testSupport::writeFile(path, encodeMp3(sine(22050, 1, 22050, 440.0), {64, true}));
    // The option is process-wide, so it is set back to 0 before the checks, and other tests do not
    // get the extra output.
    gConfig.setOption({{"mp3decdebug", "1"}});
    testing::internal::CaptureStdout();
    decodeCapture::decodeFile("mp3", path);
    const std::string log = testing::internal::GetCapturedStdout();
    gConfig.setOption({{"mp3decdebug", "0"}});
    EXPECT_NE(log.find(" decoding with " + mp3decKit::libraryName()), std::string::npos) << log;
    EXPECT_NE(log.find("libmpg123 "), std::string::npos) << log;
    EXPECT_NE(log.find(" decoded bytes="), std::string::npos) << log;
}

TEST(mp3Decoder, lengthComesFromTheFirstFrameHeader)
{
    testSupport::tempDir dir;
    // 128 kbit/s frames, then nothing but zeros: only the first header counts.
    std::string bytes = encodeMp3(sine(44100, 2, 4410, 440.0), {128, false});
    // Confirms what the expected length rests on: the first header really says 128000 bit/s.
    ASSERT_EQ(scanMPEGFrames(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()).bitRate, 128000);
    // 4800000 bytes * 8 / 128000 bit/s gives 300 seconds, although only a tenth of a second of
    // audio is present.
    bytes.resize(4800000, '\0');
    const std::string path = dir.file("long.mp3");
    FILE* file = decodeCapture::openBytes(path, bytes);
    decmp3 decoder;
    metadata tags;
    const fileInfo info = decoder.getFileInfo(file, path, tags, &decodeCapture::callback);
    std::fclose(file);
    EXPECT_EQ(info.streamSize, 4800000);
    EXPECT_DOUBLE_EQ(info.lengthSeconds, 300.0);
}

TEST(mp3Decoder, anUnreadableFirstHeaderGivesNoLengthButTheFileStillPlays)
{
    testSupport::tempDir dir;
    const pcm audio = sine(44100, 2, 44100, 440.0);
    // FF F9 has a valid sync but the layer bits 00, which are reserved, so no bit rate can be
    // taken from it. The length is given up at this point, while decoding has to skip the four
    // bytes and find the real frames behind them.
    const std::string reservedLayer = "\xFF\xF9\x90\x44";
    const std::string path = dir.file("junk.mp3");
    testSupport::writeFile(path, reservedLayer + encodeMp3(audio));
    testing::internal::CaptureStdout();
    const auto result = decodeCapture::decodeFile("mp3", path);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[MP3 DECODE] "), std::string::npos) << log;
    EXPECT_NE(log.find(" Could not calculate file length (" + path + ")"), std::string::npos) << log;
    EXPECT_EQ(result.info.lengthSeconds, 0.0);
    EXPECT_GE(result.pcm.frames(), audio.frames());
    EXPECT_NEAR(firstChannelFrequency(result.pcm.samples, 2, 44100), 440.0, 5.0);
}

TEST(mp3Decoder, truncatedAndCorruptFilesEndCleanly)
{
    const pcm audio = sine(44100, 2, 44100 * 2, 440.0);
    const std::string good = encodeMp3(audio);
    std::string corrupt = good;
    // The first 2000 bytes stay whole, so the file is still recognised as MPEG audio; after that
    // one byte in every 997 changes.
    for (std::size_t i = 2000; i < corrupt.size(); i += 997)
    {
        corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
    }
    const std::pair<const char*, std::string> cases[] = {
        {"cut inside a frame", good.substr(0, good.size() / 2 + 211)},
        {"bytes flipped", corrupt},
    };
    for (const auto& [what, bytes] : cases)
    {
        testSupport::tempDir dir;
        const std::string path = dir.file("bad.mp3");
        testSupport::writeFile(path, bytes);
        testing::internal::CaptureStdout();
        try
        {
            const auto result = decodeCapture::decodeFile("mp3", path, 10000);
            // A broken file may deliver less than was encoded, but at most 2304 frames more, which
            // is two MPEG-1 frames: 88200 + 2304 = 90504.
            EXPECT_LE(result.pcm.frames(), audio.frames() + 2304) << what;
        }
        catch (const std::runtime_error& e)
        {
            ADD_FAILURE() << what << ": " << e.what();
        }
        // The text is not needed, but the capture has to be ended whether or not decoding threw,
        // because GoogleTest allows one stdout capture at a time and the next row starts another.
        testing::internal::GetCapturedStdout();
    }
}

// A file that yields no audio at all would count as played, in no time: a
// playlist of them spun for ever. It is refused as a bad file, named.
TEST(mp3Decoder, aFileWithoutAudioIsRefusedWithItsName)
{
    std::string randomBytes(300000, '\0');
    // A fixed start value gives the same bytes on every run. Bits 16 to 23 are used because the
    // low bits of such a generator repeat quickly: its lowest byte has a period of only 256.
    unsigned state = 2718281;
    for (char& c : randomBytes)
    {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 16);
    }
    // In random bytes the eleven set bits of a frame sync turn up by chance about once in 2048
    // positions, so a sync alone must not pass for audio. The empty file and the single FF cannot
    // hold even one header.
    const std::pair<const char*, std::string> cases[] = {
        {"random bytes", randomBytes},
        {"PCM samples", pcmBytes(noise(8000, 1, 40000, 5, 32767))},
        {"a tag and nothing else", id3v2Tag("Only a tag")},
        {"empty", ""},
        {"one byte", "\xFF"},
    };
    for (const auto& [what, bytes] : cases)
    {
        testSupport::tempDir dir;
        const std::string path = dir.file("silent.mp3");
        testSupport::writeFile(path, bytes);
        testing::internal::CaptureStdout();
        try
        {
            decodeCapture::decodeFile("mp3", path);
            ADD_FAILURE() << what << ": accepted";
        }
        catch (const std::runtime_error& e)
        {
            const std::string text = e.what();
            EXPECT_EQ(text.rfind("[MP3 DECODE] ", 0), 0u) << what << ": " << text;
            // Each of these files is shorter than the 2048000 bytes named in the message; the text
            // gives the search limit, not the amount that was read.
            EXPECT_NE(text.find(" No MPEG audio in the first 2048000 bytes of " + path), std::string::npos)
                << what << ": " << text;
        }
        testing::internal::GetCapturedStdout();
    }
}

} // namespace
