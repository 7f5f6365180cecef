/*
 * Converts an audio file into one encoded temporary file for each Kessabar 2.1 endpoint and hands
 * the files to the broadcasters. Jobs enter through push, and the thread's loop takes them out
 * with pop and runs them one by one. In convertFile the decoder delivers PCM to the static
 * converterPcmSink, which finds its object through currentConverter and passes the samples by way
 * of the DSP chains to diskFunc. That resamples and encodes them for each output. The vectors of
 * resamplers, encoders, endpoint indexes and temporary files run in parallel, and removeTempFile
 * empties them all after success and failure alike.
 */
#include "broadcast/kessabar/introBackupConverter.h"

#include "broadcast/broadcaster/baseBroadcaster.h"
#include "broadcast/encoders/encoderBase.h"
#include "broadcast/encoders/encoderFactory.h"
#include "broadcast/endpoints/sourceAndEndpointManager.h"
#include "config/access/config.h"
#include "metadata/model/metadata.h"
#include "runtime/files/fileUtil.h"
#include "runtime/files/heldFolder.h"
#include "runtime/files/temporaryFile.h"
#include "runtime/logging/message.h"
#include "runtime/logging/processLogger.h"
#include "runtime/sync/quitFlag.h"
#include "runtime/sync/sleep.h"
#include "sources/decoders/abstractDecoder.h"
#include "sources/pcm/dspChains.h"
#include "sources/pcm/resampler.h"

#include <atomic>
#include <cstdlib>
#include <stdexcept>

#include <unistd.h>

namespace
{
const std::string logTag = "[SPECIALFILECONVERTER] ";
// While the quit flag is clear, a wait for jobs looks again this often.
constexpr int jobWaitMs = 200;

// The converter whose conversion is under way, for the decoder's plain
// function callback.
std::atomic<specialFileConverter*> currentConverter{nullptr};

bool isKbar21(const endpointRecord& e)
{
    return e.connection.outprotocol == outProtocol::kbar21;
}
} // namespace

std::string specialFileTypeName(int type)
{
    switch (type)
    {
    case 0:
        return "backup";
    case 1:
        return "intro";
    default:
        return "unknown";
    }
}

specialFileConverter::specialFileConverter(std::vector<endpointRecord> endpoints)
    : specialFileConverter(std::move(endpoints), links{})
{
}

specialFileConverter::specialFileConverter(std::vector<endpointRecord> endpoints, links l)
    : m_endpoints(std::move(endpoints)), m_links(std::move(l))
{
}

// Closes and deletes whatever a conversion left behind; files already handed to a broadcaster are
// no longer listed here.
specialFileConverter::~specialFileConverter()
{
    removeTempFile();
}

void specialFileConverter::debug(const std::string& text)
{
    if (gConfig.fileconverterdebug())
    {
        processLog(makeDebugMessage(logTag + text));
    }
}

unsigned specialFileConverter::endpointCount()
{
    // The leading :: picks the process-wide function; without it the member would call itself for
    // ever. The same holds for broadcasterAt below.
    return m_links.endpointCount ? m_links.endpointCount() : ::endpointCount();
}

baseBroadcaster* specialFileConverter::broadcasterAt(unsigned index)
{
    return m_links.broadcasterAt ? m_links.broadcasterAt(index) : ::broadcasterAt(index);
}

dspChains* specialFileConverter::dsp()
{
    // May be null, in which case the callers leave the processing out.
    return m_links.dsp ? m_links.dsp() : theDspChains.get();
}

void specialFileConverter::push(const specialFileJob& job)
{
    stackLock guard(m_jobLock);
    m_jobs.push_back(job);
    m_jobSignal.signal();
}

specialFileJob specialFileConverter::pop()
{
    stackLock guard(m_jobLock);
    // Tested again after each wait, since a wait can also end by its timeout. The quit flag is
    // looked at only while the queue is empty, so jobs already queued are still handed out.
    while (m_jobs.empty())
    {
        if (quitRequested())
        {
            // The stop job is on its way; nothing is converted after a quit.
            return specialFileJob{};
        }
        // The timeout lets a quit be noticed within about 200 ms even when no job is pushed.
        m_jobSignal.timedWait(m_jobLock, jobWaitMs);
    }
    specialFileJob job = m_jobs.front();
    m_jobs.pop_front();
    return job;
}

void specialFileConverter::operator()()
{
    try
    {
        // Only a stop job makes the call return false and so ends the thread's loop.
        while ((*this)(pop()))
        {
        }
    }
    catch (...)
    {
        processLog(makeErrorMessage(logTag + "Fatal unknown exception"));
    }
}

