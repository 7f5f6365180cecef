#pragma once

#include "runtime/threads/Tthread.h"
#include "sources/decoders/abstractDecoder.h"
#include "sources/decoders/flacDecoderThread.h"

#include <memory>

// Decoder of native FLAC files (16-bit, one or two channels, 8 to 96 kHz).
// libFLAC runs in a private thread per decoder and hands over one frame at
// a time. The decoder takes the FILE over and closes it.
// Threading: one caller thread at a time; the private thread is internal.
class decflac : public abstractDecoder
{
public:
    decflac();
    ~decflac() override;

    fileInfo getFileInfo(FILE* file, const uniString::utf8& path, metadata& tags,
                         pcmCallback_t callback) override;
    bool diskDecode() override;
    void djDecode() override;
    bool djFinalize() override;
    void relayDecode() override;
    bool relayFinalize() override;
    void captureDecode() override;
    bool captureFinalize() override;
    bool ownsFile() override { return true; }
    void calculateFileLength(const uniString::utf8& path, FILE* file, metadata& tags, int64_t& streamSize,
                             double& lengthSeconds) override;

private:
    std::unique_ptr<Tthread<flacDecoderThread>> m_thread;
    bool m_started = false;
    FILE* m_file = nullptr;
};
