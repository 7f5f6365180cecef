#pragma once
// The ID3v2 tag header and frame headers as stored at the start of an MP3
// file, with the byte-order coders the reader and the writer share.
// Threading: plain records; the readers work on the caller's stream.

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

std::uint32_t readUInt32BE(const std::uint8_t* bytes);
// Bytes are not masked: a byte from 0x80 up spills into its neighbour.
std::uint32_t readSynchsafe32(const std::uint8_t* bytes);
void writeUInt32BE(std::uint32_t value, std::uint8_t* bytes);
// The low 28 bits as four 7-bit groups.
void writeSynchsafe32(std::uint32_t value, std::uint8_t* bytes);

namespace ID3V2
{

// The 10-byte tag header and the extended header fields read after it.
struct header
{
    std::uint8_t identifier[3] = {};
    std::uint8_t versionBytes[2] = {};
    std::uint8_t flags = 0;
    std::uint8_t size[4] = {};
    std::uint8_t extendedSize[4] = {};
    std::uint8_t extendedFlags[2] = {};
    std::uint8_t extendedPadding[4] = {};
    std::uint8_t extendedCrc[4] = {};

    bool isValid() const;
    std::pair<int, int> version() const { return {versionBytes[0], versionBytes[1]}; }
    int majorVersion() const { return versionBytes[0]; }
    bool unsynchronised() const { return (flags & 0x80) != 0; }
    bool hasExtendedHeader() const { return (flags & 0x40) != 0; }
    std::uint32_t tagSize() const { return readSynchsafe32(size); }
    std::uint32_t extendedHeaderSize() const;
    bool extendedHeaderHasCrc() const { return (extendedFlags[0] & 0x80) != 0; }
    // The tag less its extended header: the frames and the padding.
    std::uint32_t framesSize() const;
};

// One frame header of a tag of the given major version (3 or 4).
struct frameHeader
{
    explicit frameHeader(int majorVersion) : version(majorVersion) {}

    int version;
    std::uint8_t idBytes[5] = {};
    std::uint8_t sizeBytes[4] = {};
    std::uint8_t flags[2] = {}; // status, format
    std::uint8_t decompressedSize[4] = {};
    std::uint8_t encryptionMethod = 0;
    std::uint8_t dataLength[4] = {};
    std::uint32_t extraBytes = 0; // header fields read after the flags

    // Empty once the padding has begun.
    std::string id() const;
    std::uint32_t size() const;
    bool compressed() const;
    bool encrypted() const;
    bool hasDataLength() const;
    // The body bytes after the extra header fields.
    std::uint32_t dataSize() const { return size() - extraBytes; }
};

using frameData = std::vector<std::uint8_t>;

// The bytes a tag at byte `at` of the stream (its start unless given)
// claims for itself (header, tag and any ID3v2.4 footer), read from the raw
// 10-byte header whatever its flags and version: 0 without an "ID3" header.
// The stream's position is left anywhere.
std::uint64_t claimedTagBytes(std::FILE* stream, std::uint64_t at = 0);
// Reads the tag header and, when valid, its extended header, leaving the
// stream at the first frame. Throws std::runtime_error for an extended
// header whose size does not fit its version or the tag.
void readHeader(header& tagHeader, std::FILE* stream);
// Throws std::runtime_error "Bad frame ID" for an id that is not four
// characters A-Z or 0-9 (a zero first byte starts the padding), and "Bad
// frame size of N" for a size too small for the frame's extra fields.
void readFrameHeader(frameHeader& frame, std::FILE* stream);
// Reads n body bytes; a short read leaves zeros. Throws std::runtime_error
// "Bad frame size of N" above 10240000 bytes.
void readFrameData(frameData& body, std::FILE* stream, std::uint32_t n);

} // namespace ID3V2
