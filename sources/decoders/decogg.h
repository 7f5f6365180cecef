#pragma once

#include "sources/decoders/abstractDecoder.h"
#include "sources/decoders/oggVorbisFile.h"

#include <array>
#include <cstdint>

// Decoder of Ogg Vorbis files through vorbisfile on the caller's FILE, which
// stays the caller's. Each block carries the format of the logical stream it
// came from, so chained files pass their format changes on.
// Threading: one thread at a time (see abstractDecoder).
class decogg : public abstractDecoder
{
public:
    decogg() = default;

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

    long readBlock();

    oggVorbisFile m_vorbis;
    std::array<int16_t, blockBytes / 2> m_pcm{};
    std::size_t m_pending = 0;
    int m_currentStream = -10;
    pcmCallback_t m_callback = nullptr;
};
