/*
 * Serialises texts into ID3v2 frames, and frames into a tag, in zero-filled buffers of the exact
 * size. A frameText keeps code points and the encoding they need; the frame makers put the
 * encoding byte before the encoded texts, and makeFrame adds the 10-byte header. makeTag joins
 * finished frames, so frames and tag must be given the same version, which decides how frame sizes
 * are coded.
 */
#include "metadata/id3/id3v2Writer.h"

#include "metadata/model/frameIds.h"
#include "metadata/id3/id3v2Header.h"
#include "metadata/model/metaValue.h"
#include "runtime/text/stringUtil.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace ID3V2
{

namespace
{

constexpr std::uint32_t largestBuffer = 10240000;

// Layout: id in bytes 0-3, body size in 4-7, flags in 8-9 left zero by the buffer, body from 10.
// The size leaves out these first 10 bytes. Version 4 codes it in 7-bit groups: 200 is 00 00 01 48
// there, but 00 00 00 C8 in version 3.
frameBuffer makeFrame(const std::string& frameId, const std::string& body, int version)
{
    const std::uint64_t length = std::uint64_t(body.size()) + 10;
    if (length > largestBuffer)
        throw std::runtime_error("Size too big. " + tos(length));
    frameBuffer frame(static_cast<std::uint32_t>(length));
    std::memcpy(frame.data(), frameId.data(), std::min<std::size_t>(frameId.size(), 4));
    const auto size = static_cast<std::uint32_t>(body.size());
    if (version == 4)
        writeSynchsafe32(size, frame.data() + 4);
    else
        writeUInt32BE(size, frame.data() + 4);
    std::memcpy(frame.data() + 10, body.data(), body.size());
    return frame;
}

// The genre as a frame text: each reference in parentheses before its
// text, so that a genre number stays a number.
uniString::utf8 genreFrameText(const metadata& tags)
{
    // The cast gives null unless the value is a genre list, and the plain text serves then. In a
    // list, reference 17 with the text Rock becomes (17)Rock.
    const auto* genres = dynamic_cast<const metadata::metaValue<genreList>*>(tags.findValue(ID3V2::TCON()));
    if (genres == nullptr)
        return tags.valueText(ID3V2::TCON());
    uniString::utf8 text;
    for (const genreEntry& entry : genres->value())
    {
        if (!entry.reference.empty())
            text += "(" + entry.reference + ")";
        text += entry.text;
    }
    return text;
}

// One encoding byte covers both texts of a frame, so the wider encoding wins: Latin-1 text can be
// written as UTF-16, but not the reverse without loss.
std::uint8_t sharedEncoding(const frameText& a, const frameText& b)
{
    return std::max(a.encoding(), b.encoding());
}

} // namespace

frameBuffer::frameBuffer(std::uint32_t size)
{
    if (size > largestBuffer)
        throw std::runtime_error("Size too big. " + tos(size));
    m_bytes.assign(size, 0);
}

void frameBuffer::release()
{
    // Swapping with an empty vector gives up the memory, which clear() would keep as capacity.
    std::vector<std::uint8_t>().swap(m_bytes);
}

frameText::frameText(const std::string& latin1Bytes)
{
    uniString::assignBytes(latin1Bytes, m_codePoints);
}

// A lone byte E9 is not valid UTF-8 and becomes code point E9, still encoding 0; a euro sign,
// U+20AC, needs encoding 1. Empty text gets 0.
frameText frameText::fitting(const uniString::utf8& text)
{
    frameText result;
    try
    {
        uniString::fromUTF8(text, result.m_codePoints, false);
    }
    catch (const uniString::badUnicodeData&)
    {
        uniString::assignBytes(text.data(), text.size(), result.m_codePoints);
    }
    const bool latin1 = std::all_of(result.m_codePoints.begin(), result.m_codePoints.end(),
                                    [](std::uint32_t codePoint) { return codePoint <= 0xFF; });
    result.m_encoding = latin1 ? 0 : 1;
    return result;
}

// Encoding 0 keeps just the low byte of a code point, so a caller must not pass less than
// encoding(). The letter A gives 41 00 in encoding 0 and FF FE 41 00 00 00 in encoding 1.
std::string frameText::encoded(std::uint8_t encoding) const
{
    std::string bytes;
    if (encoding == 0)
    {
        for (std::uint32_t codePoint : m_codePoints)
            bytes += static_cast<char>(codePoint & 0xFF);
        bytes += '\0';
        return bytes;
    }
    // Storage form: each unit's low byte first, behind the mark FF FE.
    for (std::uint16_t unit : uniString::toUTF16(m_codePoints, true, true))
    {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    bytes.append(2, '\0');
    return bytes;
}

frameBuffer makeTextFrame(const std::string& frameId, const frameText& text, int version)
{
    const std::uint8_t encoding = text.encoding();
    return makeFrame(frameId, std::string(1, static_cast<char>(encoding)) + text.encoded(encoding), version);
}

frameBuffer makeCommentFrame(const frameText& description, const frameText& text, int version)
{
    const std::uint8_t encoding = sharedEncoding(description, text);
    return makeFrame(ID3V2::COMM(),
                     std::string(1, static_cast<char>(encoding)) + "XXX" + description.encoded(encoding) +
                         text.encoded(encoding),
                     version);
}

frameBuffer makeUserTextFrame(const frameText& description, const frameText& value, int version)
{
    const std::uint8_t encoding = sharedEncoding(description, value);
    return makeFrame(ID3V2::TXXX(),
                     std::string(1, static_cast<char>(encoding)) + description.encoded(encoding) +
                         value.encoded(encoding),
                     version);
}

frameBuffer makeTag(const std::vector<frameBuffer>& frames, int version)
{
    std::uint64_t framesLength = 0;
    for (const frameBuffer& frame : frames)
        framesLength += frame.size();
    if (framesLength + 10 > largestBuffer)
        throw std::runtime_error("Size too big. " + tos(framesLength + 10));
    frameBuffer tag(static_cast<std::uint32_t>(framesLength + 10));
    std::uint8_t* out = tag.data();
    std::memcpy(out, "ID3", 3);
    out[3] = static_cast<std::uint8_t>(version);
    // Counts the frames but not the 10 header bytes; bytes 4 and 5, revision and flags, stay zero.
    writeSynchsafe32(static_cast<std::uint32_t>(framesLength), out + 6);
    out += 10;
    for (const frameBuffer& frame : frames)
    {
        // An empty buffer may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (frame.size() != 0)
            std::memcpy(out, frame.data(), frame.size());
        out += frame.size();
    }
    return tag;
}

frameBuffer makeReplayGainTag(int version, const std::string& gainText, const metadata& tags)
{
    std::vector<frameBuffer> frames;
    for (const std::string& key : {ID3V2::TIT2(), ID3V2::TPE1(), ID3V2::TALB(), ID3V2::TYER()})
        if (tags.hasKey(key))
            frames.push_back(makeTextFrame(key, frameText::fitting(tags.valueText(key)), version));
    if (tags.hasKey(ID3V2::TCON()))
        frames.push_back(makeTextFrame(ID3V2::TCON(), frameText::fitting(genreFrameText(tags)), version));
    if (tags.hasKey(ID3V2::COMM()))
        frames.push_back(
            makeCommentFrame("comment", frameText::fitting(tags.valueText(ID3V2::COMM())), version));
    // Written whatever tags holds, while the frames above are left out when their key is absent.
    frames.push_back(makeUserTextFrame("replaygain_track_gain", gainText, version));
    return makeTag(frames, version);
}

} // namespace ID3V2