bool specialFileConverter::operator()(const specialFileJob& job)
{
    try
    {
        if (job.action == specialFileJob::stop)
        {
            debug("Received stop message");
            return false;
        }
        if (job.action == specialFileJob::convert)
        {
            debug("Received convert message");
            // An empty path is the request to withdraw the file of this type rather than to
            // convert one.
            if (job.path.empty())
            {
                clearFileType(job.type);
            }
            else
            {
                convertFile(job.path, job.type);
            }
            return true;
        }
        processLog(makeWarningMessage(logTag + "Unknown action code."));
    }
    catch (const std::exception& e)
    {
        // A failed conversion costs only its own job: the error is logged and the loop goes on to
        // the next.
        processLog(makeErrorMessage(logTag + e.what()));
    }
    catch (...)
    {
        processLog(makeErrorMessage(logTag + "Fatal unknown exception"));
    }
    return true;
}

void specialFileConverter::clearFileType(int type)
{
    debug("Clearing file type " + specialFileTypeName(type));
    const unsigned count = endpointCount();
    // The same index serves the endpoint list and the broadcasters. Both limits are needed, as the
    // list may be longer than the set of broadcasters running: with 3 endpoints and 2
    // broadcasters, only 0 and 1 are visited.
    for (unsigned i = 0; i < m_endpoints.size() && i < count; ++i)
    {
        if (isKbar21(m_endpoints[i]))
        {
            broadcasterAt(i)->clearSpecialFile(type);
        }
    }
}

void specialFileConverter::convertFile(const uniString::utf8& path, int type)
{
    const std::string name = path.toStdString();
    debug("Converting file " + name + " type " + specialFileTypeName(type));
    bool any = false;
    for (const auto& e : m_endpoints)
    {
        any = any || isKbar21(e);
    }
    if (!any)
    {
        processLog(makeWarningMessage(logTag + "No Calyxtone 2.0 (Kessabar 2.1) endpoints"));
        return;
    }
    if (quitRequested())
    {
        return;
    }
    // Set before the decoder is used, because getFileInfo already receives the PCM callback.
    currentConverter.store(this);
    // removeTempFile does not clear this text, and one left from the previous file would make the
    // callback drop all the samples of this one.
    m_sinkError.clear();
    const decoderFactory defaultFactory;
    const decoderFactory& factory = m_links.decoders != nullptr ? *m_links.decoders : defaultFactory;
    std::unique_ptr<abstractDecoder> decoder;
    try
    {
        decoder = factory.make(fileExtension(path));
        if (!decoder)
        {
            throw std::runtime_error("Could not find a decoder for file " + name);
        }
        debug("Decoder for " + name + " created");
        m_inputFile = std::fopen(name.c_str(), "rb");
        if (m_inputFile == nullptr)
        {
            throw std::runtime_error("could not open file " + name);
        }
        debug("File " + name + " is opened");
        metadata tags;
        const bool owns = decoder->ownsFile();
        if (owns)
        {
            // The decoder closes it, also when getFileInfo fails.
            FILE* handedOver = m_inputFile;
            // Cleared before the call, so that the cleanup does not close the stream a second time
            // if getFileInfo throws.
            m_inputFile = nullptr;
            decoder->getFileInfo(handedOver, path, tags, converterPcmSink);
        }
        else
        {
            decoder->getFileInfo(m_inputFile, path, tags, converterPcmSink);
        }
        double gain = 0.0;
        const bool found = tags.replayGain(gain);
        if (dspChains* chains = dsp())
        {
            // The gain is set before the decode loop starts, and a file without a gain tag is
            // reported too, with found false.
            chains->converterReplayGain(found, gain);
        }
        if (quitRequested())
        {
            throw std::runtime_error("Killed");
        }
        while (decoder->diskDecode())
        {
            // The callback cannot let an exception pass through the decoder, so it leaves the text
            // here. The loop stops on it, and the error is thrown once decoding has ended.
            if (!m_sinkError.empty())
            {
                break;
            }
            selectSleep(0, 1000);
            if (quitRequested())
            {
                break;
            }
        }
        if (!m_sinkError.empty())
        {
            throw std::runtime_error(m_sinkError);
        }
        debug("File decoded " + std::to_string(m_decodedBytes) + " bytes");
        if (quitRequested())
        {
            throw std::runtime_error("Killed");
        }
        // No resamplers means that diskFunc was never reached, so there is no format to finish the
        // outputs with.
        if (m_decodedBytes == 0 || m_resamplers.empty())
        {
            throw std::runtime_error("File " + name + " holds no audio that could be decoded");
        }
        closeInputFile();
        for (auto& encoder : m_encoders)
        {
            encoder->flush();
        }
        // A call with no samples marks the end of the audio, and each output then writes what its
        // resampler and codec still hold. It repeats the stored rate and channels to pass the
        // mismatch checks, and has to come before the files are handed over.
        diskFunc(m_sampleRate, m_channels, nullptr, 0);
        decoder.reset();
        const unsigned count = endpointCount();
        // h counts the outputs and i the endpoints. If only endpoints 1 and 3 speak Kessabar 2.1,
        // m_endpointIndexes is {1, 3}, and output 1 goes to broadcaster 3.
        for (std::size_t h = 0; h < m_endpointIndexes.size(); ++h)
        {
            const auto i = static_cast<unsigned>(m_endpointIndexes[h]);
            if (i < count)
            {
                broadcasterAt(i)->relaySpecialFile(m_tempFiles[h], m_tempFileNames[h], type);
                // The broadcaster now owns the stream and the file. The null keeps removeTempFile
                // from closing and deleting them; a file whose endpoint has no broadcaster stays
                // listed and is deleted.
                m_tempFiles[h] = nullptr;
                m_tempFileNames[h].clear();
            }
        }
        removeTempFile();
    }
    catch (...)
    {
        // The decoder goes first, since it may still be using the input stream that removeTempFile
        // closes.
        decoder.reset();
        removeTempFile();
        throw;
    }
}

