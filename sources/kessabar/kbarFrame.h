#pragma once
// The framed Kessabar message as a receiver reads it and a server answers,
// and as the broadcaster forms it:
// sync byte 0x5A, a 0 byte, the message type and the payload length as
// big-endian 16-bit numbers, the payload (at most 16377 bytes), a closing 0.
// Also the XTEA hex cipher that hides a 2.1 login's name and password.
// Threading: reentrant; a kbarFrameReader belongs to one connection.

#include <cstdint>
#include <string>
#include <vector>

namespace kbarFrame
{
constexpr unsigned char syncByte = 0x5A;
constexpr std::uint32_t headerBytes = 6;
constexpr std::uint32_t maxPayload = 16377;
constexpr std::uint32_t maxFrame = maxPayload + 7;

enum type : std::uint16_t
{
    AUTHENTICATIONREQUEST = 0x1001,
    BROADCASTSETUP = 0x1002,
    NEGOTIATEBUFFERSIZE = 0x1003,
    STANDBY = 0x1004,
    TERMINATE = 0x1005,
    FLUSHCACHEDMETADATA = 0x1006,
    LISTENERAUTHENTICATION = 0x1007,
    MAX_PAYLOAD_SIZE = 0x1008,
    CIPHER = 0x1009,
    MSGMIMETYPE = 0x1040,
    FILETRANSFERBEGIN = 0x1050,
    FILETRANSFERDATA = 0x1051,
    ICYNAME = 0x1100,
    ICYGENRE = 0x1101,
    ICYURL = 0x1102,
    ICYPUB = 0x1103,
    METADATAXML = 0x3901,
    METADATAXMLNEW = 0x3902,
    MP3DATA = 0x7000,
    VLBDATA = 0x8000,
    AACDATA = 0x8003,
    OGGDATA = 0x8004,
};

// The 6 header bytes of a frame with this message type and payload length.
void formHeader(unsigned char out[headerBytes], std::uint16_t messageType, std::uint16_t length);
// Appends one frame; throws "formMessage message payload N is too big" for
// a payload above 16377 bytes, appending nothing.
void formMessage(const void* payload, std::size_t length, std::uint16_t messageType, std::vector<unsigned char>& out);
// A text message: the text and its terminating 0 byte.
void formTextMessage(const std::string& text, std::uint16_t messageType, std::vector<unsigned char>& out);

void xteaEncipher(std::uint32_t v[2], const std::uint32_t key[4], unsigned rounds);
void xteaDecipher(std::uint32_t v[2], const std::uint32_t key[4], unsigned rounds);
// Client side: zero-padded 8-byte blocks, 16 lower-case hex digits each.
std::string encipherHex(const std::string& plain, const std::string& key);
// Server side: the hex text ('0'-padded to 16 digits a block) deciphered;
// of each word only the bytes before its first 0 byte.
std::string decipherHex(const std::string& hex, const std::string& key);

// The payload as text: every trailing 0 byte dropped.
std::string payloadText(const unsigned char* payload, std::size_t length);
// The text split at every ':', empty pieces dropped.
std::vector<std::string> fields(const std::string& text, char separator = ':');
} // namespace kbarFrame

// Collects one frame at a time from bytes as they arrive. Bytes before a
// sync byte are skipped; a frame whose terminator is not 0 is dropped whole
// and the hunt starts again; a header that announces more than 16377 bytes
// makes the stream unusable (the connection should go), so no frame ever
// outgrows the buffer.
class kbarFrameReader
{
public:
    enum result
    {
        needMore,     // feed more bytes
        frameReady,   // type() and payload() describe a frame until consume()
        badTerminator,
        tooLong
    };

    // Wants at most this many bytes next: what the current frame still lacks
    // (1 while hunting for the sync byte).
    std::uint32_t wanted() const;
    // Where the next bytes go (wanted() bytes of room).
    unsigned char* space() { return m_data + m_fill; }
    // Takes n bytes just written at space(); answers what they completed.
    // skipped counts bytes dropped before a sync byte.
    result took(std::uint32_t n, std::uint32_t& skipped);
    std::uint16_t type() const;
    const unsigned char* payload() const { return m_data + kbarFrame::headerBytes; }
    std::uint32_t payloadLength() const;
    void consume() { m_fill = 0; }
    std::uint32_t fill() const { return m_fill; }

private:
    unsigned char m_data[kbarFrame::maxFrame] = {};
    std::uint32_t m_fill = 0;
};
