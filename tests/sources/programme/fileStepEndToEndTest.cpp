/*
 * Runs encoded audio through the file step and checks what the encoder readers receive: its
 * length, pitch and level, or its exact samples. Files are encoded in memory, written to disk and
 * queued; readers are attached before the step runs and stopped before their samples are read. The
 * last test mixes damaged files with a good one and follows the log to see that each skipped file
 * has a reason.
 */
#include "sources/programme/decode.h"

#include "runtime/sync/quitFlag.h"
#include "sources/pcm/decodedData.h"
#include "sources/pcm/dspChains.h"
#include "sources/pcm/dsp_gain.h"
#include "tests/sources/audioFixtures.h"
#include "tests/sources/configScope.h"
#include "tests/sources/decoderThreadFixture.h"
#include "tests/sources/encoderConsumer.h"
#include "tests/sources/pcmTestSupport.h"
#include "tests/support/logCapture.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace
{
using namespace sourcesTest;

// Real files through the real decoders, the file step, the DSP chains and
// the distribution into encoders' readers; only the playlist and the
// broadcasting side are stand-ins.
class FileStepEndToEnd : public decoderThreadFixture
{
protected:
    // Writes the file and queues it at once, so the order of the calls is the order of play.
    std::string file(const std::string& name, const std::string& bytes)
    {
        const std::string path = write(name, bytes);
        playlist.add(path);
        return path;
    }
};

} // namespace

TEST_F(FileStepEndToEnd, FilesOfEachFormatReachEveryReaderInItsFormat)
{
    struct formatCase
    {
        const char* name;
        audioFixtures::pcm audio;
        std::string (*encode)(const audioFixtures::pcm&);
        double levelTolerance; // lossy codecs move the level a little
    };
    // The formats differ in rate so that both paths to a reader are taken: the FLAC file matches
    // the mono reader and the MP3 file the stereo one, and the other pairings are converted. The
    // upper-case extension must find its decoder too.
    const formatCase cases[] = {
        {"tone.wav", audioFixtures::sine(44100, 2, 44100, 1000.0, 12000.0), audioFixtures::wavFile, 0.01},
        {"tone.FLAC", audioFixtures::sine(22050, 1, 33075, 1000.0, 12000.0),
         [](const audioFixtures::pcm& a) { return audioFixtures::encodeFlac(a); }, 0.01},
        {"tone.mp3", audioFixtures::sine(48000, 2, 48000, 1000.0, 12000.0),
         [](const audioFixtures::pcm& a) { return audioFixtures::encodeMp3(a); }, 0.08},
        {"tone.ogg", audioFixtures::sine(32000, 2, 32000, 1000.0, 12000.0),
         [](const audioFixtures::pcm& a) { return audioFixtures::encodeOgg(a); }, 0.08},
    };
    for (const formatCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = file(c.name, c.encode(c.audio));
        // Two readers of different formats on the same data, attached before the step so that they
        // get the track from its first block.
        encoderConsumer stereo(data, 48000, 2);
        encoderConsumer mono(data, 22050, 1);
        decode step;
        ASSERT_TRUE(step.diskDecode());
        EXPECT_FALSE(step.hasFileDecoder());
        stereo.stop();
        mono.stop();

        const double seconds = double(c.audio.frames()) / c.audio.sampleRate;
        for (encoderConsumer* reader : {&stereo, &mono})
        {
            const int channels = reader == &stereo ? 2 : 1;
            const int rate = reader == &stereo ? 48000 : 22050;
            const auto samples = reader->samples();
            const double frames = double(samples.size()) / channels;
            // MP3 adds its decoder delay and padding; the rest match closely.
            EXPECT_NEAR(frames / rate, seconds, 0.08) << rate << "/" << channels;
            // The first tenth of a second is left out, so that codec delay and the filter's start
            // do not disturb the measurement. The shortest tone lasts 1 s, which leaves enough for
            // the half second taken next: 500 periods of 1000 Hz at either rate.
            const auto left = pcmTest::channel(samples, channels, 0, std::size_t(rate / 10));
            const std::vector<double> middle(left.begin(), left.begin() + rate / 2);
            EXPECT_NEAR(pcmTest::zeroCrossingFrequency(middle, rate), 1000.0, 2.0);
            // The resampler's headroom scales by 0.9 unless the formats match.
            const bool copied = rate == c.audio.sampleRate && channels == c.audio.channels;
            // After conversion 12000 is expected to arrive as 10692; the WAV file's tolerance of
            // 0.01 then allows about 107 either way.
            const double expected = copied ? 12000.0 : 0.9 * 0.99 * 12000.0;
            EXPECT_NEAR(pcmTest::amplitudeAt(middle, rate, 1000.0) / expected, 1.0, c.levelTolerance);
        }
        const auto sent = sources.sentRecords();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back().text, path);
    }
}

