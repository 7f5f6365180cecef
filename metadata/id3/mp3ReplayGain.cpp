/*
 * Puts a gain frame into an MP3 file by one of four routes. addReplayGain reads the ID3v1 values
 * and the ID3v2 header, refuses tags it cannot edit, and has walkFrames measure the padding and
 * find old gain frames. Old gain frames lead to replaceGainFrames, too little padding to
 * addReplayGain_expandToAccomodate, and no tag to addReplayGain_writeNewHeader; otherwise the
 * frame goes into the padding in place. The first three routes build the complete result in a
 * scratch file and copy it back as their last step.
 */
#include "metadata/id3/mp3ReplayGain.h"

#include "metadata/id3/id3Tags.h"
#include "metadata/id3/frameFields.h"
#include "metadata/id3/id3v2Header.h"
#include "runtime/text/stringUtil.h"

#include <cstring>
#include <stdexcept>
#include <vector>

namespace
{

// Must stay lower case: isGainFrame lowers just the description it has read before comparing.
const std::string gainDescription = "replaygain_track_gain";

std::runtime_error failure(const char* step, const std::string& what)
{
    return std::runtime_error(step + what);
}

bool writeAll(std::FILE* stream, const void* bytes, std::size_t count)
{
    // True means that the stream accepted the bytes; buffered data can still fail later, which is
    // why the in-place route also tests the flush.
    return count == 0 || std::fwrite(bytes, 1, count, stream) == count;
}

bool startsWithId3(const ID3V2::header& tagHeader)
{
    return std::memcmp(tagHeader.identifier, "ID3", 3) == 0;
}

// A user text frame that already carries a track gain, in any letter case:
// it is replaced, since readers take the first gain they find.
bool isGainFrame(const ID3V2::frameHeader& frame, const ID3V2::frameData& body)
{
    if (frame.id() != "TXXX" || frame.compressed() || frame.encrypted())
        return false;
    try
    {
        const std::vector<uniString::utf8> fields =
            ID3V2::decodeFrameFields(body, ID3V2::frameFormat("TXXX"));
        return !fields.empty() && toLower(fields[0].toStdString()) == gainDescription;
    }
    catch (const std::exception&)
    {
        // A frame that cannot be decoded counts as some other frame and is kept.
        return false;
    }
}

// Half-open file offsets. tagWithout also uses them as vector indices, which works because its
// copy starts at byte 0 of the file.
struct frameRange
{
    off_t begin;
    off_t end;
};

// The position just after the last frame; throws when the frames run past
// the frame area. remaining becomes the padding's length; gainFrames the
// frames that already hold a track gain.
off_t walkFrames(std::FILE* file, const ID3V2::header& tagHeader, std::uint32_t& remaining,
                 std::vector<frameRange>& gainFrames)
{
    // Needs the stream at the first frame, where readHeader leaves it. With a frame area of 200
    // bytes and one frame of size 90, end moves on by 100 and 100 bytes of padding remain.
    remaining = tagHeader.framesSize();
    off_t end = ftelloWrapper(file);
    if (end == -1)
        throw failure("addReplayGain", " could not get offset mark");
    while (remaining != 0)
    {
        ID3V2::frameHeader frame(tagHeader.majorVersion());
        ID3V2::readFrameHeader(frame, file);
        // end keeps its earlier value here, because the stream already stands past the padding
        // bytes that were read as a header.
        if (frame.id().empty())
            break;
        const std::uint64_t total = std::uint64_t(frame.size()) + 10;
        if (total > remaining)
            throw failure("addReplayGain", " Corrupt ID3V2 tag, frame size exceeds total length of tag");
        ID3V2::frameData body;
        ID3V2::readFrameData(body, file, frame.dataSize());
        remaining -= static_cast<std::uint32_t>(total);
        const off_t frameBegin = end;
        end = ftelloWrapper(file);
        if (end == -1)
            throw failure("addReplayGain", " could not get offset mark");
        if (isGainFrame(frame, body))
            gainFrames.push_back({frameBegin, end});
    }
    return end;
}

// The tag with the given frames taken out and the new frame after the
// others: the bytes they leave become padding while the tag's old extent
// holds it all, so the audio stays where it is; otherwise the tag grows to
// fit without padding.
std::vector<std::uint8_t> tagWithout(std::FILE* file, off_t end, std::uint32_t oldTagSize,
                                     const std::vector<frameRange>& dropped, const ID3V2::frameBuffer& frame,
                                     const std::string& name)
{
    std::vector<std::uint8_t> tag(static_cast<std::size_t>(end));
    if (fseekoWrapper(file, 0, SEEK_SET) != 0 || std::fread(tag.data(), 1, tag.size(), file) != tag.size())
        throw failure("addReplayGain", " error reading ID3V2 tag from " + name);
    // Back to front, so that the offsets of earlier ranges still hold: with 10-50 and 80-120,
    // erasing 10-50 first would shift the other range to 40-80.
    for (auto range = dropped.rbegin(); range != dropped.rend(); ++range)
        tag.erase(tag.begin() + range->begin, tag.begin() + range->end);
    tag.insert(tag.end(), frame.data(), frame.data() + frame.size());
    const std::size_t oldExtent = std::size_t(oldTagSize) + 10;
    // An old tag size of 300 gives an extent of 310. A tag of 300 bytes gets 10 zeros and keeps
    // its size field; one of 320 bytes gets the new size 310.
    if (tag.size() <= oldExtent)
    {
        tag.resize(oldExtent, 0);
    }
    else
    {
        writeSynchsafe32(static_cast<std::uint32_t>(tag.size() - 10), &tag[6]);
    }
    return tag;
}

// Replaces the old gain frames through a scratch file, as every rewrite
// that moves more than the padding does: an interrupted write must not
// leave the file with half a tag.
void replaceGainFrames(tagFile& file, std::FILE* stream, const ID3V2::header& tagHeader, off_t end,
                       const std::vector<frameRange>& dropped, const ID3V2::frameBuffer& frame)
{
    static const char* const step = "addReplayGain_replaceFrames";
    const std::string name = file.name().toStdString();
    const std::vector<std::uint8_t> tag = tagWithout(stream, end, tagHeader.tagSize(), dropped, frame, name);
    tagTempFile temporary("addReplayGain_copyFile", file);
    if (!writeAll(temporary.stream(), tag.data(), tag.size()))
        throw failure(step, " error writing ID3V2 tag to temp file " + temporary.path().toStdString());
    // Skips the old tag in the source, padding included, since the rebuilt tag takes its place.
    if (fseekoWrapper(stream, off_t(tagHeader.tagSize()) + 10, SEEK_SET) != 0)
        throw failure(step, " could not set seek mark");
    copyStreamBytes("addReplayGain_copyFile", stream, file.name(), temporary.stream(), temporary.path(), 0);
    temporary.copyOver("addReplayGain_copyFile", file);
}

} // namespace

