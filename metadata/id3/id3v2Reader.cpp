/*
 * Walks the frames of an ID3v2 tag once, up to the padding, and turns each readable body into a
 * value in the caller's container. readID3V2 calls walkTag, which counts down the tag bytes left,
 * and storeFrame decodes one body and has the value factory build its value. After a complete walk
 * deriveDates adds the date frames of the other version. Exceptions are caught at two levels,
 * around one frame's decoding and around the whole walk.
 */
#include "metadata/id3/id3v2Reader.h"

#include "metadata/model/frameFactory.h"
#include "metadata/id3/frameFields.h"
#include "metadata/id3/id3v2Header.h"
#include "runtime/logging/processLogger.h"
#include "runtime/text/stringUtil.h"

#include <stdexcept>

namespace
{

void storeFrame(const ID3V2::frameHeader& frame, const ID3V2::frameData& body, metadata& tags)
{
    // Thrown after the body has been consumed, so walkTag can log the frame and go on at the next
    // header.
    if (frame.compressed())
        throw std::runtime_error("cannot handle compressed frame");
    if (frame.encrypted())
        throw std::runtime_error("cannot handle encrypted frame");
    const std::string id = frame.id();
    const auto fields = ID3V2::decodeFrameFields(body, ID3V2::frameFormat(id));
    if (!fields.empty())
        tags.set(id, createMetaValue(frameFactoryMap, id, fields));
}

// An empty text passes: the length tests decide.
bool allDigitsOfLength(const uniString::utf8& text, std::size_t length)
{
    return text.size() == length && allDigits(text.begin(), text.end());
}

void storeDerived(metadata& tags, const char* id, const uniString::utf8& text)
{
    tags.set(id, createMetaValue(frameFactoryMap, id, {text}));
}

// Fills in the ID3v2.4 date frames from their ID3v2.3 counterparts and back.
void deriveDates(metadata& tags)
{
    // TYER holds the year, TDAT day and month as DDMM, TIME hours and minutes as HHMM: 2004, 2512
    // and 1830 give 2004-12-25T18:30:00. The time counts only after a usable day.
    if (!tags.hasKey("TDRC") && tags.hasKey("TYER"))
    {
        uniString::utf8 date = tags.valueText("TYER");
        if (allDigitsOfLength(date, 4))
        {
            const uniString::utf8 dayMonth = tags.valueText("TDAT");
            if (allDigitsOfLength(dayMonth, 4))
            {
                date += "-" + dayMonth.substr(2, 2) + "-" + dayMonth.substr(0, 2);
                const uniString::utf8 time = tags.valueText("TIME");
                if (allDigitsOfLength(time, 4))
                    date += "T" + time.substr(0, 2) + ":" + time.substr(2, 2) + ":00";
            }
            storeDerived(tags, "TDRC", date);
        }
    }
    // At most one direction runs per tag: the step above needs TYER, this one needs it absent.
    if (!tags.hasKey("TYER") && tags.hasKey("TDRC"))
    {
        const uniString::utf8 date = tags.valueText("TDRC");
        if (date.size() > 3 && allDigits(date.begin(), date.begin() + 4))
            storeDerived(tags, "TYER", date.substr(0, 4));
    }
    if (!tags.hasKey("TDOR") && tags.hasKey("TORY"))
    {
        const uniString::utf8 year = tags.valueText("TORY");
        if (allDigitsOfLength(year, 4))
            storeDerived(tags, "TDOR", year);
    }
}

bool walkTag(const uniString::utf8& fileName, std::FILE* stream, int& tagLength, int& tagOffset,
             metadata& tags)
{
    std::fseek(stream, 0, SEEK_SET);
    ID3V2::header tagHeader;
    ID3V2::readHeader(tagHeader, stream);
    if (!tagHeader.isValid())
        return false;
    // The size field leaves out the 10-byte header, so a stored size of 257 gives 267. Both
    // outputs are set before the checks below, hence also on some false results.
    tagLength = static_cast<int>(tagHeader.tagSize() + 10);
    tagOffset = 0;
    if (tagHeader.unsynchronised())
    {
        processLog(makeErrorMessage("[ID3V2] Unsync not yet supported. File " + fileName));
        return false;
    }
    if (tagHeader.majorVersion() != 3 && tagHeader.majorVersion() != 4)
    {
        processLog(makeErrorMessage("[ID3V2] Version " + tos(tagHeader.majorVersion()) + " not supported"));
        return false;
    }
    std::uint32_t remaining = tagHeader.framesSize();
    while (remaining != 0)
    {
        ID3V2::frameHeader frame(tagHeader.majorVersion());
        ID3V2::readFrameHeader(frame, stream);
        const std::string id = frame.id();
        if (id.empty())
            break;
        // Checked before the body is read, so a crafted size never makes
        // the reader run past the tag.
        const std::uint64_t total = std::uint64_t(frame.size()) + 10;
        // The sum is 64 bits wide: in 32 bits a size of 0xFFFFFFFF plus 10 would wrap to 9 and
        // could pass.
        if (total > remaining)
            throw std::runtime_error(id + " frame size of " + tos(frame.size()) + " exceeds the " +
                                     tos(remaining) + " bytes left in the tag");
        ID3V2::frameData body;
        ID3V2::readFrameData(body, stream, frame.dataSize());
        try
        {
            storeFrame(frame, body, tags);
        }
        catch (const std::exception& e)
        {
            processLog(makeWarningMessage(id + " tag " + e.what() + " in file " + fileName));
        }
        // Runs after a logged frame too, since its bytes have been read; the check above keeps the
        // count from wrapping below zero.
        remaining -= static_cast<std::uint32_t>(total);
    }
    deriveDates(tags);
    return true;
}

} // namespace

bool readID3V2(const uniString::utf8& fileName, std::FILE* stream, int& tagLength, int& tagOffset,
               metadata& tags)
{
    try
    {
        return walkTag(fileName, stream, tagLength, tagOffset, tags);
    }
    catch (const std::exception& e)
    {
        // Frames stored before the failure stay in tags although the result is false; a caller
        // that wants all or nothing has to clear it.
        processLog(makeErrorMessage("[ID3V2] Very badly formed data in file " + fileName + " " + e.what()));
    }
    catch (...)
    {
        processLog(
            makeErrorMessage("[ID3V2] Very badly formed data in file " + fileName + " Unknown exception"));
    }
    return false;
}
