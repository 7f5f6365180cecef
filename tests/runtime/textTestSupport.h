#pragma once
// Helpers for tests: byte and unit sequences, and the text of a failure.

#include "runtime/text/uniString.h"

#include <cstdint>
#include <initializer_list>
#include <exception>
#include <ostream>
#include <string>

// The message of the std::exception the call throws, or "no error".
template <typename Call> std::string errorText(Call&& call)
{
    try
    {
        call();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "no error";
}

inline uniString::utf8 bytes8(std::initializer_list<unsigned char> bytes)
{
    return uniString::utf8(uniString::utf8::base(bytes));
}

inline std::string bytesStd(std::initializer_list<unsigned char> bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

inline uniString::utf16 units16(std::initializer_list<std::uint16_t> units)
{
    return uniString::utf16(uniString::utf16::base(units));
}

inline uniString::utf32 units32(std::initializer_list<std::uint32_t> units)
{
    return uniString::utf32(uniString::utf32::base(units));
}

namespace uniString
{
// Readable failure output: the bytes in hexadecimal.
inline void PrintTo(const utf8& s, std::ostream* os)
{
    static const char digits[] = "0123456789abcdef";
    *os << '[';
    for (unsigned char b : s)
        *os << ' ' << digits[b >> 4] << digits[b & 15];
    *os << " ]";
}

template <typename Units> void printUnits(const Units& s, std::ostream* os)
{
    *os << "[" << std::hex;
    for (auto u : s)
        *os << ' ' << static_cast<std::uint32_t>(u);
    *os << std::dec << " ]";
}

inline void PrintTo(const utf16& s, std::ostream* os)
{
    printUnits(s, os);
}

inline void PrintTo(const utf32& s, std::ostream* os)
{
    printUnits(s, os);
}
} // namespace uniString
