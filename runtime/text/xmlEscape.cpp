/*
 * Escapes text in one pass over its bytes, trying the numeric reference first and the entity map
 * second; the two sets of bytes do not overlap.
 */
#include "runtime/text/xmlEscape.h"

const std::map<char, std::string>& xmlEntityMap()
{
    static const std::map<char, std::string> entities{
        {'<', "&lt;"}, {'>', "&gt;"}, {'&', "&amp;"}, {'\'', "&apos;"}, {'"', "&quot;"}};
    return entities;
}

namespace
{

// Tab (9), line feed (10), carriage return (13) and byte 0 are not included and so are copied.
bool needsReference(unsigned char byte)
{
    return byte >= 0x80 || (byte >= 1 && byte <= 8) || byte == 11 || byte == 12 || (byte >= 14 && byte <= 31);
}

} // namespace

std::string xmlEscape(const std::string& text, bool entitiesOnly)
{
    const auto& entities = xmlEntityMap();
    std::string result;
    result.reserve(text.size());
    for (char c : text)
    {
        // The unsigned value makes byte 0xE9 come out as "&#233;" even where char is signed.
        const auto byte = static_cast<unsigned char>(c);
        if (!entitiesOnly && needsReference(byte))
        {
            result += "&#" + std::to_string(byte) + ";";
            continue;
        }
        const auto entity = entities.find(c);
        if (entity != entities.end())
            result += entity->second;
        else
            result += c;
    }
    return result;
}
