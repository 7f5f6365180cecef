/*
 * Checks UTF-8 one sequence at a time: the lead byte fixes the length and the range of the second
 * byte, and later bytes need only be continuations. The whole-text check steps by these lengths
 * until one is 0; empty text passes.
 */
#include "runtime/text/utf8Check.h"

std::size_t wellFormedUTF8Length(const std::string& text, std::size_t i)
{
    const auto byte = [&text](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80)
    {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of values below
    // 0x80.
    if (lead >= 0xC2 && lead <= 0xDF)
    {
        length = 2;
    }
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
        // After 0xE0 a second byte below 0xA0 would be overlong; after 0xED one above 0x9F would
        // give a surrogate.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        length = 4;
        // 0xF0 0x8F would be overlong, and 0xF4 0x90 would begin at 0x110000.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    else
    {
        return 0;
    }
    if (i + length > text.size())
    {
        return 0;
    }
    if (byte(i + 1) < low || byte(i + 1) > high)
    {
        return 0;
    }
    for (std::size_t k = 2; k < length; ++k)
    {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
        {
            return 0;
        }
    }
    return length;
}

bool isWellFormedUTF8(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();)
    {
        const std::size_t length = wellFormedUTF8Length(text, i);
        if (length == 0)
        {
            return false;
        }
        i += length;
    }
    return true;
}

bool isWellFormedUTF8(const uniString::utf8& text)
{
    return isWellFormedUTF8(text.toStdString());
}
