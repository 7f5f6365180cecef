#pragma once
// The framed Kessabar 2.x messages as the broadcaster speaks them: the frame
// (sync byte 0x5A, 0x00, type and payload length as big-endian 16-bit
// numbers, the payload, a closing 0x00), the message types, the reply
// parser (payload text split at ":") and the XTEA hex cipher of the 2.1
// login.
// Threading: reentrant.

#include <cstdint>
#include <string>
#include <vector>

namespace kbarMessage
{

constexpr unsigned char syncByte = 0x5A;
constexpr int headerBytes = 6;
// The largest payload of any frame, and so the largest frame.
constexpr int maxPayload = 16377;
constexpr int maxFrame = maxPayload + 7;

enum type : std::uint16_t
{
    authenticate = 0x1001,
    broadcastSetup = 0x1002,
    negotiateBuffer = 0x1003,
    standby = 0x1004,
    flushMetadata = 0x1006,
    negotiatePayload = 0x1008,
    cipher = 0x1009,
    mimeType = 0x1040,
    specialFile = 0x1050,
    specialFileData = 0x1051,
    icyName = 0x1100,
    icyGenre = 0x1101,
    icyUrl = 0x1102,
    icyPub = 0x1103,
    radioMetadata = 0x3901,
    newMetadata = 0x3902,
    dataMp3 = 0x7000,
    dataVlb = 0x8000,
    dataAac = 0x8003,
    dataOgg = 0x8004,
};

// The 6 header bytes of a frame with this payload length.
void header(unsigned char out[headerBytes], std::uint16_t type, std::uint16_t length);
// A whole frame.
std::string frame(std::uint16_t type, const std::string& payload);

// The fields of a received reply frame of count bytes; type receives its
// message type. Throws the broadcaster's texts for a malformed frame.
std::vector<std::string> parseResponse(const unsigned char* bytes, int count, std::uint16_t& type);

std::uint32_t readBigEndian32(const unsigned char* bytes);
// The published XTEA encipherment of one block, in place.
void xteaEncipher(std::uint32_t v[2], const std::uint32_t key[4], unsigned rounds);
// The text enciphered in 8-byte blocks (zero-padded) under the first 16
// bytes of the key (zero-padded), as lower-case hex, 16 digits per block.
std::string encipherToHex(const std::string& text, const std::string& key);

} // namespace kbarMessage