off_t ftelloWrapper(std::FILE* stream)
{
    return ::ftello(stream);
}

int fseekoWrapper(std::FILE* stream, off_t position, int origin)
{
    return ::fseeko(stream, position, origin) == 0 ? 0 : -1;
}

void addReplayGain_copyFile(tagFile& source, tagTempFile& destination, long long offset)
{
    copyStreamBytes("addReplayGain_copyFile", source.stream("addReplayGain_copyFile"), source.name(),
                    destination.stream(), destination.path(), offset);
}

void addReplayGain(tagFile& file, const std::string& gainText)
{
    const std::string name = file.name().toStdString();
    std::FILE* stream = file.stream("addReplayGain");

    metadata tags;
    int tagLength = 0;
    int tagOffset = 0;
    // Whatever a failed read left behind must not reach the new tag, the one place where these
    // values are used.
    if (!readID3V1(file.name(), stream, tagLength, tagOffset, tags))
        tags.clear();

    std::fseek(stream, 0, SEEK_SET);
    ID3V2::header tagHeader;
    ID3V2::readHeader(tagHeader, stream);
    if (!tagHeader.isValid())
    {
        // A second tag in front of one this writer cannot read would hide it.
        if (startsWithId3(tagHeader))
            throw failure("addReplayGain", " unsupported ID3V2 header in file " + name);
        addReplayGain_writeNewHeader(file, gainText, tags);
        return;
    }
    if (tagHeader.unsynchronised())
        throw failure("addReplayGain", " Unsync not yet supported. File " + name);
    const int version = tagHeader.majorVersion();
    if (version != 3 && version != 4)
        throw failure("addReplayGain", " version " + tos(version) + " not supported");

    // Built in the tag's own version, which decides how the size is coded, and before any write,
    // so an oversized gain text fails with the file untouched.
    const ID3V2::frameBuffer frame = ID3V2::makeUserTextFrame(gainDescription, gainText, version);
    std::uint32_t padding = 0;
    std::vector<frameRange> gainFrames;
    const off_t end = walkFrames(stream, tagHeader, padding, gainFrames);
    // Tested before the padding, even when that has room: a frame put there would stand behind the
    // old gain.
    if (!gainFrames.empty())
    {
        replaceGainFrames(file, stream, tagHeader, end, gainFrames, frame);
        return;
    }
    // A frame exactly as long as the padding still fits. The gain text "-6.20 dB" makes 42 bytes
    // (10 header, 1 encoding, 22 description, 9 value): 42 bytes of padding take it, 41 do not.
    if (frame.size() > padding)
    {
        addReplayGain_expandToAccomodate(file, frame, end, tagHeader.tagSize());
        return;
    }
    // Only the padding changes: the frame is written into it in place.
    if (fseekoWrapper(stream, end, SEEK_SET) != 0)
        throw failure("addReplayGain", " could not set seek mark");
    if (!writeAll(stream, frame.data(), frame.size()) || !file.flush())
        throw failure("addReplayGain", " I/O error writing to file " + name);
}

