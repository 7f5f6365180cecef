/*
 * Decodes one FLAC file in a producer thread and passes blocks to a consumer through a single
 * slot. libFLAC calls back into metadataCallback, which fills the format and tags, and then
 * writeCallback, which waits until the slot is free and fills m_pcm. The consumer waits for the
 * stream information, then for blocks, and calls deliver, which swaps the buffers and frees the
 * slot. Either side stops the other through the done flag, and a recorded error stops the producer
 * at its next frame. Where two locks are held together, m_infoLock is taken before m_pcmLock.
 */
#include "sources/decoders/flacDecoderThread.h"

#include "metadata/vorbis/vorbisCommentReader.h"
#include "runtime/sync/quitFlag.h"

#include <exception>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{

constexpr int handOverPollMs = 10;

std::string number(uint64_t value)
{
    return std::to_string(value);
}

// libFLAC's channel arrays as interleaved 16-bit samples, each the low 16
// bits of its 32-bit value.
void interleave16(const FLAC__int32* const buffer[], int channels, std::size_t frames, int16_t* out)
{
    // Shared by the vector and scalar loops: the vector loops stop at the last full group and the
    // scalar loops finish from there. 4100 mono frames are 4096 by vector and 4 by scalar.
    std::size_t i = 0;
    const FLAC__int32* left = buffer[0];
#if defined(__SSE2__)
    // Shifting up and back down keeps the low 16 bits sign-extended, so that
    // the saturating pack changes nothing.
    auto low16 = [](const FLAC__int32* at)
    {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        // 0x00018000 becomes -32768, just as the scalar cast gives. Packed without the shifts, it
        // would saturate to 32767.
        return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16);
    };
    if (channels == 1)
    {
        for (; i + 8 <= frames; i += 8)
        {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                             _mm_packs_epi32(low16(left + i), low16(left + i + 4)));
        }
    }
    else
    {
        const FLAC__int32* right = buffer[1];
        for (; i + 4 <= frames; i += 4)
        {
            const __m128i l = low16(left + i);
            const __m128i r = low16(right + i);
            // Left 1 2 3 4 and right 5 6 7 8 unpack to 1 5 2 6 and 3 7 4 8, which pack into eight
            // samples in playing order.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i),
                             _mm_packs_epi32(_mm_unpacklo_epi32(l, r), _mm_unpackhi_epi32(l, r)));
        }
    }
#endif
    if (channels == 1)
    {
        for (; i < frames; ++i)
        {
            out[i] = static_cast<int16_t>(left[i]);
        }
        return;
    }
    for (; i < frames; ++i)
    {
        out[2 * i] = static_cast<int16_t>(left[i]);
        out[2 * i + 1] = static_cast<int16_t>(buffer[1][i]);
    }
}

} // namespace

flacDecoderThread::flacDecoderThread()
{
    // By default libFLAC reports only STREAMINFO. Without this the comments and pictures would not
    // arrive, and neither would a last block of another type, so m_tagsComplete could stay false
    // for good. It has to be set before the decoder is initialised in run.
    if (!FLAC__stream_decoder_set_metadata_respond_all(m_decoder.get()))
    {
        throw std::runtime_error("Error calling FLAC__stream_deocder_set_netadata_respond_all()");
    }
}

void flacDecoderThread::setFile(const uniString::utf8& path, FILE* file)
{
    m_file = file;
    m_collector.file = path.toStdString();
}

void flacDecoderThread::setDone(bool done)
{
    {
        stackLock lock(m_doneLock);
        // The flag is stored before the broadcasts, so a woken thread that asks isDone sees the
        // new value. Each lock is released before the next is taken.
        m_done = done;
    }
    // Wake both waits so that neither side sleeps out its time-out.
    {
        stackLock lock(m_pcmLock);
        m_pcmChanged.broadcast();
    }
    stackLock lock(m_infoLock);
    m_infoChanged.broadcast();
}

bool flacDecoderThread::isDone()
{
    stackLock lock(m_doneLock);
    return m_done;
}

std::size_t flacDecoderThread::pendingBytes()
{
    stackLock lock(m_pcmLock);
    return m_pending;
}

