/*
 * Shifts the bytes through a bit buffer and takes six bits at a time from its top, so that three
 * bytes become four characters.
 */
#include "runtime/text/base64.h"

#include <cstdint>

void base64Encode(const void* bytes, std::size_t length, std::string& output)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* data = static_cast<const unsigned char*>(bytes);
    std::uint32_t bits = 0;
    int pendingBits = 0;
    for (std::size_t i = 0; i < length; ++i)
    {
        // At most 4 bits wait here from earlier bytes; older ones, already written, are masked off
        // by 0x3F below.
        bits = (bits << 8) | data[i];
        pendingBits += 8;
        while (pendingBits >= 6)
        {
            pendingBits -= 6;
            output += alphabet[(bits >> pendingBits) & 0x3F];
        }
    }
    // Two last bytes leave 4 bits and a single one leaves 2; zeros fill them up to six. "M" (0x4D)
    // gives T from 010011 and Q from 01 0000, so "TQ==".
    if (pendingBits == 4)
        output.append(1, alphabet[(bits << 2) & 0x3F]).append("=");
    else if (pendingBits == 2)
        output.append(1, alphabet[(bits << 4) & 0x3F]).append("==");
}
