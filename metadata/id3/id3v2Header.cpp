/*
 * Reads the header of an ID3v2 tag and the headers and bodies of its frames from a stream.
 * readHeader comes first, then readFrameHeader and readFrameData in turn for the frames, each
 * going on where the stream stands. The major version decides how sizes are read: plain big-endian
 * up to 3, seven bits a byte above that. Short reads are not reported as such; the checks on the
 * zeros left behind have to catch them.
 */
#include "metadata/id3/id3v2Header.h"

#include "runtime/text/stringUtil.h"

#include <limits>
#include <stdexcept>

#include <sys/types.h>

namespace
{

// Limits how much memory a size taken from the file can make readFrameData allocate.
constexpr std::uint32_t largestFrameBody = 10240000;
constexpr std::uint32_t largestV4ExtendedHeader = 100;

// Short reads leave the zeros the records were built with.
void readBytes(std::FILE* stream, void* target, std::size_t count)
{
    static_cast<void>(std::fread(target, 1, count, stream));
}

bool isFrameIdChar(std::uint8_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::runtime_error badExtendedHeader(std::uint32_t size)
{
    return std::runtime_error("Bad extended header size of " + tos(size));
}

} // namespace

std::uint32_t readUInt32BE(const std::uint8_t* bytes)
{
    // The casts come before the shifts because a byte would otherwise be promoted to a signed int,
    // which a shift by 24 can overflow.
    return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) |
           (std::uint32_t(bytes[2]) << 8) | std::uint32_t(bytes[3]);
}

std::uint32_t readSynchsafe32(const std::uint8_t* bytes)
{
    // Seven bits from each byte: 00 00 02 01 gives 2 * 128 + 1 = 257. The bytes must be below
    // 0x80, or their top bits would run into the neighbouring byte's.
    return (std::uint32_t(bytes[0]) << 21) | (std::uint32_t(bytes[1]) << 14) |
           (std::uint32_t(bytes[2]) << 7) | std::uint32_t(bytes[3]);
}

void writeUInt32BE(std::uint32_t value, std::uint8_t* bytes)
{
    for (int i = 3; i >= 0; --i, value >>= 8)
        bytes[i] = static_cast<std::uint8_t>(value & 0xFF);
}

void writeSynchsafe32(std::uint32_t value, std::uint8_t* bytes)
{
    // Fills from the last byte forward, the reverse of readSynchsafe32; bits above the lowest 28
    // are dropped.
    for (int i = 3; i >= 0; --i, value >>= 7)
        bytes[i] = static_cast<std::uint8_t>(value & 0x7F);
}

namespace ID3V2
{

bool header::isValid() const
{
    // A header left at zeros by an empty stream fails on the identifier. Any of the low five flag
    // bits makes the header invalid, and size bytes must be below 0x80 for readSynchsafe32.
    return identifier[0] == 'I' && identifier[1] == 'D' && identifier[2] == '3' && versionBytes[0] != 0xFF &&
           versionBytes[1] != 0xFF && (flags & 0x1F) == 0 && size[0] < 0x80 && size[1] < 0x80 &&
           size[2] < 0x80 && size[3] < 0x80;
}

std::uint32_t header::extendedHeaderSize() const
{
    return majorVersion() <= 3 ? readUInt32BE(extendedSize) : readSynchsafe32(extendedSize);
}

std::uint32_t header::framesSize() const
{
    if (!hasExtendedHeader())
        return tagSize();
    // Up to version 3 the stored size leaves out its own four bytes, so they are added: a tag of
    // 1000 bytes with an extended size of 6 has 990 left for frames. Above that the size already
    // includes them, leaving 994. The sum is 64 bits wide so that adding 4 cannot wrap.
    const std::uint64_t extended = std::uint64_t(extendedHeaderSize()) + (majorVersion() <= 3 ? 4 : 0);
    return extended > tagSize() ? 0 : tagSize() - static_cast<std::uint32_t>(extended);
}

std::uint64_t claimedTagBytes(std::FILE* stream, std::uint64_t at)
{
    std::uint8_t bytes[10] = {};
    // An offset beyond off_t would change its value in the cast, so it is refused before the seek.
    // The call moves the stream and does not put it back.
    if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
        fseeko(stream, static_cast<off_t>(at), SEEK_SET) != 0 || std::fread(bytes, 1, sizeof bytes, stream) != sizeof bytes)
        return 0;
    const bool sizeIsSynchsafe = bytes[6] < 0x80 && bytes[7] < 0x80 && bytes[8] < 0x80 && bytes[9] < 0x80;
    if (bytes[0] != 'I' || bytes[1] != 'D' || bytes[2] != '3' || bytes[3] == 0xFF || bytes[4] == 0xFF ||
        !sizeIsSynchsafe)
        return 0;
    // A footer counts from version 4 on and adds ten bytes, like the header: a size of 257 gives
    // 257 + 10 + 10 = 277.
    const bool footer = bytes[3] >= 4 && (bytes[5] & 0x10) != 0;
    return std::uint64_t(readSynchsafe32(bytes + 6)) + 10 + (footer ? 10 : 0);
}

