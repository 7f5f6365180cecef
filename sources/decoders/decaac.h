#pragma once

#include "sources/decoders/aacDecKit.h"
#include "sources/decoders/abstractDecoder.h"

#include <array>
#include <cstdint>
#include <vector>

class circularBuffer;

// Decoder of AAC and HE-AAC live streams in ADTS framing (DJ and relay
// only): one whole frame at a time is taken from the live buffer, and the
// decoder is set up from the first valid header. Frames that cannot be
// decoded are dropped; junk between frames is skipped.
// Threading: one thread at a time (see abstractDecoder).
class decaac : public abstractDecoder
{
public:
    decaac();

    // A file cannot be played: answers {0, 0} and leaves everything alone.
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

    // One step: decodes at most one frame of the live buffer into the
    // callback; sleeps 10 ms when the buffer is empty or holds only part of
    // a frame.
    void decodeFrame(circularBuffer& live, pcmCallback_t callback);

private:
    static void waitForRestOfFrame();

    static constexpr std::size_t scratchBytes = 8192;
    static constexpr std::size_t pcmBytes = 131072;

    aacDecKit m_kit;
    std::vector<int16_t> m_pcm;
    std::array<unsigned char, scratchBytes> m_scratch{};
};
