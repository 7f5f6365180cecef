/*
 * Runs a decoder to its end while it pushes 16-bit samples into a plain callback, which converts
 * them to float and feeds an analyser created from the first chunk's rate. Sample-rate trouble is
 * noted in the shared measurement instead of being thrown out of the callback, and measureFileGain
 * turns it into an exception after decoding. The scope object must be in place before getFileInfo
 * receives the sink and stay through the last diskDecode.
 */
#include "control/gain/gainFileAnalysis.h"

#include "control/gain/gainAnalyzer.h"
#include "runtime/files/fileUtil.h"
#include "runtime/logging/processLogger.h"
#include "runtime/sync/quitFlag.h"
#include "runtime/sync/sleep.h"
#include "runtime/text/stringUtil.h"
#include "sources/decoders/abstractDecoder.h"
#include "metadata/model/metadata.h"

#include <memory>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace
{

struct measurement
{
    // Null until the first usable chunk arrives, so null after decoding means no audio or a
    // refused rate.
    std::unique_ptr<gainAnalyzer> analyzer;
    int sampleRate = 0;
    bool rateChanged = false;
    // The first rate gainAnalyzer::create turned down, or 0; once set, later chunks are dropped
    // even if their rate is supported.
    int refusedRate = 0;
};

// The measurement running on this thread; the decoders' PCM sink is a plain
// function and finds it here.
thread_local measurement* currentMeasurement = nullptr;
// Converted samples; keeps its largest size for the thread's life.
thread_local std::vector<float> floatSamples;

void takePcm(int sampleRate, int channels, const int16_t* samples, int byteLength)
{
    measurement* m = currentMeasurement;
    if (m == nullptr || channels < 1 || byteLength <= 0)
    {
        return;
    }
    if (!m->analyzer)
    {
        if (m->refusedRate != 0)
        {
            return;
        }
        m->analyzer = gainAnalyzer::create(sampleRate);
        if (!m->analyzer)
        {
            m->refusedRate = sampleRate;
            return;
        }
        m->sampleRate = sampleRate;
    }
    else if (sampleRate != m->sampleRate && !m->rateChanged)
    {
        // Logged once; the samples still go through the filters of the first rate, and
        // measureFileGain later discards the result.
        processLog(makeErrorMessage("[RGCALC] RG analysis frequence change"));
        m->rateChanged = true;
    }
    // Two bytes make a sample: 4608 bytes of stereo are 2304 samples, passed on as 1152 frames;
    // the division by channels drops a trailing part frame.
    const auto count = static_cast<std::size_t>(byteLength) / 2;
    if (floatSamples.size() < count)
    {
        floatSamples.resize(count);
    }
    for (std::size_t i = 0; i < count; ++i)
    {
        floatSamples[i] = static_cast<float>(samples[i]);
    }
    m->analyzer->analyze(floatSamples.data(), channels, count / static_cast<std::size_t>(channels));
}

// Installs the measurement for this thread while it lives.
class measurementScope
{
public:
    explicit measurementScope(measurement& m) { currentMeasurement = &m; }
    // Clears the pointer rather than restoring an earlier one, so two measurements must not nest
    // on one thread.
    ~measurementScope() { currentMeasurement = nullptr; }
    measurementScope(const measurementScope&) = delete;
    measurementScope& operator=(const measurementScope&) = delete;
};

void checkQuit(const gainMeasureOptions& options)
{
    if (options.stopOnQuit && quitRequested())
    {
        throw std::runtime_error("analyzeFile killed");
    }
}

} // namespace

gainMeasurement measureFileGain(const uniString::utf8& path, const uniString::utf8& type,
                                const decoderFactory& decoders, const gainMeasureOptions& options)
{
    std::string refusal;
    fileUtil::cFile file = fileUtil::fopenRegularFile(path, refusal);
    if (!file)
    {
        throw std::runtime_error("analyzeFile Could not open file " + path.toStdString() + ": " + refusal);
    }
    return measureFileGain(std::move(file), path, type, decoders, options);
}

gainMeasurement measureFileGain(fileUtil::cFile file, const uniString::utf8& path,
                                const uniString::utf8& type, const decoderFactory& decoders,
                                const gainMeasureOptions& options)
{
    if (!file)
    {
        throw std::runtime_error("analyzeFile Could not open file " + path.toStdString());
    }
    checkQuit(options);
    std::unique_ptr<abstractDecoder> decoder = decoders.make(type);
    if (!decoder)
    {
        throw std::runtime_error("analyzeFile Could not create decoder for file " + path.toStdString());
    }
    measurement m;
    // Declared after m, so it is destroyed first and the sink cannot reach a dead measurement.
    const measurementScope scope(m);
    metadata tags;
    try
    {
        decoder->getFileInfo(file.get(), path, tags, &takePcm);
    }
    catch (...)
    {
        // A decoder that took the stream over answers for closing it; letting go here avoids a
        // second close while unwinding.
        if (decoder->ownsFile())
        {
            static_cast<void>(file.release());
        }
        throw;
    }
    if (decoder->ownsFile())
    {
        static_cast<void>(file.release());
    }
    checkQuit(options);
    while (decoder->diskDecode())
    {
        checkQuit(options);
        if (options.yieldBetweenSteps)
        {
            selectSleep(0, 1000);
        }
    }
    checkQuit(options);
    // The decoder goes first because it may still hold the raw stream pointer; if it took the
    // stream over, file is already empty.
    decoder.reset();
    file.reset();

    // Tested before the missing analyser, since a refused rate also leaves that null and would be
    // reported as no audio.
    if (m.refusedRate != 0)
    {
        throw std::runtime_error("analyzeFile the sample rate " + tos(m.refusedRate) + " Hz of " +
                                 path.toStdString() + " cannot be analysed");
    }
    if (!m.analyzer)
    {
        throw std::runtime_error("analyzeFile no audio decoded from " + path.toStdString());
    }
    if (m.rateChanged)
    {
        throw std::runtime_error("analyzeFile the sample rate changed in the middle of " +
                                 path.toStdString());
    }
    if (m.analyzer->diverged())
    {
        throw std::runtime_error("analyzeFile the loudness filter for " + tos(m.sampleRate) +
                                 " Hz gave no level for " + path.toStdString());
    }
    gainMeasurement result;
    result.blocks = m.analyzer->blockCount();
    // With no blocks result() answers 0, which would look like a real gain.
    if (result.blocks == 0)
    {
        throw std::runtime_error("analyzeFile " + path.toStdString() + " is too short to be analysed");
    }
    result.gain = m.analyzer->result();
    result.sampleRate = m.sampleRate;
    return result;
}

std::string gainText(float gain)
{
    std::ostringstream text;
    // For example, -7.1234567 becomes "-7.12346 db".
    text << gain;
    return text.str() + " db";
}
