#pragma once

#include "runtime/files/fileUtil.h"
#include "runtime/text/uniString.h"
#include "metadata/model/metadata.h"
#include "sources/decoders/abstractDecoder.h"

#include <atomic>
#include <memory>

// The decoder thread's body: the one producer of the programme. Each cycle
// runs the step of every source kind, in the order file, DJ, capture, relay;
// a step works only while its source is current, decodes one block at a time
// through that source's DSP chain into decodedData and waits until the
// encoders have drained it. The file step plays the playlist's files one
// after another, skipping bad ones, and keeps a track open while a live
// source plays, to resume it afterwards. The live steps share one shape
// (runLiveStep); a cycle in which no step found its source pauses briefly.
// Threading: runs on the decoder thread (Tthread<decode>); the steps are
// called from that thread only. It reaches the playlist, the
// source-and-endpoint manager, the stall manager, the DSP chains and
// decodedData through their process-wide pointers.
class decode
{
public:
    // The factory builds the decoders by type name; tests hand in their own.
    explicit decode(std::unique_ptr<decoderFactory> factory = std::make_unique<decoderFactory>());
    decode(const decode&) = delete;
    decode& operator=(const decode&) = delete;
    virtual ~decode();

    // The thread body; returns 0.
    int operator()();
    // True once a failure (too many bad files in a row, say) ended the body
    // and asked the process to stop.
    bool endedOnFailure() const noexcept { return m_endedOnFailure.load(); }

    // The file step: while the playlist is the current source, plays the open
    // track (or the next file) until it ends or another source takes over.
    // Answers whether the playlist was current.
    bool diskDecode();
    // The live DJ's step; answers whether the DJ was current and decoded.
    bool djDecode();
    // The sound card's live step; answers whether capture was current.
    bool captureDecode();
    // The relayed stream's live step; answers whether the relay was current.
    bool relayDecode();

    // The open track, for inspection: empty when none.
    const uniString::utf8& currentFileName() const { return m_currentFileName; }
    bool hasFileDecoder() const { return m_fileDecoder != nullptr; }

private:
    // Opens the playlist's next playable file. While the playlist has none
    // it waits, and returns without a file once another source is current.
    void nextFile();
    // Logs the error and stops the process.
    void stopOnFailure(const uniString::utf8& text);
    // Reads the file's headers and tags and sets the file chain's gain;
    // false, after the error line, when the file cannot be played. A FILE
    // that the decoder took over leaves `file`.
    bool openTrack(abstractDecoder& decoder, fileUtil::cFile& file, const uniString::utf8& path,
                   metadata& tags, fileInfo& info);
    // Makes the opened file the current track; answers whether the change
    // of track crossfades.
    bool adoptTrack(std::unique_ptr<abstractDecoder> decoder, fileUtil::cFile file,
                    const uniString::utf8& path, const fileInfo& info);
    // Deletes the file decoder, then closes the file (already gone when the
    // decoder owned it).
    void endTrack() noexcept;
    // Hands the blocks gathered from the track to the encoders and waits
    // until they took them.
    void handOverTrackAudio();

    double m_previousTrackLength = 0.0;
    std::unique_ptr<decoderFactory> m_factory;
    // Declared before the decoders, so that a decoder always goes before the
    // file it reads. Empty while the decoder owns the file.
    fileUtil::cFile m_currentFile;
    std::unique_ptr<abstractDecoder> m_fileDecoder;
    std::unique_ptr<abstractDecoder> m_djDecoder;
    std::unique_ptr<abstractDecoder> m_captureDecoder;
    std::unique_ptr<abstractDecoder> m_relayDecoder;
    uniString::utf8 m_currentFileName;
    std::atomic<bool> m_endedOnFailure{false};
};
