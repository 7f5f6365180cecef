/*
 * Converts text between UTF-8, UTF-16 and UTF-32 and escapes it for XML. UTF-32 is the middle
 * form: the decoders turn bytes or units into code points, and the encoders clear their target and
 * write code points out again. The many overloads only measure, cast or wrap their input and end
 * in a few shared templates and functions. Malformed input raises badUnicodeData, and the lenient
 * flag excuses only a sequence cut off at the end of the input. The escapers look each unit up in
 * maps built once from xmlEntityMap.
 */
#include "runtime/text/uniString.h"

#include "runtime/text/xmlEscape.h"

#include <cstring>
#include <sstream>

namespace uniString
{

namespace
{

std::string hex(std::uint32_t value)
{
    std::ostringstream out;
    out << std::hex << value;
    return out.str();
}

[[noreturn]] void badUTF8Code(std::uint32_t code, std::size_t position)
{
    // Both numbers are hexadecimal: byte 0x80 at index 16 reads "Bad UTF-8 code (80) at position
    // 10".
    throw badUnicodeData("Bad UTF-8 code (" + hex(code) + ") at position " +
                         hex(static_cast<std::uint32_t>(position)));
}

[[noreturn]] void badUTF16Code(std::uint32_t code, std::size_t position)
{
    throw badUnicodeData("Bad UTF-16 code (" + hex(code) + ") at position " +
                         hex(static_cast<std::uint32_t>(position)));
}

utf8::base bytesOf(const char* text)
{
    // The check sits in this helper because the constructor must hand its base a value before its
    // own body runs, and strlen must not see a null pointer.
    if (text == nullptr)
        throw std::logic_error("uniString::utf8: null C string");
    return utf8::base(reinterpret_cast<const unsigned char*>(text), std::strlen(text));
}

constexpr std::uint32_t byteOrderMark = 0xFEFF;

// Swapping twice gives the unit back, so the encoder and the decoder share this function.
std::uint16_t swapBytes(std::uint16_t unit)
{
    return static_cast<std::uint16_t>((unit >> 8) | (unit << 8));
}

// Does not check the range: surrogates and values above 0x10FFFF are written by the same scheme,
// the largest 32-bit values in seven bytes.
template <typename Target> void appendUTF8To(std::uint32_t cp, Target& target)
{
    using unit = typename Target::value_type;
    if (cp < 0x80)
    {
        target.push_back(static_cast<unit>(cp));
        return;
    }
    // Continuation bytes are produced last-first, so collect them in reverse.
    unsigned char bytes[7];
    int count = 0;
    // Entry n is the largest value that still fits in the lead byte when n continuation bytes
    // follow.
    static constexpr std::uint32_t leadRoom[] = {0x3F, 0x1F, 0x0F, 0x07, 0x03, 0x01, 0x00};
    unsigned char prefix = 0x80;
    std::uint64_t value = cp;
    // Each turn moves six bits into a continuation byte and adds a one bit to the lead's prefix.
    // For 0x20AC the turns give AC and 82, leaving 2 under the prefix E0, so the output is E2 82
    // AC.
    while (value > leadRoom[count])
    {
        bytes[count++] = static_cast<unsigned char>(0x80 | (value & 0x3F));
        value >>= 6;
        prefix = static_cast<unsigned char>(0x80 | (prefix >> 1));
    }
    target.push_back(static_cast<unit>(prefix | value));
    while (count > 0)
        target.push_back(static_cast<unit>(bytes[--count]));
}

// Checks the shape of each sequence, not the value it yields, and takes lead bytes up to 0xFE,
// matching the long forms that appendUTF8To writes.
void decodeUTF8(const unsigned char* data, std::size_t length, utf32& target, bool lenient)
{
    utf32 result;
    // No sequence yields more than one code point, so the byte count is enough room.
    result.reserve(length);
    std::size_t pos = 0;
    while (pos < length)
    {
        const unsigned char lead = data[pos];
        if (lead < 0x80)
        {
            result.push_back(lead);
            ++pos;
            continue;
        }
        // Bytes 0x80 to 0xBF can only continue a sequence, and 0xFF fits no lead pattern; both
        // throw even when lenient.
        if (lead < 0xC0 || lead == 0xFF)
            badUTF8Code(lead, pos);
        int more;
        std::uint32_t value;
        if (lead < 0xE0)
            more = 1, value = lead & 0x1Fu;
        else if (lead < 0xF0)
            more = 2, value = lead & 0x0Fu;
        else if (lead < 0xF8)
            more = 3, value = lead & 0x07u;
        else if (lead < 0xFC)
            more = 4, value = lead & 0x03u;
        else if (lead < 0xFE)
            more = 5, value = lead & 0x01u;
        else
            more = 6, value = 0;
        ++pos;
        bool complete = true;
        for (int i = 0; i < more; ++i, ++pos)
        {
            if (pos >= length)
            {
                complete = false;
                break;
            }
            const unsigned char next = data[pos];
            // A wrong byte inside a sequence throws in lenient mode too; only running out of input
            // is excused.
            if (next < 0x80 || next > 0xBF)
                badUTF8Code(next, pos);
            value = (value << 6) | (next & 0x3Fu);
        }
        // In lenient mode a cut sequence still adds a code point from the bits read so far: E2 82
        // at the end gives 0x82.
        if (!complete && !lenient)
            throw badUnicodeData("Bad UTF-8 data. Ending sequence is incomplete");
        // The byte order mark is dropped wherever it stands, not just at the start.
        if (value != byteOrderMark)
            result.push_back(value);
    }
    // Assigned only now, so that a throw above leaves the caller's target unchanged.
    target = std::move(result);
}

void decodeUTF16(const std::uint16_t* data, std::size_t count, utf32& target, bool littleEndian, bool lenient)
{
    utf32 result;
    result.reserve(count);
    for (std::size_t pos = 0; pos < count; ++pos)
    {
        const std::uint16_t element = data[pos];
        // The mark is looked for in the unswapped unit. Wherever it stands, it overrides
        // littleEndian for the units after it and is itself left out.
        if (element == 0xFEFF)
        {
            littleEndian = true;
            continue;
        }
        if (element == 0xFFFE)
        {
            littleEndian = false;
            continue;
        }
        // True takes the unit as it is in memory, false swaps its two bytes; toUTF16 follows the
        // same rule.
        const std::uint16_t unit = littleEndian ? element : swapBytes(element);
        if (unit < 0xD800 || unit > 0xDFFF)
        {
            result.push_back(unit);
            continue;
        }
        // A low surrogate with no high one before it throws, lenient or not.
        if (unit >= 0xDC00)
            badUTF16Code(unit, pos);
        if (pos + 1 >= count)
        {
            if (!lenient)
                throw badUnicodeData("Bad UTF-16 data. Ending sequence is incomplete");
            // Lenient decoding drops a lone high surrogate at the end, whereas decodeUTF8 keeps
            // the partial value.
            break;
        }
        ++pos;
        const std::uint16_t low = littleEndian ? data[pos] : swapBytes(data[pos]);
        if (low < 0xDC00 || low > 0xDFFF)
            badUTF16Code(low, pos);
        // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        result.push_back(0x10000u + ((unit & 0x3FFu) << 10) + (low & 0x3FFu));
    }
    target = std::move(result);
}

// A null pointer counts as an empty string; the decoders, the appending operators and the
// comparison with a C string build on this.
template <typename Unit> std::size_t zeroTerminatedLength(const Unit* text)
{
    std::size_t length = 0;
    if (text != nullptr)
        while (text[length] != 0)
            ++length;
    return length;
}

// Makes a single pass and does not look again at the text it inserts, so the ampersand of an
// inserted entity is not escaped a second time. The result may outgrow the reserved size.
template <typename Text, typename Map> Text escapeWithMap(const Text& text, const Map& map)
{
    Text result;
    result.reserve(text.size());
    for (auto unit : text)
    {
        const auto found = map.find(unit);
        if (found != map.end())
            result += found->second;
        else
            result.push_back(unit);
    }
    return result;
}

template <typename Text> std::map<typename Text::value_type, Text> makeEscapeMap()
{
    std::map<typename Text::value_type, Text> map;
    // Going through unsigned char keeps a key from being sign-extended in the 16-bit and 32-bit
    // maps. The entity text is widened one character at a time.
    for (const auto& [c, entity] : xmlEntityMap())
        map.emplace(static_cast<unsigned char>(c), Text(entity.begin(), entity.end()));
    return map;
}

} // namespace

utf8::utf8(const char* text) : base(bytesOf(text)) {}

// Takes exactly length bytes, so zero bytes inside the data are kept, unlike in the constructor
// above.
utf8::utf8(const char* data, size_type length) : base(reinterpret_cast<const unsigned char*>(data), length) {}

// Copies the bytes without checking that they are UTF-8; validateUTF8 does that.
utf8::utf8(const std::string& text) : base(text.begin(), text.end()) {}

std::string utf8::toStdString() const
{
    return std::string(begin(), end());
}

utf8& utf8::operator+=(const utf8& other)
{
    append(other);
    return *this;
}

utf8& utf8::operator+=(unsigned char byte)
{
    push_back(byte);
    return *this;
}

utf8& utf8::operator+=(const unsigned char* zeroTerminated)
{
    append(zeroTerminated, zeroTerminatedLength(zeroTerminated));
    return *this;
}

// The sizes are compared first, so that memcmp stays within both ranges; it is skipped for length
// 0, where begin may be null.
bool equals(const utf8& s, const char* begin, const char* end)
{
    const auto length = static_cast<std::size_t>(end - begin);
    return s.size() == length && (length == 0 || std::memcmp(s.data(), begin, length) == 0);
}

// A null text equals an empty string here.
bool operator==(const utf8& s, const char* text)
{
    return equals(s, text, text + zeroTerminatedLength(text));
}

utf8& operator+=(utf8& s, const char* text)
{
    s.append(reinterpret_cast<const unsigned char*>(text), zeroTerminatedLength(text));
    return s;
}

utf8& operator+=(utf8& s, const std::string& text)
{
    s.append(text.begin(), text.end());
    return s;
}

utf8 operator+(const utf8& a, const utf8& b)
{
    utf8 result(a);
    result.append(b);
    return result;
}

// A null b adds nothing, whereas a null a in the next overload throws std::logic_error from the
// utf8 constructor.
utf8 operator+(const utf8& a, const char* b)
{
    utf8 result(a);
    result += b;
    return result;
}

utf8 operator+(const char* a, const utf8& b)
{
    utf8 result(a);
    result.append(b);
    return result;
}

utf8 operator+(const std::string& a, const utf8& b)
{
    utf8 result(a);
    result.append(b);
    return result;
}

utf8 operator+(const utf8& a, const std::string& b)
{
    utf8 result(a);
    result += b;
    return result;
}

// Adds to what the target holds; the toUTF8 functions clear it first.
void appendUTF8(std::uint32_t codePoint, std::string& target)
{
    appendUTF8To(codePoint, target);
}

void appendUTF8(std::uint32_t codePoint, utf8& target)
{
    appendUTF8To(codePoint, target);
}

namespace
{

template <typename Target> void encodeUTF8(const utf32& text, bool byteOrderMarkWanted, Target& target)
{
    target.clear();
    // In UTF-8 the mark becomes the bytes EF BB BF.
    if (byteOrderMarkWanted)
        appendUTF8To(byteOrderMark, target);
    for (std::uint32_t cp : text)
        appendUTF8To(cp, target);
}

} // namespace

void toUTF8(const utf32& text, bool byteOrderMarkWanted, std::string& target)
{
    encodeUTF8(text, byteOrderMarkWanted, target);
}

void toUTF8(const utf32& text, bool byteOrderMarkWanted, utf8& target)
{
    encodeUTF8(text, byteOrderMarkWanted, target);
}

utf8 toUTF8(const utf32& text, bool byteOrderMarkWanted)
{
    utf8 result;
    encodeUTF8(text, byteOrderMarkWanted, result);
    return result;
}

void toUTF16(const utf32& text, bool byteOrderMarkWanted, bool littleEndian, utf16& target)
{
    target.clear();
    // Every unit goes through here, the mark included, so all of them get the same byte order.
    auto put = [&](std::uint32_t unit)
    {
        const auto u = static_cast<std::uint16_t>(unit);
        target.push_back(littleEndian ? u : swapBytes(u));
    };
    if (byteOrderMarkWanted)
        put(byteOrderMark);
    for (std::uint32_t cp : text)
    {
        // Subtracting 0x10000 does not touch the low ten bits, so the low half can be taken from
        // cp itself: 0x1F600 gives D83D and DE00. Code points should not exceed 0x10FFFF, since
        // the mask cuts off higher bits.
        if (cp > 0xFFFF)
        {
            put(0xD800 | (((cp - 0x10000) >> 10) & 0x3FF));
            put(0xDC00 | (cp & 0x3FF));
        }
        else
            put(cp);
    }
}

utf16 toUTF16(const utf32& text, bool byteOrderMarkWanted, bool littleEndian)
{
    utf16 result;
    toUTF16(text, byteOrderMarkWanted, littleEndian, result);
    return result;
}

void fromUTF8(const unsigned char* data, std::size_t length, utf32& target, bool lenient)
{
    decodeUTF8(data, length, target, lenient);
}

void fromUTF8(const unsigned char* zeroTerminated, utf32& target, bool lenient)
{
    decodeUTF8(zeroTerminated, zeroTerminatedLength(zeroTerminated), target, lenient);
}

void fromUTF8(const char* zeroTerminated, utf32& target, bool lenient)
{
    fromUTF8(reinterpret_cast<const unsigned char*>(zeroTerminated), target, lenient);
}

void fromUTF8(const utf8& text, utf32& target, bool lenient)
{
    decodeUTF8(text.data(), text.size(), target, lenient);
}

void fromUTF8(const std::string& text, utf32& target, bool lenient)
{
    decodeUTF8(reinterpret_cast<const unsigned char*>(text.data()), text.size(), target, lenient);
}

namespace
{

// The returning shapes of the decoders, built on the filling ones.
template <typename... Input> utf32 decoded(bool lenient, const Input&... input)
{
    utf32 result;
    // The utf32 argument after the input selects a filling overload; the types of the input decide
    // which one.
    fromUTF8(input..., result, lenient);
    return result;
}

// Mirrors decoded, with the byte order passed before lenient as the filling fromUTF16 expects.
template <typename... Input> utf32 decoded16(bool littleEndian, bool lenient, const Input&... input)
{
    utf32 result;
    fromUTF16(input..., result, littleEndian, lenient);
    return result;
}

} // namespace

utf32 fromUTF8(const unsigned char* data, std::size_t length, bool lenient)
{
    return decoded(lenient, data, length);
}

utf32 fromUTF8(const unsigned char* zeroTerminated, bool lenient)
{
    return decoded(lenient, zeroTerminated);
}

utf32 fromUTF8(const char* zeroTerminated, bool lenient)
{
    return decoded(lenient, zeroTerminated);
}

utf32 fromUTF8(const utf8& text, bool lenient)
{
    return decoded(lenient, text);
}

utf32 fromUTF8(const std::string& text, bool lenient)
{
    return decoded(lenient, text);
}

// Decodes into a string that is thrown away: a normal return means the text was accepted, and
// badUnicodeData reports the first bad place.
void validateUTF8(const utf8& text, bool lenient)
{
    utf32 ignored;
    fromUTF8(text, ignored, lenient);
}

void fromUTF16(const std::uint16_t* data, std::size_t count, utf32& target, bool littleEndian, bool lenient)
{
    decodeUTF16(data, count, target, littleEndian, lenient);
}

void fromUTF16(const std::uint16_t* zeroTerminated, utf32& target, bool littleEndian, bool lenient)
{
    decodeUTF16(zeroTerminated, zeroTerminatedLength(zeroTerminated), target, littleEndian, lenient);
}

void fromUTF16(const utf16& text, utf32& target, bool littleEndian, bool lenient)
{
    decodeUTF16(text.data(), text.size(), target, littleEndian, lenient);
}

utf32 fromUTF16(const std::uint16_t* data, std::size_t count, bool littleEndian, bool lenient)
{
    return decoded16(littleEndian, lenient, data, count);
}

utf32 fromUTF16(const std::uint16_t* zeroTerminated, bool littleEndian, bool lenient)
{
    return decoded16(littleEndian, lenient, zeroTerminated);
}

utf32 fromUTF16(const utf16& text, bool littleEndian, bool lenient)
{
    return decoded16(littleEndian, lenient, text);
}

// Each byte becomes one code point without any decoding, as in Latin-1: byte E9 becomes U+00E9.
void assignBytes(const unsigned char* data, std::size_t length, utf32& target)
{
    target.assign(data, data + length);
}

void assignBytes(const unsigned char* zeroTerminated, utf32& target)
{
    assignBytes(zeroTerminated, zeroTerminatedLength(zeroTerminated), target);
}

void assignBytes(const std::string& bytes, utf32& target)
{
    assignBytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), target);
}