void readHeader(header& tagHeader, std::FILE* stream)
{
    readBytes(stream, tagHeader.identifier, 3);
    readBytes(stream, tagHeader.versionBytes, 2);
    readBytes(stream, &tagHeader.flags, 1);
    readBytes(stream, tagHeader.size, 4);
    // An invalid header returns without an exception, so the caller has to ask isValid() itself.
    if (!tagHeader.isValid() || !tagHeader.hasExtendedHeader())
        return;
    readBytes(stream, tagHeader.extendedSize, 4);
    const std::uint32_t size = tagHeader.extendedHeaderSize();
    if (tagHeader.majorVersion() > 3)
    {
        if (size > largestV4ExtendedHeader)
            throw std::runtime_error("Suspicious extended header size of " + tos(size));
        // The size counts the whole extended header, its own four bytes
        // and at least the flag count and one flag byte.
        if (size < 6 || size > tagHeader.tagSize())
            throw badExtendedHeader(size);
        // Starts at 4 because the size field has been read already; a size of 6 skips two bytes
        // and leaves the stream at the first frame.
        for (std::uint32_t skipped = 4; skipped < size; ++skipped)
            static_cast<void>(std::fgetc(stream));
        return;
    }
    // Without its own size field: flags and padding size, and the CRC.
    if ((size != 6 && size != 10) || std::uint64_t(size) + 4 > tagHeader.tagSize())
        throw badExtendedHeader(size);
    readBytes(stream, tagHeader.extendedFlags, 2);
    readBytes(stream, tagHeader.extendedPadding, 4);
    if (tagHeader.extendedHeaderHasCrc())
        readBytes(stream, tagHeader.extendedCrc, 4);
}

std::string frameHeader::id() const
{
    // Relies on the zero that readFrameHeader puts in idBytes[4] to end the string.
    return std::string(reinterpret_cast<const char*>(idBytes));
}

std::uint32_t frameHeader::size() const
{
    return version <= 3 ? readUInt32BE(sizeBytes) : readSynchsafe32(sizeBytes);
}

bool frameHeader::compressed() const
{
    // Version 4 moved the flag bits, so the mask depends on the version, which must be set before
    // the frame header is read.
    return (flags[1] & (version <= 3 ? 0x80 : 0x08)) != 0;
}

bool frameHeader::encrypted() const
{
    return (flags[1] & (version <= 3 ? 0x40 : 0x04)) != 0;
}

bool frameHeader::hasDataLength() const
{
    return version > 3 && (flags[1] & 0x01) != 0;
}

void readFrameHeader(frameHeader& frame, std::FILE* stream)
{
    readBytes(stream, frame.idBytes, 4);
    frame.idBytes[4] = 0;
    // A zero first byte marks padding rather than a frame; it is let through and id() is then
    // empty.
    if (frame.idBytes[0] != 0)
        for (int i = 0; i < 4; ++i)
            if (!isFrameIdChar(frame.idBytes[i]))
                throw std::runtime_error("Bad frame ID");
    readBytes(stream, frame.sizeBytes, 4);
    readBytes(stream, frame.flags, 2);
    // The extra fields differ in order: up to version 3 the decompressed size precedes the
    // encryption method, above that the method comes first. They count towards the frame's size,
    // so extraBytes records how much of it is used up. It is added to, not set, so the record must
    // be fresh.
    if (frame.version <= 3)
    {
        if (frame.compressed())
        {
            readBytes(stream, frame.decompressedSize, 4);
            frame.extraBytes += 4;
        }
        if (frame.encrypted())
        {
            readBytes(stream, &frame.encryptionMethod, 1);
            frame.extraBytes += 1;
        }
    }
    else
    {
        if (frame.encrypted())
        {
            readBytes(stream, &frame.encryptionMethod, 1);
            frame.extraBytes += 1;
        }
        if (frame.hasDataLength() || frame.compressed())
        {
            readBytes(stream, frame.dataLength, 4);
            frame.extraBytes += 4;
        }
    }
    // Keeps size() - extraBytes from wrapping: a size of 3 with a four-byte extra field is
    // refused.
    if (frame.size() < frame.extraBytes)
        throw std::runtime_error("Bad frame size of " + tos(frame.size()));
}

void readFrameData(frameData& body, std::FILE* stream, std::uint32_t n)
{
    // Leaves body as it was, so a reused one keeps its old bytes.
    if (n == 0)
        return;
    if (n > largestFrameBody)
        throw std::runtime_error("Bad frame size of " + tos(n));
    // The zeros stay where the stream ends early, so body has n bytes either way.
    body.assign(n, 0);
    readBytes(stream, body.data(), n);
}

} // namespace ID3V2
