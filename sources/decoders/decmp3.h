#pragma once

#include "sources/decoders/abstractDecoder.h"
#include "sources/decoders/mp3decKit.h"

#include <cstdint>
#include <string>
#include <vector>

class circularBuffer;

// Decoder of MPEG audio Layer III files and of the DJ and relay live
// streams. A file's leading ID3v2 or trailing ID3v1 tag never reaches the
// kit. The FILE stays the caller's.
// Threading: one thread at a time (see abstractDecoder).
class decmp3 : public abstractDecoder
{
public:
    // Throws std::runtime_error "Error opening mp3 decoder instance".
    decmp3();

    // Also throws when the first bytes of the audio hold no frame the kit
    // decodes (random bytes, a file of another format).
    fileInfo getFileInfo(FILE* file, const uniString::utf8& path, metadata& tags,
                         pcmCallback_t callback) override;
    bool diskDecode() override;
    void djDecode() override;
    bool djFinalize() override;
    void relayDecode() override;
    bool relayFinalize() override;
    void captureDecode() override;
    bool captureFinalize() override;
    void calculateFileLength(const uniString::utf8& path, FILE* file, metadata& tags, int64_t& streamSize,
                             double& lengthSeconds) override;

    // One live step: takes what the live buffer holds (at most what the kit
    // accepts and 128 KB), sleeping 10 ms when it is empty, and hands any PCM
    // to the callback.
    void feedDecode(circularBuffer& live, pcmCallback_t callback);
    // One drain step after a live source ended; true when it delivered a
    // block.
    bool feedFinalize(pcmCallback_t callback);

    // Copies up to wanted audio bytes of the file, refilling the file buffer
    // as needed; answers the count.
    std::size_t readFile(unsigned char* destination, std::size_t wanted);

private:
    // Whether a kit of its own decodes any audio from the bytes read so far
    // (the first fileBufferBytes of the audio); the decoding kit stays as it
    // was.
    bool bufferHoldsAudio() const;
    // Hands the first n bytes of the feed buffer to the kit; throws when it
    // fails or takes fewer. free is what the kit said it would take.
    void fillKit(std::size_t n, std::size_t free, bool live);
    // Hands the decoded bytes to the callback with the kit's format; throws
    // the given text when the kit knows no format.
    void handOn(pcmCallback_t callback, std::size_t bytes, const char* missingFormatText);

    static constexpr std::size_t fileBufferBytes = 2048000;
    static constexpr std::size_t feedBytes = 131072;
    // A live stream is taken from its ring in pieces of this size, and only
    // when the kit gives no audio without more: a few seconds at the
    // lowest bitrates, a few frames at the highest.
    static constexpr std::size_t liveFeedBytes = 4096;

    std::string m_logTag;
    mp3decKit m_kit;
    std::vector<unsigned char> m_fileBuffer;
    std::size_t m_readPosition = 0;
    std::size_t m_fill = 0;
    FILE* m_file = nullptr;
    uint64_t m_audioRemaining = 0;
    bool m_inputExhausted = true;
    std::vector<unsigned char> m_feed;
    std::vector<int16_t> m_pcm;
    pcmCallback_t m_callback = nullptr;
};
