/*
 * Builds and parses length-prefixed frames, and turns login text into XTEA hex and back. Outgoing
 * frames are appended to the caller's vector, so several can be gathered in one buffer. For
 * incoming bytes the caller loops: ask wanted(), write at most that many bytes at space(), report
 * them to took(), and on frameReady read the frame before consume() gives up the buffer. The
 * reader's fill count says where it stands: 0 is the hunt for the sync byte, below 6 the header is
 * incomplete, and from then on the header's length field decides where the frame ends.
 */
#include "sources/kessabar/kbarFrame.h"

#include "runtime/text/stringUtil.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace kbarFrame
{

void formHeader(unsigned char out[headerBytes], std::uint16_t messageType, std::uint16_t length)
{
    out[0] = syncByte;
    out[1] = 0;
    // The high byte goes first: type 0x3901 is sent as 0x39, 0x01.
    out[2] = static_cast<unsigned char>(messageType >> 8);
    out[3] = static_cast<unsigned char>(messageType & 0xFF);
    out[4] = static_cast<unsigned char>(length >> 8);
    out[5] = static_cast<unsigned char>(length & 0xFF);
}

void formMessage(const void* payload, std::size_t length, std::uint16_t messageType, std::vector<unsigned char>& out)
{
    // The limit also keeps the cast to 16 bits below lossless, and it is checked before out is
    // touched.
    if (length > maxPayload)
    {
        throw std::runtime_error("formMessage message payload " + tos(length) + " is too big");
    }
    unsigned char head[headerBytes];
    formHeader(head, messageType, static_cast<std::uint16_t>(length));
    out.insert(out.end(), head, head + headerBytes);
    const auto* bytes = static_cast<const unsigned char*>(payload);
    out.insert(out.end(), bytes, bytes + length);
    out.push_back(0);
}

void formTextMessage(const std::string& text, std::uint16_t messageType, std::vector<unsigned char>& out)
{
    // The extra byte is the terminator c_str() guarantees, and it counts as payload: "abc" gives a
    // payload of 4 and a frame of 11 bytes ending in two zeros. The longest text that fits is
    // therefore 16376 bytes.
    formMessage(text.c_str(), text.size() + 1, messageType, out);
}

// Each pass updates both halves, so 32 passes are the usual 64 Feistel rounds of XTEA. The
// unsigned arithmetic is meant to wrap modulo 2^32.
void xteaEncipher(std::uint32_t v[2], const std::uint32_t key[4], unsigned rounds)
{
    std::uint32_t v0 = v[0];
    std::uint32_t v1 = v[1];
    std::uint32_t sum = 0;
    const std::uint32_t delta = 0x9E3779B9;
    for (unsigned i = 0; i < rounds; ++i)
    {
        v0 += (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + key[sum & 3]);
        // The sum moves on between the two half steps, so each half is mixed with a different sum;
        // xteaDecipher relies on exactly this order.
        sum += delta;
        v1 += (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + key[(sum >> 11) & 3]);
    }
    v[0] = v0;
    v[1] = v1;
}

void xteaDecipher(std::uint32_t v[2], const std::uint32_t key[4], unsigned rounds)
{
    std::uint32_t v0 = v[0];
    std::uint32_t v1 = v[1];
    const std::uint32_t delta = 0x9E3779B9;
    // Starts from the sum the enciphering ended with, wrapped in the same way, and undoes the half
    // steps last to first. The result is right only with the same number of rounds.
    std::uint32_t sum = delta * rounds;
    for (unsigned i = 0; i < rounds; ++i)
    {
        v1 -= (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + key[(sum >> 11) & 3]);
        sum -= delta;
        v0 -= (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + key[sum & 3]);
    }
    v[0] = v0;
    v[1] = v1;
}

namespace
{
// Only the first 16 bytes of the key count, and a shorter key is filled with zeros: "abc" gives
// 0x61626300 and three zero words.
void keyWords(const std::string& key, std::uint32_t words[4])
{
    unsigned char bytes[16] = {};
    for (std::size_t i = 0; i < 16 && i < key.size(); ++i)
    {
        bytes[i] = static_cast<unsigned char>(key[i]);
    }
    for (int j = 0; j < 4; ++j)
    {
        words[j] = (std::uint32_t(bytes[4 * j]) << 24) | (std::uint32_t(bytes[4 * j + 1]) << 16) |
                   (std::uint32_t(bytes[4 * j + 2]) << 8) | std::uint32_t(bytes[4 * j + 3]);
    }
}

// Assembling the word byte by byte makes the result independent of the host's byte order and of
// the alignment of b.
std::uint32_t bigEndian(const unsigned char* b)
{
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
}

// As many leading hex digits of the 8 characters as there are.
std::uint32_t hexWord(const std::string& digits)
{
    std::uint32_t value = 0;
    for (const char c : digits)
    {
        int d = -1;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        if (d < 0)
        {
            // Digits before the bad character keep their value without being shifted further:
            // "12x4" gives 0x12. With no leading digit the word is 0.
            break;
        }
        value = (value << 4) | static_cast<std::uint32_t>(d);
    }
    return value;
}

// A zero byte ends this word only; the caller still appends the next one. This drops the padding
// of encipherHex: for "abcde" the second word is 0x65000000 and adds just "e".
void appendWordBytes(std::uint32_t word, std::string& out)
{
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        const char b = static_cast<char>((word >> shift) & 0xFF);
        if (b == 0)
        {
            return;
        }
        out += b;
    }
}
} // namespace