// Widens the bytes as assignBytes does but keeps the text already in the target; a null pointer
// adds nothing.
void appendBytes(const unsigned char* zeroTerminated, utf32& target)
{
    target.append(zeroTerminated, zeroTerminated + zeroTerminatedLength(zeroTerminated));
}

std::string toANSI(const utf8& text, bool latin1)
{
    std::string result;
    try
    {
        // The strict decoding finishes before the first character is added. With latin1 a code
        // point is cut to its low byte, so U+00E9 gives E9 and U+20AC gives AC; without it
        // everything from 0x80 up is left out.
        for (std::uint32_t cp : fromUTF8(text, false))
            if (latin1 || cp < 0x80)
                result.push_back(static_cast<char>(cp & 0xFF));
    }
    catch (const badUnicodeData&)
    {
        // Input that is not UTF-8 is taken as single-byte text: with latin1 its bytes pass
        // unchanged, otherwise only the ASCII ones stay.
        result.clear();
        for (unsigned char byte : text)
            if (latin1 || byte < 0x80)
                result.push_back(static_cast<char>(byte));
    }
    return result;
}

// One map for each unit type, built at its first use, so that later calls only look up and the
// returned reference remains valid.
const std::map<unsigned char, utf8>& xmlEscapeMap8()
{
    static const auto map = makeEscapeMap<utf8>();
    return map;
}

const std::map<std::uint16_t, utf16>& xmlEscapeMap16()
{
    static const auto map = makeEscapeMap<utf16>();
    return map;
}

const std::map<std::uint32_t, utf32>& xmlEscapeMap32()
{
    static const auto map = makeEscapeMap<utf32>();
    return map;
}

utf8 escapeXML(const utf8& text)
{
    return escapeWithMap(text, xmlEscapeMap8());
}

utf16 escapeXML(const utf16& text)
{
    return escapeWithMap(text, xmlEscapeMap16());
}

utf32 escapeXML(const utf32& text)
{
    return escapeWithMap(text, xmlEscapeMap32());
}

} // namespace uniString

std::string xmlEscapeCopy(const std::string& text)
{
    return xmlEscape(text, false);
}

uniString::utf8 xmlEscapeEntities(const uniString::utf8& text)
{
    // The bytes go through std::string and back unchanged apart from the escaping; the maps used
    // by escapeXML play no part here.
    return uniString::utf8(xmlEscape(text.toStdString(), true));
}