void addReplayGain_expandToAccomodate(tagFile& file, const ID3V2::frameBuffer& frame, long long endOfFrames,
                                      std::uint32_t oldTagSize)
{
    static const char* const step = "addReplayGain_expandToAccomodate";
    const std::string name = file.name().toStdString();
    tagTempFile temporary("addReplayGain_copyFile", file);
    const std::string temporaryName = temporary.path().toStdString();
    std::vector<std::uint8_t> tagBytes(static_cast<std::size_t>(endOfFrames));

    // The whole file is first copied frame.size() bytes further back; the old tag bytes and the
    // frame then overwrite the front exactly. With endOfFrames 110, a tag size of 110 and a
    // 42-byte frame, bytes 0-109 are the old header and frames, 110-151 the new frame, and old
    // byte 110, where the padding starts, lands at 152. The new tag size is 152.
    addReplayGain_copyFile(file, temporary, frame.size());
    std::FILE* in = file.stream(step);
    // Has to begin at byte 0 but does no seek of its own, so it depends on where stream() leaves
    // the position.
    if (std::fread(tagBytes.data(), 1, tagBytes.size(), in) != tagBytes.size())
        throw failure(step, " error reading ID3V2 tag from " + name);
    std::FILE* out = temporary.stream();
    if (fseekoWrapper(out, 0, SEEK_SET) != 0)
        throw failure(step, " error seeking to start of temp file " + temporaryName);
    if (!writeAll(out, tagBytes.data(), tagBytes.size()))
        throw failure(step, " error writing ID3V2 tag to temp file " + temporaryName);
    if (!writeAll(out, frame.data(), frame.size()))
        throw failure(step, " error writing replayGain tag to temp file " + temporaryName);
    std::uint8_t sizeBytes[4];
    writeSynchsafe32(oldTagSize + frame.size(), sizeBytes);
    if (fseekoWrapper(out, 6, SEEK_SET) != 0)
        throw failure(step, " error seeking to tag size field in temp file " + temporaryName);
    if (!writeAll(out, sizeBytes, sizeof sizeBytes))
        throw failure(step, " error updating tag size in temp file " + temporaryName);
    temporary.copyOver("addReplayGain_copyFile", file);
}

void addReplayGain_writeNewHeader(tagFile& file, const std::string& gainText, const metadata& tags)
{
    static const char* const step = "addReplayGain_writeNewHeader";
    // Built before the copy because its size is the offset at which the old file's bytes begin.
    // They are copied whole, so an ID3v1 tag at the end stays.
    const ID3V2::frameBuffer tag = ID3V2::makeReplayGainTag(3, gainText, tags);
    tagTempFile temporary("addReplayGain_copyFile", file);
    addReplayGain_copyFile(file, temporary, tag.size());
    std::FILE* out = temporary.stream();
    if (fseekoWrapper(out, 0, SEEK_SET) != 0)
        throw failure(step, " seek failure");
    if (!writeAll(out, tag.data(), tag.size()))
        throw std::runtime_error("I/O error writing to file " + temporary.path().toStdString());
    temporary.copyOver("addReplayGain_copyFile", file);
}
