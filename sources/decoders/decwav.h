#pragma once

#include "sources/decoders/abstractDecoder.h"
#include "sources/decoders/wavLayout.h"

#include <array>
#include <cstdint>

class circularBuffer;

// Decoder of 16-bit PCM RIFF WAVE files, and of the sound card's raw PCM
// taken from the capture live buffer. The FILE stays the caller's.
// Threading: one thread at a time (see abstractDecoder).
class decwav : public abstractDecoder
{
public:
    decwav() = default;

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

private:
    static constexpr std::size_t blockBytes = 4096;

    // Takes up to one block of captured PCM into the buffer, sleeping 10 ms
    // when there is none; answers the bytes taken.
    std::size_t takeCaptured(circularBuffer& live);
    void toHostOrder(std::size_t bytes);

    std::array<int16_t, blockBytes / 2> m_buffer{};
    FILE* m_file = nullptr;
    uint64_t m_dataRemaining = 0;
    wavLayout m_layout;
    pcmCallback_t m_callback = nullptr;
};