std::string encipherHex(const std::string& plain, const std::string& key)
{
    std::uint32_t k[4];
    keyWords(key, k);
    std::string padded = plain;
    // Five characters grow to 8 and give 16 digits; an empty text needs no padding and gives an
    // empty result.
    while (padded.size() % 8 != 0)
    {
        padded += '\0';
    }
    std::string hex;
    for (std::size_t i = 0; i < padded.size(); i += 8)
    {
        const auto* b = reinterpret_cast<const unsigned char*>(padded.data() + i);
        std::uint32_t v[2] = {bigEndian(b), bigEndian(b + 4)};
        xteaEncipher(v, k, 32);
        char digits[17];
        std::snprintf(digits, sizeof digits, "%08x%08x", v[0], v[1]);
        hex += digits;
    }
    return hex;
}

std::string decipherHex(const std::string& hex, const std::string& key)
{
    std::uint32_t k[4];
    keyWords(key, k);
    std::string padded = hex;
    // Whole blocks keep both substr calls below in range; with a short last block the second could
    // start past the end and throw.
    while (padded.size() % 16 != 0)
    {
        padded += '0';
    }
    std::string plain;
    for (std::size_t i = 0; i < padded.size(); i += 16)
    {
        std::uint32_t v[2] = {hexWord(padded.substr(i, 8)), hexWord(padded.substr(i + 8, 8))};
        xteaDecipher(v, k, 32);
        appendWordBytes(v[0], plain);
        appendWordBytes(v[1], plain);
    }
    return plain;
}

std::string payloadText(const unsigned char* payload, std::size_t length)
{
    // The length is tested first, so an empty payload is never indexed. A payload of zeros only
    // gives an empty string.
    while (length > 0 && payload[length - 1] == 0)
    {
        --length;
    }
    return std::string(reinterpret_cast<const char*>(payload), length);
}

std::vector<std::string> fields(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    // After the last piece start becomes size + 1, which ends the loop. As empty pieces vanish,
    // "a::b" gives two parts, and a part's index need not match its position in the text.
    while (start <= text.size())
    {
        std::size_t end = text.find(separator, start);
        if (end == std::string::npos)
        {
            end = text.size();
        }
        if (end > start)
        {
            parts.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

} // namespace kbarFrame

std::uint32_t kbarFrameReader::wanted() const
{
    if (m_fill == 0)
    {
        return 1;
    }
    if (m_fill < kbarFrame::headerBytes)
    {
        return kbarFrame::headerBytes - m_fill;
    }
    // The 7 is the header plus the closing 0: a payload of 10 makes 17 bytes, so 11 are wanted
    // after the header. Never asking beyond the frame is what lets consume() simply reset the
    // fill.
    return payloadLength() + 7 - m_fill;
}

// Meaningful only once the header is in; the same holds for payloadLength().
std::uint16_t kbarFrameReader::type() const
{
    return static_cast<std::uint16_t>((m_data[2] << 8) | m_data[3]);
}

std::uint32_t kbarFrameReader::payloadLength() const
{
    return (std::uint32_t(m_data[4]) << 8) | m_data[5];
}

kbarFrameReader::result kbarFrameReader::took(std::uint32_t n, std::uint32_t& skipped)
{
    if (m_fill == 0 && n > 0)
    {
        if (m_data[0] != kbarFrame::syncByte)
        {
            // m_fill stays 0, so the next byte overwrites this one. wanted() asks for one byte
            // during the hunt, so one count stands for one dropped byte.
            ++skipped;
            return needMore;
        }
    }
    m_fill += n;
    if (m_fill < kbarFrame::headerBytes)
    {
        return needMore;
    }
    // The length is checked as soon as the header is in, before any of the
    // payload is read.
    if (payloadLength() > kbarFrame::maxPayload)
    {
        m_fill = 0;
        return tooLong;
    }
    if (m_fill < payloadLength() + 7)
    {
        return needMore;
    }
    if (m_data[m_fill - 1] != 0)
    {
        m_fill = 0;
        return badTerminator;
    }
    // The fill is left as it is, so wanted() answers 0 until consume() is called.
    return frameReady;
}