void specialFileConverter::converterPcmSink(int sampleRate, int channels, const std::int16_t* samples,
                                            int byteLength)
{
    specialFileConverter* self = currentConverter.load();
    // After the first error the remaining samples are dropped. Empty pieces are dropped too,
    // because diskFunc would take a length of 0 for the end of the file.
    if (self == nullptr || !self->m_sinkError.empty() || byteLength <= 0)
    {
        return;
    }
    try
    {
        const auto consume = [self](int rate, int ch, const std::int16_t* pcm, unsigned bytes)
        { self->diskFunc(rate, ch, pcm, bytes); };
        if (dspChains* chains = self->dsp())
        {
            chains->processConverter(sampleRate, channels, samples, static_cast<unsigned>(byteLength),
                                     consume);
        }
        else
        {
            consume(sampleRate, channels, samples, static_cast<unsigned>(byteLength));
        }
    }
    catch (const std::exception& e)
    {
        self->m_sinkError = e.what();
    }
    catch (...)
    {
        self->m_sinkError = "Fatal unknown exception";
    }
}

// Runs at the first samples, when the decoder's format is known. A throw half way can leave the
// vectors with different lengths; the caller's cleanup empties them all.
void specialFileConverter::setUpOutputs(int sampleRate, int channels)
{
    // The size is given in bytes, and a sample takes two of them.
    m_resampleBuffer.assign(resampleBufferBytes / 2, 0);
    m_encodeBuffer.assign(encodeBufferBytes, 0);
    for (std::size_t position = 0; position < m_endpoints.size(); ++position)
    {
        const endpointRecord& e = m_endpoints[position];
        if (!isKbar21(e))
        {
            continue;
        }
        m_resamplers.push_back(
            std::make_unique<resampler>(sampleRate, channels, e.encoding.samplerate, e.encoding.channels));
        std::unique_ptr<encoderBase> encoder = createFileEncoder(e);
        if (!encoder)
        {
            throw std::runtime_error("No encoder of type " + e.encoding.encoder.toStdString() +
                                     " for a converted file");
        }
        encoder->prime();
        m_encoders.push_back(std::move(encoder));
        // Endpoints of other protocols are skipped, so the position has to be kept to find the
        // broadcaster later.
        m_endpointIndexes.push_back(static_cast<int>(position));
        std::string why;
        auto [tempPath, file] = openTempFile(why);
        if (file == nullptr)
        {
            throw std::runtime_error("Could not create temp file " + tempPath.toStdString() +
                                     (why.empty() ? std::string() : " (" + why + ")"));
        }
        m_tempFiles.push_back(file);
        m_tempFileNames.push_back(tempPath);
        debug("Temp file " + tempPath.toStdString() + " created");
    }
    if (m_resamplers.empty() || m_encoders.empty())
    {
        throw std::runtime_error("Internal error, no KBAR21 endpoints");
    }
}

