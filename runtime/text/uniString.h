#pragma once
// The system's text type and its Unicode coders. utf8 holds bytes without
// enforcing UTF-8; utf16 holds 16-bit units in storage form (the two stored
// bytes read as a little-endian number); utf32 holds one code point per unit.
// Threading: every function is reentrant; the escape maps are read-only.

#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

namespace uniString
{

class utf8 : public std::basic_string<unsigned char>
{
public:
    using base = std::basic_string<unsigned char>;
    using base::base;

    utf8() = default;
    // A null pointer is refused with std::logic_error.
    utf8(const char* text);
    utf8(const char* data, size_type length);
    utf8(const std::string& text);
    utf8(const base& bytes) : base(bytes) {}
    utf8(base&& bytes) noexcept : base(std::move(bytes)) {}

    std::string toStdString() const;

    utf8 substr(size_type pos = 0, size_type n = npos) const { return utf8(base::substr(pos, n)); }

    utf8& operator+=(const utf8& other);
    utf8& operator+=(unsigned char byte);
    utf8& operator+=(const unsigned char* zeroTerminated);
};

// The companions of utf8 over wider units; each instance is its own type.
template <typename Unit> class unitString : public std::basic_string<Unit>
{
public:
    using base = std::basic_string<Unit>;
    using size_type = typename base::size_type;
    using base::base;

    unitString() = default;
    unitString(const base& units) : base(units) {}
    unitString(base&& units) noexcept : base(std::move(units)) {}

    unitString substr(size_type pos = 0, size_type n = base::npos) const
    {
        return unitString(base::substr(pos, n));
    }
};

using utf16 = unitString<std::uint16_t>;
using utf32 = unitString<std::uint32_t>;

class badUnicodeData : public std::runtime_error
{
public:
    explicit badUnicodeData(const std::string& message) : std::runtime_error(message) {}
};

// Byte comparison of s with the range [begin, end).
bool equals(const utf8& s, const char* begin, const char* end);
// A null pointer compares like an empty string.
bool operator==(const utf8& s, const char* text);

utf8& operator+=(utf8& s, const char* text);
utf8& operator+=(utf8& s, const std::string& text);

utf8 operator+(const utf8& a, const utf8& b);
// A null right operand counts as empty.
utf8 operator+(const utf8& a, const char* b);
// A null left operand is refused with std::logic_error.
utf8 operator+(const char* a, const utf8& b);
utf8 operator+(const std::string& a, const utf8& b);
utf8 operator+(const utf8& a, const std::string& b);

// Encoders: never refuse a value; surrogates and values above 0x10FFFF are
// encoded by the same rule as any other.
void appendUTF8(std::uint32_t codePoint, std::string& target);
void appendUTF8(std::uint32_t codePoint, utf8& target);
void toUTF8(const utf32& text, bool byteOrderMark, std::string& target);
void toUTF8(const utf32& text, bool byteOrderMark, utf8& target);
utf8 toUTF8(const utf32& text, bool byteOrderMark);
void toUTF16(const utf32& text, bool byteOrderMark, bool littleEndian, utf16& target);
utf16 toUTF16(const utf32& text, bool byteOrderMark, bool littleEndian);

// Decoders: throw badUnicodeData on broken structure; the target keeps its
// former content unless decoding succeeds. A null zero-terminated array is
// empty input.
void fromUTF8(const unsigned char* data, std::size_t length, utf32& target, bool lenient);
void fromUTF8(const unsigned char* zeroTerminated, utf32& target, bool lenient);
void fromUTF8(const char* zeroTerminated, utf32& target, bool lenient);
void fromUTF8(const utf8& text, utf32& target, bool lenient);
void fromUTF8(const std::string& text, utf32& target, bool lenient);
utf32 fromUTF8(const unsigned char* data, std::size_t length, bool lenient);
utf32 fromUTF8(const unsigned char* zeroTerminated, bool lenient);
utf32 fromUTF8(const char* zeroTerminated, bool lenient);
utf32 fromUTF8(const utf8& text, bool lenient);
utf32 fromUTF8(const std::string& text, bool lenient);

void validateUTF8(const utf8& text, bool lenient);

// littleEndian is the initial byte order; marks in the input switch it.
void fromUTF16(const std::uint16_t* data, std::size_t count, utf32& target, bool littleEndian, bool lenient);
void fromUTF16(const std::uint16_t* zeroTerminated, utf32& target, bool littleEndian, bool lenient);
void fromUTF16(const utf16& text, utf32& target, bool littleEndian, bool lenient);
utf32 fromUTF16(const std::uint16_t* data, std::size_t count, bool littleEndian, bool lenient);
utf32 fromUTF16(const std::uint16_t* zeroTerminated, bool littleEndian, bool lenient);
utf32 fromUTF16(const utf16& text, bool littleEndian, bool lenient);

// Latin-1 bytes, one code point per byte.
void assignBytes(const unsigned char* data, std::size_t length, utf32& target);
void assignBytes(const unsigned char* zeroTerminated, utf32& target);
void assignBytes(const std::string& bytes, utf32& target);
void appendBytes(const unsigned char* zeroTerminated, utf32& target);

// 8-bit text: Latin-1 when latin1 is set, else 7-bit. Input that is not
// valid UTF-8 is taken as raw bytes instead; never throws a coding error.
std::string toANSI(const utf8& text, bool latin1);

const std::map<unsigned char, utf8>& xmlEscapeMap8();
const std::map<std::uint16_t, utf16>& xmlEscapeMap16();
const std::map<std::uint32_t, utf32>& xmlEscapeMap32();

// Replaces the five XML special characters only.
utf8 escapeXML(const utf8& text);
utf16 escapeXML(const utf16& text);
utf32 escapeXML(const utf32& text);

} // namespace uniString

// The five entities plus numeric references for control bytes and bytes
// from 0x80 up.
std::string xmlEscapeCopy(const std::string& text);
// The five entities only.
uniString::utf8 xmlEscapeEntities(const uniString::utf8& text);