void flacDecoderThread::deliver(int sampleRate, int channels)
{
    // The block changes hands under the lock; the callback runs without it,
    // so that libFLAC fills the other buffer with the next frame meanwhile.
    std::size_t bytes = 0;
    {
        stackLock lock(m_pcmLock);
        bytes = m_pending;
        // Swapping costs no copy and keeps both vectors at the size m_capacity describes. The
        // samples in m_handedOver stay valid until the next deliver.
        m_pcm.swap(m_handedOver);
        m_pending = 0;
        // Wakes waitForFreeBlock, which may be holding back the next frame.
        m_pcmChanged.broadcast();
    }
    if (m_callback != nullptr)
    {
        m_callback(sampleRate, channels, m_handedOver.data(), static_cast<int>(bytes));
    }
}

void flacDecoderThread::waitForBlock(int milliseconds)
{
    stackLock lock(m_pcmLock);
    if (m_pending == 0)
    {
        // There is one wait and no loop, so a return does not prove that a block is there. The
        // caller has to look at pendingBytes and isDone itself.
        m_pcmChanged.timedWait(m_pcmLock, milliseconds);
    }
}

void flacDecoderThread::waitForStreamInfo(int milliseconds)
{
    stackLock lock(m_infoLock);
    if (!(m_streamInfoSeen && m_tagsComplete))
    {
        m_infoChanged.timedWait(m_infoLock, milliseconds);
    }
}

void flacDecoderThread::setError(const std::string& text, bool flag)
{
    {
        stackLock lock(m_errorLock);
        m_errorText = text;
        m_error = flag;
    }
    // Wakes waitForStreamInfo, so a file that fails early is noticed at once. m_errorLock is
    // already free here, so the two locks are never nested.
    stackLock lock(m_infoLock);
    m_infoChanged.broadcast();
}

bool flacDecoderThread::hasError()
{
    stackLock lock(m_errorLock);
    return m_error;
}

std::string flacDecoderThread::errorText()
{
    stackLock lock(m_errorLock);
    return m_errorText;
}

bool flacDecoderThread::getStreamInfo(int& channels, int& sampleRate, int& bitsPerSample,
                                      uint64_t& totalSamples, metadata* tags)
{
    stackLock lock(m_infoLock);
    // The values are copied even when the answer is false; they may then still be zero, and the
    // caller must not use them.
    channels = m_channels;
    sampleRate = m_sampleRate;
    bitsPerSample = m_bitsPerSample;
    totalSamples = m_totalSamples;
    if (tags != nullptr)
    {
        *tags = m_tags;
    }
    return m_streamInfoSeen && m_tagsComplete;
}

int flacDecoderThread::operator()()
{
    run();
    return 0;
}