void specialFileConverter::diskFunc(int sampleRate, int channels, const std::int16_t* samples,
                                    unsigned byteLength)
{
    // Zero means that no samples have come yet. The resamplers are built for the first format, so
    // a change within the file ends the conversion.
    if (m_sampleRate != 0 && m_sampleRate != sampleRate)
    {
        throw std::runtime_error("diskFunc frequency mismatch");
    }
    if (m_channels != 0 && m_channels != channels)
    {
        throw std::runtime_error("diskFunc channels mismatch");
    }
    m_sampleRate = sampleRate;
    m_channels = channels;
    if (m_resamplers.empty())
    {
        setUpOutputs(sampleRate, channels);
    }
    for (std::size_t i = 0; i < m_resamplers.size(); ++i)
    {
        resampler& r = *m_resamplers[i];
        // Pieces whose resampled form fits the work buffer.
        const unsigned step = std::max(r.maxInputFor(resampleBufferBytes), 4u);
        unsigned done = 0;
        // The body runs at least once, so that the closing call with 0 bytes reaches the branch
        // for the end of the file.
        do
        {
            // With a step of 4096, 10000 bytes go as 4096, 4096 and 1808. The lower limit of 4 on
            // the step keeps done advancing, as a step of 0 would never finish.
            const unsigned piece = std::min(step, byteLength - done);
            const unsigned made = r.process(samples == nullptr ? nullptr : samples + done / 2, piece,
                                            m_resampleBuffer.data(), resampleBufferBytes);
            if (made > 0)
            {
                encodeAndWrite(i, made);
            }
            if (piece == 0)
            {
                // The end of the file: the codec gives what it still holds.
                encodeAndWrite(i, 0);
            }
            done += piece;
        } while (done < byteLength);
    }
    // Counts the decoded input once, however many outputs there are.
    m_decodedBytes += byteLength;
}

void specialFileConverter::encodeAndWrite(std::size_t output, unsigned pcmBytes)
{
    const int n =
        m_encoders[output]->demand_process(m_resampleBuffer.data(), static_cast<int>(pcmBytes),
                                           m_encodeBuffer.data(), static_cast<int>(m_encodeBuffer.size()));
    // An encoder may take samples without giving any bytes yet, and then nothing is written. A
    // short write, as on a full disk, ends the conversion.
    if (n > 0 && std::fwrite(m_encodeBuffer.data(), 1, static_cast<std::size_t>(n), m_tempFiles[output]) !=
                     static_cast<std::size_t>(n))
    {
        throw std::runtime_error("I/O error writing to " + m_tempFileNames[output].toStdString());
    }
}

std::pair<uniString::utf8, FILE*> specialFileConverter::openTempFile(std::string& why)
{
    std::string folder = gConfig.replaygaintmpdir().toStdString();
    if (folder.empty())
    {
        folder = "/tmp/";
    }
    if (folder.back() != '/')
    {
        folder += '/';
    }
    // Serves only the log and the error text; on success the caller gets the file's real name.
    const std::string path = folder + "sfc-XXXXXX";
    debug("Opening temp file " + path);
    // Made in the folder reached as every write's folder is, and locked
    // while open; from here on the file is known by its stream, and its
    // name is removed only while it still leads to that file.
    try
    {
        temporaryFile file(heldFolder(folder), "sfc-");
        fileUtil::cFile stream = file.stream("w+b");
        if (!stream)
        {
            // Here why stays empty, and the caller's message leaves out the bracketed reason.
            return {path, nullptr};
        }
        // The file has to outlive this local object. The caller receives the bare stream and must
        // close it.
        file.keep();
        return {file.path(), stream.release()};
    }
    catch (const std::exception& e)
    {
        why = e.what();
        return {path, nullptr};
    }
}

void specialFileConverter::closeInputFile()
{
    if (m_inputFile != nullptr)
    {
        std::fclose(m_inputFile);
        m_inputFile = nullptr;
    }
}

// Brings the converter back to its idle state, input file included, and may be called again when
// nothing is left.
void specialFileConverter::removeTempFile()
{
    closeInputFile();
    specialFileConverter* self = this;
    // Clears the pointer only if it still names this converter, so another one's conversion keeps
    // its callback.
    currentConverter.compare_exchange_strong(self, nullptr);
    // Back to zero, so that diskFunc accepts whatever format the next file has.
    m_sampleRate = 0;
    m_channels = 0;
    m_decodedBytes = 0;
    m_resampleBuffer.clear();
    m_resampleBuffer.shrink_to_fit();
    m_encodeBuffer.clear();
    m_encodeBuffer.shrink_to_fit();
    m_resamplers.clear();
    m_encoders.clear();
    m_endpointIndexes.clear();
    for (std::size_t h = 0; h < m_tempFiles.size(); ++h)
    {
        FILE* f = m_tempFiles[h];
        // A null entry was handed to its broadcaster.
        if (f == nullptr)
        {
            continue;
        }
        if (h < m_tempFileNames.size() && !m_tempFileNames[h].empty())
        {
            debug("Removing temp file " + m_tempFileNames[h].toStdString());
            // The name is removed while the stream is still open, because its descriptor tells
            // which file the name must lead to.
            static_cast<void>(heldFolder::removeOpenFile(m_tempFileNames[h].toStdString(), ::fileno(f)));
        }
        std::fclose(f);
    }
    m_tempFiles.clear();
    m_tempFileNames.clear();
}
