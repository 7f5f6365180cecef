// Feeds arbitrary bytes to the MPEG audio decoder in pieces, the way live
// streams arrive, and as a file; also reads the first frame header.
#include "metadata/model/metadata.h"
#include "sources/decoders/decmp3.h"
#include "sources/decoders/mp3decKit.h"
#include "sources/decoders/mpegFrameHeader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace
{

// Used directly on streamed blocks and as the callback of the file decoder, so both paths obey the
// same limits.
void checkBlock(int sampleRate, int channels, const int16_t*, int byteLength)
{
    if (sampleRate < 8000 || sampleRate > 48000 || channels < 1 || channels > 2 || byteLength <= 0)
        std::abort();
}

// Decodes until the kit fails or delivers nothing, which is how a call ends when the input runs
// dry. Sizes are in bytes, hence two per 16-bit sample.
void drain(mp3decKit& kit, std::vector<int16_t>& pcm)
{
    for (;;)
    {
        std::size_t got = 0;
        if (mp3decFailed(kit.decode(pcm.data(), pcm.size() * 2, got)) || got == 0)
            return;
        const mp3decStreamInfo* info = kit.getStreamInfo();
        if (info == nullptr || got > pcm.size() * 2)
            std::abort();
        checkBlock(info->sampleRate, info->channels, pcm.data(), static_cast<int>(got));
    }
}

void feedInPieces(const std::uint8_t* data, std::size_t size)
{
    mp3decKit kit;
    if (mp3decFailed(kit.open()))
        std::abort();
    std::vector<int16_t> pcm(65536);
    // The first byte picks the piece size, so pieces cut frames anywhere.
    const std::size_t piece = size == 0 ? 1 : 1 + data[0] * 7u;
    // Pieces run from 1 to 1786 bytes (1 + 255 * 7). Each is drained before the next, and a fill
    // that takes less than the whole piece aborts.
    for (std::size_t at = 0; at < size; at += piece)
    {
        const std::size_t n = std::min(piece, size - at);
        std::size_t free = 0;
        if (mp3decFailed(kit.getInputFree(free)))
            std::abort();
        std::size_t used = 0;
        if (mp3decFailed(kit.fill(data + at, n, used)) || used != n)
            std::abort();
        drain(kit, pcm);
    }
    kit.setInputEof();
    drain(kit, pcm);
}

void decodeAsFile(const std::uint8_t* data, std::size_t size)
{
    // fmemopen takes a non-const buffer, so the input is copied; the copy must outlive the stream.
    std::vector<std::uint8_t> bytes(data, data + size);
    FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
    if (file == nullptr)
        return;
    try
    {
        decmp3 decoder;
        metadata tags;
        decoder.getFileInfo(file, "fuzz.mp3", tags, &checkBlock);
        std::size_t calls = 0;
        while (decoder.diskDecode())
        {
            // Catches a decoder that reports progress forever: 100 input bytes allow 116 calls.
            if (++calls > size + 16)
                std::abort();
        }
    }
    catch (const std::runtime_error&)
    {
    }
    // The decoder went out of scope with the try block, before its stream is closed here.
    std::fclose(file);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    scanMPEGFrames(data, size);
    feedInPieces(data, size);
    if (size > 0)
        decodeAsFile(data, size);
    return 0;
}
