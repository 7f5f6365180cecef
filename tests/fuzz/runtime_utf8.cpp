// Feeds arbitrary bytes to the UTF-8 and UTF-16 decoders and checks that
// whatever decodes also survives a round trip through the encoders.
#include "runtime/text/uniString.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

// Takes the bytes through the UTF-8 decoder, the ANSI conversion and, regrouped as 16-bit units,
// the UTF-16 decoder in both byte orders. A badUnicodeData exception ends only its own try block,
// so the later steps still run. A round trip that changes the code points aborts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    uniString::utf32 decoded;
    try
    {
        uniString::fromUTF8(data, size, decoded, false);
        uniString::utf32 again;
        uniString::fromUTF8(uniString::toUTF8(decoded, true), again, false);
        if (again != decoded)
            std::abort();
    }
    catch (const uniString::badUnicodeData&)
    {
    }
    try
    {
        uniString::fromUTF8(data, size, true);
    }
    catch (const uniString::badUnicodeData&)
    {
    }
    uniString::toANSI(uniString::utf8(reinterpret_cast<const char*>(data), size), true);

    // An odd last byte is dropped: 5 bytes give 2 units. The copy is needed because data may not
    // be aligned for 16-bit reads.
    std::vector<std::uint16_t> units(size / 2);
    if (!units.empty())
        std::memcpy(units.data(), data, units.size() * 2);
    for (bool littleEndian : {true, false})
    {
        try
        {
            const auto points = uniString::fromUTF16(units.data(), units.size(), littleEndian, false);
            // Only code points that UTF-16 can carry round-trip unchanged.
            bool representable = true;
            // One surrogate, value above 0x10FFFF, 0xFEFF or 0xFFFE anywhere turns the comparison
            // off for the whole input.
            for (std::uint32_t cp : points)
                representable = representable && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF) &&
                                cp != 0xFEFF && cp != 0xFFFE;
            if (representable &&
                uniString::fromUTF16(uniString::toUTF16(points, true, littleEndian), true, false) != points)
                std::abort();
        }
        catch (const uniString::badUnicodeData&)
        {
        }
        try
        {
            uniString::fromUTF16(units.data(), units.size(), littleEndian, true);
        }
        catch (const uniString::badUnicodeData&)
        {
        }
    }
    return 0;
}