void flacDecoderThread::run()
{
    try
    {
        // m_done starts out true, so the owner has to call setDone(false) before starting the
        // thread, or nothing is decoded.
        if (!isDone() && !hasError())
        {
            if (m_file == nullptr)
            {
                throw std::runtime_error("FLAC decoder has no file");
            }
            // The FILE may have been read already; libFLAC needs to start at the stream's
            // beginning.
            std::rewind(m_file);
            const FLAC__StreamDecoderInitStatus status = FLAC__stream_decoder_init_FILE(
                m_decoder.get(), m_file, &writeTrampoline, &metadataTrampoline, &errorTrampoline, this);
            if (status != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            {
                throw std::runtime_error(FLAC__StreamDecoderInitStatusString[status]);
            }
            // Set only after a successful init, because fileHandedOver uses it to tell the owner
            // who closes the FILE.
            m_initialised = true;
            // Blocks for the whole file; the callbacks run inside this call, in this thread. It
            // returns false when writeCallback aborts.
            if (!FLAC__stream_decoder_process_until_end_of_stream(m_decoder.get()))
            {
                throw std::runtime_error(
                    FLAC__StreamDecoderStateString[FLAC__stream_decoder_get_state(m_decoder.get())]);
            }
        }
    }
    catch (const std::exception& e)
    {
        // An abort that follows a recorded error says less than the error.
        if (!hasError())
        {
            setError(e.what(), true);
        }
    }
    catch (...)
    {
        if (!hasError())
        {
            setError("Unknown exception", true);
        }
    }
    // Comes last, after any error is recorded, so a consumer that sees the thread done can already
    // read why.
    setDone(true);
}

void flacDecoderThread::waitForFreeBlock(bool& stop)
{
    stop = false;
    for (;;)
    {
        // Tested again on every round and without m_pcmLock, so the producer never holds that lock
        // while taking the done or error lock.
        if (quitRequested() || isDone() || hasError())
        {
            stop = true;
            return;
        }
        stackLock lock(m_pcmLock);
        if (m_pending == 0)
        {
            return;
        }
        // setError does not signal this condition, so the short time-out limits how long a stop
        // can go unnoticed to about 10 ms.
        m_pcmChanged.timedWait(m_pcmLock, handOverPollMs);
    }
}

FLAC__StreamDecoderWriteStatus flacDecoderThread::writeCallback(const FLAC__Frame* frame,
                                                                const FLAC__int32* const buffer[])
{
    try
    {
        if (frame == nullptr)
        {
            throw std::runtime_error("writeCallback null frame pointer");
        }
        if (buffer == nullptr)
        {
            throw std::runtime_error("writeCallback null buffer pointer");
        }
        bool stop = false;
        // The slot stays free after this returns, although its lock is released in between: only
        // this thread fills it.
        waitForFreeBlock(stop);
        if (stop)
        {
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        int channels = 0;
        int sampleRate = 0;
        int bits = 0;
        uint64_t total = 0;
        // Passing no tags pointer avoids copying the whole metadata for each frame.
        if (!getStreamInfo(channels, sampleRate, bits, total, nullptr))
        {
            throw std::runtime_error("writeCallback stream info not set. Internal error.");
        }
        const FLAC__FrameHeader& header = frame->header;
        // The consumer passes one format to deliver and the buffers were sized from STREAMINFO, so
        // a frame that differs in rate, channels or sample width ends the decoding.
        if (header.sample_rate != static_cast<unsigned>(sampleRate))
        {
            throw std::runtime_error("FLAC mid stream sample rate changes not allowed.");
        }
        if (header.channels != static_cast<unsigned>(channels))
        {
            throw std::runtime_error("FLAC mid stream channel changes not allowed.");
        }
        if (header.bits_per_sample != static_cast<unsigned>(bits))
        {
            throw std::runtime_error("FLAC mid stream bps changes not allowed.");
        }
        const std::size_t blockSize = header.blocksize;
        stackLock lock(m_pcmLock);
        // Guards the write into m_pcm. With a maximum block of 4096 stereo frames the capacity is
        // 16384 bytes, or 8192 samples, or 4096 frames; a larger frame is refused. The divisor is
        // 1 or 2, as storeStreamInfo accepts nothing else.
        if ((m_capacity / 2) / static_cast<std::size_t>(channels) < blockSize)
        {
            throw std::runtime_error(
                "writeCallback samples in flac block exceed max specified in streaminfo metadata");
        }
        if (buffer[0] == nullptr)
        {
            throw std::runtime_error("FLAC error. No left channel ptr");
        }
        if (channels == 2 && buffer[1] == nullptr)
        {
            throw std::runtime_error("FLAC error. No right channel ptr");
        }
        interleave16(buffer, channels, blockSize, m_pcm.data());
        // In bytes, at 2 per sample: 4096 stereo frames are 16384. A value other than zero marks
        // the slot as taken.
        m_pending = blockSize * static_cast<std::size_t>(channels) * 2;
        m_pcmChanged.broadcast();
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    catch (const std::exception& e)
    {
        setError(e.what(), true);
    }
    catch (...)
    {
        setError("writeCallback Unknown exception", true);
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
}

void flacDecoderThread::storeStreamInfo(const FLAC__StreamMetadata_StreamInfo& info)
{
    // Runs with m_infoLock held by metadataCallback. The checks come before any field is stored,
    // so a refused stream leaves m_streamInfoSeen as it was.
    if (info.channels < 1 || info.channels > 2)
    {
        throw std::runtime_error("Bad FLAC channel count (" + number(info.channels) + ")");
    }
    if (info.sample_rate < 8000 || info.sample_rate > 96000)
    {
        throw std::runtime_error("Bad FLAC sample rate (" + number(info.sample_rate) + ")");
    }
    if (info.bits_per_sample != 16)
    {
        throw std::runtime_error("Bad FLAC bits per sample (" + number(info.bits_per_sample) + ")");
    }
    m_channels = static_cast<int>(info.channels);
    m_sampleRate = static_cast<int>(info.sample_rate);
    m_bitsPerSample = static_cast<int>(info.bits_per_sample);
    m_totalSamples = info.total_samples;
    // Zero means the stream does not state its maximum; 65535 is the largest value the 16-bit
    // field can hold, so the buffers then fit any block it could have named.
    const std::size_t maxBlock = info.max_blocksize == 0 ? 65535 : info.max_blocksize;
    {
        stackLock lock(m_pcmLock);
        m_capacity = maxBlock * info.channels * 2;
        // Both buffers get the same size because deliver swaps them; m_capacity counts bytes and
        // the vectors count samples.
        m_pcm.assign(m_capacity / 2, 0);
        m_handedOver.assign(m_capacity / 2, 0);
        m_pending = 0;
    }
    m_streamInfoSeen = true;
}

void flacDecoderThread::metadataCallback(const FLAC__StreamMetadata* block)
{
    if (block == nullptr)
    {
        return;
    }
    try
    {
        // Locked inside the try block so that it is released before a handler runs: setError takes
        // this same lock.
        stackLock lock(m_infoLock);
        switch (block->type)
        {
        case FLAC__METADATA_TYPE_STREAMINFO:
            storeStreamInfo(block->data.stream_info);
            break;
        case FLAC__METADATA_TYPE_VORBIS_COMMENT:
            for (FLAC__uint32 i = 0; i < block->data.vorbis_comment.num_comments; ++i)
            {
                readFLACComments(m_collector, block->data.vorbis_comment.comments[i], m_tags);
            }
            break;
        case FLAC__METADATA_TYPE_PICTURE:
            readFLACPicture(block->data.picture, m_tags);
            break;
        default:
            break;
        }
        // Metadata blocks come one per call, so what the collector gathered is stored only at the
        // last one. Waiters are woken here and not at STREAMINFO, since getStreamInfo needs both
        // flags.
        if (block->is_last)
        {
            m_collector.storeInto(m_tags);
            m_tagsComplete = true;
            m_infoChanged.broadcast();
        }
    }
    catch (const std::exception& e)
    {
        // A metadata callback cannot tell libFLAC to stop. The recorded error does it later, when
        // waitForFreeBlock sees it at the first frame and writeCallback aborts.
        setError(e.what(), true);
    }
    catch (...)
    {
        setError("metadataCallback Unknown exception", true);
    }
}

void flacDecoderThread::errorCallback(FLAC__StreamDecoderErrorStatus status)
{
    // libFLAC goes on after an error and may report more; the first says
    // why, and the reader must not see a later one depending on when it
    // looked.
    if (!hasError())
    {
        // This also ends the decoding, as the next frame finds the error set and is refused.
        setError(FLAC__StreamDecoderErrorStatusString[status], true);
    }
}

FLAC__StreamDecoderWriteStatus flacDecoderThread::writeTrampoline(const FLAC__StreamDecoder*,
                                                                  const FLAC__Frame* frame,
                                                                  const FLAC__int32* const buffer[],
                                                                  void* self) noexcept
{
    try
    {
        // self is the object run passed to the init call. An exception must not pass through
        // libFLAC's C code, so this and the other trampolines catch everything.
        return static_cast<flacDecoderThread*>(self)->writeCallback(frame, buffer);
    }
    catch (...)
    {
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
}

void flacDecoderThread::metadataTrampoline(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block,
                                           void* self) noexcept
{
    try
    {
        static_cast<flacDecoderThread*>(self)->metadataCallback(block);
    }
    catch (...)
    {
        // Only recording the error can fail here; the first frame then
        // finds the stream information missing and stops.
    }
}

void flacDecoderThread::errorTrampoline(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status,
                                        void* self) noexcept
{
    try
    {
        static_cast<flacDecoderThread*>(self)->errorCallback(status);
    }
    catch (...)
    {
        // Recording the error failed; the stream goes on and the next frame
        // decides.
    }
}
