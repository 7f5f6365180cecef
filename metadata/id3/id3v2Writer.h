#pragma once
// Builds, in memory, the ID3v2 frames and tags that the replay-gain writer
// puts into MP3 files: text, "COMM" and "TXXX" frames without flags, and a
// whole tag without padding for a file that has none.
// Threading: reentrant.

#include "metadata/model/metadata.h"
#include "runtime/text/uniString.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ID3V2
{

// A serialised frame or tag of at most 10240000 bytes.
class frameBuffer
{
public:
    frameBuffer() = default;
    // Zero bytes; throws std::runtime_error "Size too big. N" above the limit.
    explicit frameBuffer(std::uint32_t size);

    std::uint32_t size() const { return static_cast<std::uint32_t>(m_bytes.size()); }
    std::uint8_t* data() { return m_bytes.data(); }
    const std::uint8_t* data() const { return m_bytes.data(); }
    // Frees the bytes early; the size becomes 0.
    void release();

private:
    std::vector<std::uint8_t> m_bytes;
};

// A text as a frame stores it. From 8-bit text the bytes are written as
// they stand with encoding 0; from metadata text the encoding is 0
// (Latin-1) when every character fits and 1 (UTF-16 with byte-order mark)
// otherwise, so no character is lost.
class frameText
{
public:
    frameText(const std::string& latin1Bytes);
    frameText(const char* latin1Bytes) : frameText(std::string(latin1Bytes)) {}
    // Text that is not valid UTF-8 is taken as Latin-1 bytes, as ID3v1
    // fields are.
    static frameText fitting(const uniString::utf8& text);

    std::uint8_t encoding() const { return m_encoding; }
    // The stored bytes in the given encoding (0 or 1) with the terminator.
    std::string encoded(std::uint8_t encoding) const;

private:
    frameText() = default;

    uniString::utf32 m_codePoints;
    std::uint8_t m_encoding = 0;
};

frameBuffer makeTextFrame(const std::string& frameId, const frameText& text, int version);
// The language is written as "XXX".
frameBuffer makeCommentFrame(const frameText& description, const frameText& text, int version);
frameBuffer makeUserTextFrame(const frameText& description, const frameText& value, int version);
// The tag header (no flags, size always synchsafe) and the frames in order.
frameBuffer makeTag(const std::vector<frameBuffer>& frames, int version);
// A new tag with the title, artist, album, year, genre and comment found
// in tags, and the "replaygain_track_gain" user text holding gainText.
frameBuffer makeReplayGainTag(int version, const std::string& gainText, const metadata& tags);

} // namespace ID3V2
