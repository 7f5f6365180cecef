/*
 * Plays a FLAC file by running the decoding in a thread of its own and passing its blocks to the
 * caller. calculateFileLength starts that thread and waits for the stream information; diskDecode
 * then delivers one pending block per call until the thread is done and drained. The thread object
 * holds the shared state, including errors, which are rethrown here on the caller's side.
 */
#include "sources/decoders/decflac.h"

#include "runtime/logging/message.h"
#include "runtime/logging/processLogger.h"
#include "runtime/sync/quitFlag.h"
#include "sources/decoders/fileErrorText.h"
#include "sources/decoders/unsupportedSource.h"

#include <stdexcept>

namespace
{

// Keeps each wait short, so that both loops come back to check the quit flag.
constexpr int handOverPollMs = 10;

} // namespace

decflac::decflac() : m_thread(std::make_unique<Tthread<flacDecoderThread>>()) {}

decflac::~decflac()
{
    // The thread must have ended before fileHandedOver is read and the object destroyed; otherwise
    // the answer could still change and the FILE be closed twice or not at all.
    if (m_thread->running())
    {
        m_thread->setDone(true);
        m_thread->join();
    }
    const bool handedOver = m_thread->fileHandedOver();
    m_thread.reset();
    // Covers a FILE that was taken over but never reached the decoding side, for example when the
    // thread failed to start.
    if (!handedOver && m_file != nullptr)
    {
        std::fclose(m_file);
    }
}

fileInfo decflac::getFileInfo(FILE* file, const uniString::utf8& path, metadata& tags, pcmCallback_t callback)
{
    // Set before calculateFileLength starts the thread.
    m_thread->setCallback(callback);
    fileInfo info;
    try
    {
        calculateFileLength(path, file, tags, info.streamSize, info.lengthSeconds);
    }
    catch (const std::runtime_error& e)
    {
        throw std::runtime_error(namingFile(e.what(), path));
    }
    return info;
}

void decflac::calculateFileLength(const uniString::utf8& path, FILE* file, metadata& tags, int64_t& streamSize,
                                  double& lengthSeconds)
{
    // One start per object: a second call would hand a new FILE to a thread already in use.
    if (m_started)
    {
        throw std::runtime_error("thread::start() - Already exists");
    }
    m_file = file;
    m_thread->setFile(path, file);
    m_thread->setDone(false);
    try
    {
        m_thread->setThreadName("flac decoder");
        m_thread->start();
    }
    catch (...)
    {
        // With no thread running, done must be set again, or the object would look as if it were
        // still decoding.
        m_thread->setDone(true);
        throw;
    }
    m_started = true;

    int channels = 0;
    int sampleRate = 0;
    int bits = 0;
    uint64_t total = 0;
    bool complete = false;
    while (!quitRequested())
    {
        // Polls without the tags; they are fetched once, after the loop.
        complete = m_thread->getStreamInfo(channels, sampleRate, bits, total, nullptr);
        if (complete || m_thread->hasError() || m_thread->isDone())
        {
            break;
        }
        m_thread->waitForStreamInfo(handOverPollMs);
    }
    // Quitting is no error: the tags are emptied, and size and length keep the caller's values.
    if (quitRequested())
    {
        tags.clear();
        return;
    }
    if (m_thread->hasError())
    {
        throw std::runtime_error(m_thread->errorText());
    }
    // The thread can end without an error and without a STREAMINFO block
    // (an empty file): that file has nothing to play.
    if (!m_thread->getStreamInfo(channels, sampleRate, bits, total, &tags))
    {
        throw std::runtime_error("Bad FLAC file. No stream information");
    }
    streamSize = static_cast<int64_t>(total);
    if (total == 0 || sampleRate == 0)
    {
        processLog(makeWarningMessage("[FLAC DECODE] Could not calculate file length (" + path + ")"));
    }
    else
    {
        // 441000 samples at 44100 Hz give 10 seconds. With either value 0 the length stays as
        // passed in.
        lengthSeconds = static_cast<double>(total) / sampleRate;
    }
}

bool decflac::diskDecode()
{
    for (;;)
    {
        // Tested before the quit flag, the end and errors, so audio decoded ahead of a failure is
        // still heard.
        if (m_thread->pendingBytes() > 0)
        {
            int channels = 0;
            int sampleRate = 0;
            int bits = 0;
            uint64_t total = 0;
            m_thread->getStreamInfo(channels, sampleRate, bits, total, nullptr);
            m_thread->deliver(sampleRate, channels);
            return true;
        }
        if (quitRequested())
        {
            m_thread->setDone(true);
            return false;
        }
        // pendingBytes is asked again because the thread may have handed over its last block and
        // finished since the check above; in that case the loop goes round and delivers it.
        if (!m_started || (m_thread->isDone() && m_thread->pendingBytes() == 0))
        {
            if (m_thread->hasError())
            {
                throw std::runtime_error(m_thread->errorText());
            }
            return false;
        }
        m_thread->waitForBlock(handOverPollMs);
    }
}

void decflac::djDecode()
{
    refuseDJSource("FLAC");
}

bool decflac::djFinalize()
{
    refuseDJSource("FLAC");
}

void decflac::relayDecode()
{
    refuseRelaySource("FLAC");
}

bool decflac::relayFinalize()
{
    refuseRelaySource("FLAC");
}

void decflac::captureDecode()
{
    refuseCaptureSource("FLAC");
}

bool decflac::captureFinalize()
{
    refuseCaptureSource("FLAC");
}
