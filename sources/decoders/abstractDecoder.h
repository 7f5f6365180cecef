#pragma once

#include "runtime/text/uniString.h"

#include <cstdint>
#include <cstdio>
#include <memory>

class metadata;

// Receives one decoded block: signed 16-bit host-order PCM, channels
// interleaved. The pointer is valid only during the call; every block carries
// its own format, so a change of rate or channels needs no other signal.
using pcmCallback_t = void (*)(int sampleRate, int channels, const int16_t* samples, int byteLength);

// What getFileInfo learns about a file. streamSize is in the decoder's own
// unit: audio bytes for MP3 and WAV, samples per channel for FLAC and Ogg
// Vorbis, 0 for AAC. lengthSeconds is 0 when the decoder cannot work it out.
struct fileInfo
{
    int64_t streamSize = 0;
    double lengthSeconds = 0.0;
};

// The interface of every decoder. One object serves one file or one live
// connection and is never reused. Files: getFileInfo once, ownsFile, then
// diskDecode until it answers false; delete the decoder, and close the FILE
// unless ownsFile said the decoder keeps it (also when getFileInfo threw).
// Live sources: the decode step of the source kind while it stays current,
// then its finaliser while that answers true.
// Threading: one thread at a time uses a decoder object; decoders share no
// mutable state, so several may run in different threads at once.
class abstractDecoder
{
public:
    abstractDecoder() = default;
    abstractDecoder(const abstractDecoder&) = delete;
    abstractDecoder& operator=(const abstractDecoder&) = delete;
    virtual ~abstractDecoder() = default;

    // Remembers the callback, reads headers and tags, and leaves the decoder
    // at the start of the audio. Throws std::runtime_error on a bad file.
    virtual fileInfo getFileInfo(FILE* file, const uniString::utf8& path, metadata& tags,
                                 pcmCallback_t callback) = 0;
    // Decodes the next block into the file callback; false at the end. A call
    // may answer true without delivering a block.
    virtual bool diskDecode() = 0;
    virtual void djDecode() = 0;
    virtual bool djFinalize() = 0;
    virtual void relayDecode() = 0;
    virtual bool relayFinalize() = 0;
    virtual void captureDecode() = 0;
    virtual bool captureFinalize() = 0;
    // True when the decoder closes the FILE itself; the caller must not.
    virtual bool ownsFile() { return false; }
    // Opens the file for decoding, reads its tags and sets the stream size and
    // the playing time; also used alone to learn a file's tags and length.
    virtual void calculateFileLength(const uniString::utf8& path, FILE* file, metadata& tags,
                                     int64_t& streamSize, double& lengthSeconds) = 0;
};

// Picks a decoder by type name: a file's extension, a live stream's content
// type word, or "wav" for the sound card.
// Threading: stateless; any thread may keep and use its own. make is virtual
// so that a caller's tests can hand in decoders of their own.
class decoderFactory
{
public:
    virtual ~decoderFactory() = default;

    // "mp3"/"mpeg", "wav", "flac", "ogg", "aac"/"aacp" in any letter case; null
    // for any other name. Never throws: a decoder that cannot be built is
    // logged and answered with null.
    virtual std::unique_ptr<abstractDecoder> make(const uniString::utf8& type) const;
};

// The text after the last "." of the path, empty when there is none.
uniString::utf8 fileExtension(const uniString::utf8& path);
