/*
 * Decodes one reply frame into its message type and the fields of its text payload. The size
 * checks come before the reads that depend on them, and a frame that fails any check throws
 * instead of giving partial fields.
 */
#include "broadcast/kessabar/kbarMessage.h"

#include <stdexcept>

namespace kbarMessage
{

std::vector<std::string> parseResponse(const unsigned char* bytes, int count, std::uint16_t& type)
{
    if (count < headerBytes)
    {
        throw std::runtime_error("Kessabar response message is too short");
    }
    // High byte first: 0x01 0x02 reads as 258. The caller's type is set here, so it has already
    // changed if a later check throws.
    type = static_cast<std::uint16_t>((bytes[2] << 8) | bytes[3]);
    const int length = (bytes[4] << 8) | bytes[5];
    if (count < length + 7)
    {
        throw std::runtime_error("Kessabar response message is shorter than header indicates");
    }
    if (bytes[headerBytes + length] != 0)
    {
        throw std::runtime_error("Kessabar response message is not null terminated");
    }
    std::string text;
    // A zero byte inside the payload ends the text early, even when length says more follows.
    for (int i = headerBytes; i < headerBytes + length && bytes[i] != 0; ++i)
    {
        text.push_back(static_cast<char>(bytes[i]));
    }
    std::vector<std::string> fields;
    std::string::size_type start = 0;
    // "a::b" gives "a", "" and "b", while "a:" gives only "a", since nothing is left after the
    // last colon.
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

} // namespace kbarMessage
