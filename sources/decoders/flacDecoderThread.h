#pragma once

#include "metadata/model/metadata.h"
#include "metadata/vorbis/vorbisCommentExtras.h"
#include "runtime/sync/conditionVariable.h"
#include "runtime/sync/mutex.h"
#include "runtime/text/uniString.h"
#include "sources/decoders/abstractDecoder.h"
#include "sources/decoders/flacStreamDecoder.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Runs libFLAC over one file in a private thread and hands the decoded
// frames, one block at a time, to the thread that calls deliver.
// Threading: setFile and setCallback before the thread starts; operator()
// runs in the private thread (with libFLAC's callbacks); deliver belongs to
// the consuming thread; every other member may be called from either side
// and takes only its own lock.
class flacDecoderThread
{
public:
    // Throws std::runtime_error "Error creating FLAC decoder" or "Error
    // calling FLAC__stream_deocder_set_netadata_respond_all()".
    flacDecoderThread();

    // path names the file in the tag readers' lines.
    void setFile(const uniString::utf8& path, FILE* file);
    void setCallback(pcmCallback_t callback) { m_callback = callback; }

    // Done means stop (set by the consumer) or finished (set by the thread).
    void setDone(bool done);
    bool isDone();

    std::size_t pendingBytes();
    // Takes the waiting block, which frees its place for the next frame, and
    // hands it to the callback.
    void deliver(int sampleRate, int channels);
    // Waits at most the time-out for a block or for the end.
    void waitForBlock(int milliseconds);
    // Waits at most the time-out for the stream information, an error or
    // the end.
    void waitForStreamInfo(int milliseconds);

    void setError(const std::string& text, bool flag);
    bool hasError();
    std::string errorText();

    // True once STREAMINFO and the last metadata block were seen; copies the
    // values and, when asked, the tags.
    bool getStreamInfo(int& channels, int& sampleRate, int& bitsPerSample, uint64_t& totalSamples,
                       metadata* tags);

    // True when the FILE went to libFLAC, which then closes it.
    bool fileHandedOver() const { return m_initialised; }

    // The thread body.
    int operator()();

private:
    void run();
    void waitForFreeBlock(bool& stop);
    FLAC__StreamDecoderWriteStatus writeCallback(const FLAC__Frame* frame, const FLAC__int32* const buffer[]);
    void metadataCallback(const FLAC__StreamMetadata* block);
    void errorCallback(FLAC__StreamDecoderErrorStatus status);
    void storeStreamInfo(const FLAC__StreamMetadata_StreamInfo& info);

    static FLAC__StreamDecoderWriteStatus writeTrampoline(const FLAC__StreamDecoder*,
                                                          const FLAC__Frame* frame,
                                                          const FLAC__int32* const buffer[],
                                                          void* self) noexcept;
    static void metadataTrampoline(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block,
                                   void* self) noexcept;
    static void errorTrampoline(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status,
                                void* self) noexcept;

    flacStreamDecoder m_decoder;
    bool m_initialised = false;
    FILE* m_file = nullptr;

    Zelk_namespace::mutex m_errorLock;
    bool m_error = false;
    std::string m_errorText;

    Zelk_namespace::mutex m_pcmLock;
    conditionVariable m_pcmChanged;
    // The block being filled, and the one handed to the callback last (the
    // consumer's alone, outside the lock).
    std::vector<int16_t> m_pcm;
    std::vector<int16_t> m_handedOver;
    std::size_t m_capacity = 0;
    std::size_t m_pending = 0;

    Zelk_namespace::mutex m_doneLock;
    bool m_done = true;

    Zelk_namespace::mutex m_infoLock;
    conditionVariable m_infoChanged;
    bool m_streamInfoSeen = false;
    bool m_tagsComplete = false;
    int m_channels = 0;
    int m_sampleRate = 0;
    int m_bitsPerSample = 0;
    uint64_t m_totalSamples = 0;
    metadata m_tags;

    vorbisCommentExtras m_collector;
    pcmCallback_t m_callback = nullptr;
};