TEST_F(FileStepEndToEnd, TaggedReplayGainScalesTheTrack)
{
    // Without enhancement the stage must use the tag's value as it is.
    configScope options("applyreplaygain=1\nenhancereplaygain=0\n");
    audioFixtures::flacOptions tagged;
    tagged.comments = {"TITLE=quiet", "REPLAYGAIN_TRACK_GAIN=-6.02 dB"};
    const auto tone = audioFixtures::sine(44100, 2, 22050, 500.0, 16000.0);
    file("quiet.flac", audioFixtures::encodeFlac(tone, tagged));
    // The same rate and channel count as the file, so samples can be compared one to one without a
    // resampler between them.
    encoderConsumer reader(data, 44100, 2);
    decode step;
    step.diskDecode();
    reader.stop();
    EXPECT_DOUBLE_EQ(chains.gainStage(dspChains::fileChain)->gain(), -6.02);
    const auto samples = reader.samples();
    ASSERT_EQ(samples.size(), tone.samples.size());
    // The odd stride lands on left and right samples in turn. -6.02 dB is a factor of 0.50003, so
    // 16000 becomes about 8000.5, within the tolerance of 1.
    for (std::size_t i = 0; i < samples.size(); i += 97)
    {
        ASSERT_NEAR(samples[i], tone.samples[i] * 0.5, 1.0) << "sample " << i;
    }
    EXPECT_TRUE(sources.sentRecords().at(0).hasGain);
}

TEST_F(FileStepEndToEnd, CorruptAndTruncatedFilesAreSkippedAndThePlaylistGoesOn)
{
    const auto tone = audioFixtures::sine(44100, 2, 8820, 440.0);
    const std::string wav = audioFixtures::wavFile(tone);
    const std::string flac = audioFixtures::encodeFlac(tone);
    const std::string ogg = audioFixtures::encodeOgg(tone);
    const std::string garbage(3000, '\x5a');
    file("garbage.wav", garbage);
    file("short.wav", wav.substr(0, 30));
    file("garbage.flac", garbage);
    file("truncated.flac", flac.substr(0, flac.size() / 3));
    file("garbage.ogg", garbage);
    file("truncated.ogg", ogg.substr(0, 40));
    file("garbage.mp3", garbage);
    file("empty.mp3", "");
    std::string noise(20000, '\0');
    // A fixed seed gives the same noise on every run. The unsigned state wraps on overflow by
    // definition.
    unsigned state = 12345;
    for (char& c : noise)
    {
        state = state * 1103515245u + 12345u;
        c = char(state >> 16);
    }
    file("noise.flac", noise);
    file("noise.wav", noise);
    file("noise.ogg", noise);
    file("empty.flac", "");
    const std::string good = file("good.wav", wav);

    const std::size_t descriptors = openDescriptors();
    encoderConsumer reader(data, 44100, 2);
    decode step;
    playlist.quitWhenDry = true;
    testSupport::logCapture log;
    // A truncated file may still open, send its record and play a little, so the loop goes on
    // until the last record is the good file's. A quit request on the way fails the test.
    while (sources.sentRecords().empty() || sources.sentRecords().back().text != good)
    {
        ASSERT_TRUE(step.diskDecode());
        ASSERT_FALSE(quitRequested());
    }
    reader.stop();
    EXPECT_FALSE(step.hasFileDecoder());
    EXPECT_EQ(openDescriptors(), descriptors) << "every file was closed";
    // Every bad file is followed by the reason before the next one starts;
    // the operator reads which file it was from the line that named it.
    const std::string next = "I [DECODE] Next file is ";
    std::string current;
    bool reasoned = true;
    std::size_t skipped = 0;
    // Closes the account of the file named last. It runs whenever the next file is named and once
    // more after the loop, since no further line follows the last file.
    const auto settle = [&]
    {
        if (!current.empty() && current != good)
        {
            EXPECT_TRUE(reasoned) << current << " was skipped without a reason";
            ++skipped;
        }
    };
    for (const std::string& line : log.lines())
    {
        if (line.rfind(next, 0) == 0)
        {
            settle();
            current = line.substr(next.size());
            reasoned = false;
        }
        else if (line.rfind("E [", 0) == 0 || line.rfind("W [", 0) == 0)
        {
            reasoned = true;
        }
    }
    settle();
    EXPECT_GE(skipped, 8u) << "the unreadable headers were reported";
    // The good file arrives whole, whatever the truncated ones gave before it.
    const auto samples = reader.samples();
    // Checked first, because the start of the tail below would otherwise lie before the beginning
    // of the samples.
    ASSERT_GE(samples.size(), tone.samples.size());
    const std::vector<std::int16_t> tail(samples.end() - std::ptrdiff_t(tone.samples.size()), samples.end());
    EXPECT_EQ(tail, tone.samples);
}
