/*
 * Builds outgoing frames, takes reply frames apart and enciphers text for the login. frame and
 * parseResponse share one layout, which header writes. encipherToHex cuts key and text into
 * big-endian words and runs each block through xteaEncipher. Nothing is kept between calls, and a
 * malformed reply ends in a runtime_error.
 */
#include "broadcast/kbarMessage.h"

#include <cstdio>
#include <stdexcept>

namespace kbarMessage
{

// Type 0x1001 with length 5 gives 5A 00 10 01 00 05.
void header(unsigned char out[headerBytes], std::uint16_t type, std::uint16_t length)
{
    out[0] = syncByte;
    out[1] = 0;
    out[2] = static_cast<unsigned char>(type >> 8);
    out[3] = static_cast<unsigned char>(type & 0xff);
    out[4] = static_cast<unsigned char>(length >> 8);
    out[5] = static_cast<unsigned char>(length & 0xff);
}

std::string frame(std::uint16_t type, const std::string& payload)
{
    unsigned char head[headerBytes];
    // The length counts the payload alone, without the header or the closing zero, so a frame is 7
    // bytes longer than its payload.
    header(head, type, static_cast<std::uint16_t>(payload.size()));
    std::string out(reinterpret_cast<const char*>(head), headerBytes);
    out += payload;
    out.push_back('\0');
    return out;
}

std::vector<std::string> parseResponse(const unsigned char* bytes, int count, std::uint16_t& type)
{
    if (count < headerBytes)
    {
        throw std::runtime_error("Kessabar response message is too short");
    }
    type = static_cast<std::uint16_t>((bytes[2] << 8) | bytes[3]);
    const int length = (bytes[4] << 8) | bytes[5];
    // The 7 is the header plus the closing zero: a length of 3 needs 10 bytes, with the zero at
    // index 9. Bytes beyond that are ignored.
    if (count < length + 7)
    {
        throw std::runtime_error("Kessabar response message is shorter than header indicates");
    }
    if (bytes[headerBytes + length] != 0)
    {
        throw std::runtime_error("Kessabar response message is not null terminated");
    }
    std::string text;
    for (int i = headerBytes; i < headerBytes + length && bytes[i] != 0; ++i)
    {
        text.push_back(static_cast<char>(bytes[i]));
    }
    std::vector<std::string> fields;
    std::string::size_type start = 0;
    // "a::b" gives "a", "" and "b", but "a:" gives only "a", because the loop ends once start
    // reaches the end of the text.
    while (start < text.size())
    {
        const auto colon = text.find(':', start);
        if (colon == std::string::npos)
        {
            fields.push_back(text.substr(start));
            break;
        }
        fields.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
    if (fields.empty())
    {
        throw std::runtime_error("Kessabar No response data in kbar response message");
    }
    return fields;
}

std::uint32_t readBigEndian32(const unsigned char* bytes)
{
    // The casts come before the shifts, as a byte of 0x80 or more shifted by 24 would overflow an
    // int.
    return (static_cast<std::uint32_t>(bytes[0]) << 24) | (static_cast<std::uint32_t>(bytes[1]) << 16) |
           (static_cast<std::uint32_t>(bytes[2]) << 8) | static_cast<std::uint32_t>(bytes[3]);
}

void xteaEncipher(std::uint32_t v[2], const std::uint32_t key[4], unsigned rounds)
{
    constexpr std::uint32_t delta = 0x9E3779B9;
    std::uint32_t v0 = v[0];
    std::uint32_t v1 = v[1];
    std::uint32_t sum = 0;
    for (unsigned i = 0; i < rounds; ++i)
    {
        v0 += (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + key[sum & 3]);
        // The sum moves on between the two halves, so each half mixes in a different value. The
        // additions wrap at 32 bits, as the cipher requires.
        sum += delta;
        v1 += (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + key[(sum >> 11) & 3]);
    }
    v[0] = v0;
    v[1] = v1;
}

std::string encipherToHex(const std::string& text, const std::string& key)
{
    std::string k = key;
    if (k.size() < 16)
    {
        k.resize(16, '\0');
    }
    const auto* kb = reinterpret_cast<const unsigned char*>(k.data());
    const std::uint32_t words[4] = {readBigEndian32(kb), readBigEndian32(kb + 4), readBigEndian32(kb + 8),
                                    readBigEndian32(kb + 12)};
    std::string t = text;
    // A text of 10 bytes grows to 16 and gives 32 digits. A multiple of 8 gets no extra block, and
    // an empty text gives an empty result.
    if (t.size() % 8 != 0)
    {
        t.resize(t.size() + 8 - t.size() % 8, '\0');
    }
    std::string out;
    out.reserve(t.size() * 2);
    const auto* tb = reinterpret_cast<const unsigned char*>(t.data());
    for (std::size_t at = 0; at < t.size(); at += 8)
    {
        std::uint32_t v[2] = {readBigEndian32(tb + at), readBigEndian32(tb + at + 4)};
        xteaEncipher(v, words, 32);
        char hex[17];
        std::snprintf(hex, sizeof hex, "%08x%08x", v[0], v[1]);
        out += hex;
    }
    return out;
}

} // namespace kbarMessage
