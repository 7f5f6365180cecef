/*
 * Makes repeatable test audio, decodes files with libmpg123 or libFLAC alone and turns CPU time
 * into a cost per hour of audio. A benchmark reads processCpuSeconds before and after some work
 * and passes the difference to reportPerHour. bareDecode picks the library by file name; both
 * decoders append interleaved 16-bit samples to `keep`, so a caller that wants one track alone
 * passes an empty one. Failures to open or write and refused arguments are thrown as
 * runtime_error.
 */
#include "bench/benchAudio.h"

#include <FLAC/stream_decoder.h>
#include <mpg123.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <time.h>

namespace benchAudio
{

audioFixtures::pcm programme(double minutes, unsigned seed)
{
    audioFixtures::pcm audio;
    audio.sampleRate = 44100;
    audio.channels = 2;
    // Counts frames, each a left and a right sample: half a minute gives 1323000 frames and
    // 2646000 samples.
    const auto frames = std::size_t(minutes * 60 * audio.sampleRate);
    audio.samples.resize(frames * 2);
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> noise(-600.0, 600.0);
    // Shifts the pitch by seed, repeating every 5 seeds: 7 % 5 is 2, so the key is 1.2 and the
    // base tone centres on 264 Hz.
    const double key = 1.0 + 0.1 * (seed % 5);
    for (std::size_t i = 0; i < frames; ++i)
    {
        const double t = double(i) / audio.sampleRate;
        const double base = 220.0 * key * (1.0 + 0.25 * std::sin(2 * M_PI * t / 37.0));
        const double left =
            6000 * std::sin(2 * M_PI * base * t) + 3000 * std::sin(2 * M_PI * 3.01 * base * t);
        const double right =
            6000 * std::sin(2 * M_PI * 1.5 * base * t) + 2500 * std::sin(2 * M_PI * 5.2 * base * t);
        // The peaks add up to at most 6000 + 3000 + 600 = 9600, well inside 16 bits, so the cast
        // cannot overflow. The noise is drawn left then right; another order would give other
        // samples for the same seed.
        audio.samples[2 * i] = static_cast<int16_t>(left + noise(random));
        audio.samples[2 * i + 1] = static_cast<int16_t>(right + noise(random));
    }
    return audio;
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // One check is enough here: a failed open leaves the stream in a failed state, and the write
    // then fails too.
    if (!out)
    {
        throw std::runtime_error("cannot write " + path);
    }
}

void bareMpg123(const std::string& path, audioFixtures::pcm* keep)
{
    int error = MPG123_OK;
    std::unique_ptr<mpg123_handle, void (*)(mpg123_handle*)> handle(mpg123_new(nullptr, &error),
                                                                    mpg123_delete);
    if (!handle || mpg123_open(handle.get(), path.c_str()) != MPG123_OK)
    {
        throw std::runtime_error("mpg123 cannot open " + path);
    }
    std::vector<unsigned char> pcm(65536);
    std::size_t done = 0;
    int status = MPG123_OK;
    // MPG123_NEW_FORMAT announces the output format, as before the first samples, and must not end
    // the loop.
    while ((status = mpg123_read(handle.get(), pcm.data(), pcm.size(), &done)) == MPG123_OK ||
           status == MPG123_NEW_FORMAT)
    {
        if (keep != nullptr)
        {
            const auto* samples = reinterpret_cast<const int16_t*>(pcm.data());
            // done counts bytes, two to a sample: 4608 bytes add 2304 samples.
            keep->samples.insert(keep->samples.end(), samples, samples + done / 2);
        }
    }
    if (keep != nullptr)
    {
        long rate = 0;
        int channels = 0;
        int encoding = 0;
        mpg123_getformat(handle.get(), &rate, &channels, &encoding);
        keep->sampleRate = int(rate);
        keep->channels = channels;
    }
    mpg123_close(handle.get());
}

namespace
{
// libFLAC delivers one array per channel; the samples are stored interleaved, so stereo becomes
// L0, R0, L1, R1. The cast to 16 bits keeps the values only of sources no wider than that. Without
// `keep` the frame is dropped, but the answer is still to continue, so the whole file is decoded
// and its cost measured.
FLAC__StreamDecoderWriteStatus takeFrame(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                         const FLAC__int32* const buffer[], void* keep)
{
    if (keep != nullptr)
    {
        auto& audio = *static_cast<audioFixtures::pcm*>(keep);
        audio.sampleRate = int(frame->header.sample_rate);
        audio.channels = int(frame->header.channels);
        for (unsigned i = 0; i < frame->header.blocksize; ++i)
        {
            for (unsigned c = 0; c < frame->header.channels; ++c)
            {
                audio.samples.push_back(static_cast<int16_t>(buffer[c][i]));
            }
        }
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// libFLAC refuses to initialise without an error callback, while the metadata callback may be
// null.
void ignoreError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}
} // namespace

void bareFlac(const std::string& path, audioFixtures::pcm* keep)
{
    std::unique_ptr<FLAC__StreamDecoder, void (*)(FLAC__StreamDecoder*)> decoder(FLAC__stream_decoder_new(),
                                                                                 FLAC__stream_decoder_delete);
    if (!decoder || FLAC__stream_decoder_init_file(decoder.get(), path.c_str(), takeFrame, nullptr,
                                                   ignoreError, keep) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
    {
        throw std::runtime_error("libFLAC cannot open " + path);
    }
    FLAC__stream_decoder_process_until_end_of_stream(decoder.get());
    FLAC__stream_decoder_finish(decoder.get());
}

void bareDecode(const std::string& path, audioFixtures::pcm* keep)
{
    // The length test keeps size() - 5 from wrapping around on short names. The match is
    // case-sensitive, and any other name goes to mpg123.
    const bool flac = path.size() >= 5 && path.compare(path.size() - 5, 5, ".flac") == 0;
    flac ? bareFlac(path, keep) : bareMpg123(path, keep);
}

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

int secondsArgument(int argc, char** argv, int fallback)
{
    const int seconds = argc > 1 ? std::stoi(argv[1]) : fallback;
    if (seconds <= 0)
    {
        throw std::runtime_error("seconds must be positive");
    }
    return seconds;
}

minutesAndRepeats minutesAndRepeatsArguments(int argc, char** argv, double minutes, int repeats)
{
    minutesAndRepeats given{argc > 1 ? std::stod(argv[1]) : minutes, argc > 2 ? std::stoi(argv[2]) : repeats};
    // Written as a negation so that NaN, which stod accepts and which compares false with
    // everything, is refused as well.
    if (!(given.minutes > 0.0) || given.repeats < 1)
    {
        throw std::runtime_error("minutes and repeats must be positive");
    }
    return given;
}

void reportPerHour(const char* what, double cpu, double audioSeconds)
{
    // For example, 2 CPU seconds spent on 600 seconds of audio print as 12.00.
    std::printf("  %-9s %8.2f CPU s per hour of audio\n", what, cpu * 3600.0 / audioSeconds);
}

} // namespace benchAudio
