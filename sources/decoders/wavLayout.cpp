/*
 * Finds the PCM in a WAVE file by checking the 12-byte RIFF header and then stepping from chunk to
 * chunk until the format and the data position are both known. The format is judged after the
 * walk, so the two chunks may come in either order. The file length is measured last, because that
 * moves the file position, and it limits the data size the header states.
 */
#include "sources/decoders/wavLayout.h"

#include "sources/decoders/decodedFormat.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <sys/types.h>

namespace
{

bool readExactly(std::FILE* file, unsigned char* destination, std::size_t count)
{
    return std::fread(destination, 1, count, file) == count;
}

uint16_t le16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t le32(const unsigned char* p)
{
    // Each byte is widened to uint32_t first: as a plain int, a top byte of 0x80 or more shifted
    // by 24 would run into the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void seekTo(std::FILE* file, uint64_t offset)
{
    // An offset beyond what off_t holds cannot be in the file; the next read
    // then reports the missing chunk.
    if (offset > static_cast<uint64_t>(INT64_MAX) || fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0)
    {
        throw std::runtime_error("BAD WAV File. Missing fmt or data chunk");
    }
}

// A failed seek or tell yields 0, which later leaves no data bytes to play rather than raising an
// error.
uint64_t fileLength(std::FILE* file)
{
    if (fseeko(file, 0, SEEK_END) != 0)
    {
        return 0;
    }
    const off_t end = ftello(file);
    return end < 0 ? 0 : static_cast<uint64_t>(end);
}

// Reads offsets 0 to 15, so the caller must supply at least 16 bytes. The bytes 44 AC 00 00 at
// offset 4 give 44100.
wavFormatRecord parseFormat(const unsigned char* body)
{
    wavFormatRecord format;
    format.formatTag = le16(body);
    format.channels = le16(body + 2);
    format.sampleRate = le32(body + 4);
    format.byteRate = le32(body + 8);
    format.blockAlign = le16(body + 12);
    format.bitsPerSample = le16(body + 14);
    return format;
}

} // namespace

wavLayout readWavLayout(std::FILE* file)
{
    seekTo(file, 0);
    unsigned char word[4];
    if (!readExactly(file, word, 4))
    {
        throw std::runtime_error("Bad WAV file. No RIFF chunk");
    }
    if (std::memcmp(word, "RIFF", 4) != 0)
    {
        throw std::runtime_error("BAD WAV file. No RIFF chunk");
    }
    // The RIFF size is read to move past it, but its value is not used; the real file length
    // counts later.
    if (!readExactly(file, word, 4))
    {
        throw std::runtime_error("BAD WAV file. RIFF chunk has no size");
    }
    if (!readExactly(file, word, 4) || std::memcmp(word, "WAVE", 4) != 0)
    {
        throw std::runtime_error("BAD WAV File. RIFF CHUNK does not have WAVE designator");
    }

    wavLayout layout;
    bool formatSeen = false;
    bool dataSeen = false;
    uint64_t position = 12;
    // Each pass moves at least 8 bytes forward, so a file lacking one of the chunks ends in a
    // failed read and an exception. A chunk repeated before both kinds were seen replaces the
    // earlier one.
    while (!formatSeen || !dataSeen)
    {
        unsigned char identifier[4];
        if (!readExactly(file, identifier, 4))
        {
            throw std::runtime_error("BAD WAV File. Missing fmt or data chunk");
        }
        if (!readExactly(file, word, 4))
        {
            throw std::runtime_error("BAD WAV File. Chunk " +
                                     std::string(reinterpret_cast<char*>(identifier), 4) +
                                     " is missing size");
        }
        const uint32_t bodySize = le32(word);
        const uint64_t bodyStart = position + 8;
        if (std::memcmp(identifier, "fmt ", 4) == 0)
        {
            unsigned char body[16];
            if (bodySize < sizeof body || !readExactly(file, body, sizeof body))
            {
                throw std::runtime_error("BAD WAV File. fmt chunk is too short");
            }
            layout.format = parseFormat(body);
            formatSeen = true;
        }
        else if (std::memcmp(identifier, "data", 4) == 0)
        {
            layout.dataOffset = bodyStart;
            layout.statedDataSize = bodySize;
            dataSeen = true;
        }
        // Chunks start at even offsets, so an odd body is followed by one pad byte: a body of 5
        // bytes at 20 puts the next chunk at 26. The sum is 64-bit and does not wrap for a size of
        // 0xFFFFFFFF.
        position = bodyStart + bodySize + (bodySize & 1u);
        seekTo(file, position);
    }

    if (layout.format.formatTag != 1)
    {
        throw std::runtime_error("BAD WAV File. Only raw PCM data is supported.");
    }
    if (layout.format.bitsPerSample != 16)
    {
        throw std::runtime_error("BAD WAV File. Only 16 bit samples are supported.");
    }
    // The rate is capped before the cast so that a huge value does not turn negative. The channel
    // count must be non-zero after this check, as it feeds the divisor below.
    decodedFormat::check("BAD WAV File.",
                         static_cast<int>(std::min<uint32_t>(layout.format.sampleRate, INT32_MAX)),
                         layout.format.channels);

    const uint64_t length = fileLength(file);
    const uint64_t bytesLeft = length > layout.dataOffset ? length - layout.dataOffset : 0;
    const uint64_t frameBytes = 2u * layout.format.channels;
    // A stated size of 0xFFFFFFFF with 1003 bytes left in a stereo file is clamped to 1003 and
    // then cut to 1000, a multiple of the 4-byte frame.
    const uint64_t clamped = std::min<uint64_t>(layout.statedDataSize, bytesLeft);
    layout.dataSize = clamped - clamped % frameBytes;
    return layout;
}
