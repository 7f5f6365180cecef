/*
 * Decodes a frame body by walking a format string letter by letter. fieldReader holds the state
 * the letters share: the position, the count of bytes left and the current encoding. The encoding
 * read for an "e" applies to the "s" texts after it, so "e" has to come first in a format.
 * Decoding ends with the format or with the bytes, whichever comes first, so a short body gives
 * fewer fields and no error.
 */
#include "metadata/id3/frameFields.h"

#include "runtime/text/base64.h"
#include "runtime/text/stringUtil.h"

#include <cstring>
#include <stdexcept>

namespace ID3V2
{

namespace
{

struct namedFormat
{
    const char* frameId;
    const char* format;
};

// Searched before the rules for a first letter T or W, which is how TXXX, WXXX and WFED get
// formats other than the general ones.
constexpr namedFormat namedFormats[] = {
    {"PRIV", "u b"},       {"PCNT", "y"},     {"GEOB", "e u s s b"}, {"UFID", "u b"},     {"POPM", "u c y"},
    {"IPLS", "e s+"},      {"WXXX", "e s u"}, {"WFED", "e s+"},      {"COMM", "e l s s"}, {"USLT", "e l s s"},
    {"APIC", "e u c s b"}, {"MCDI", "b"},     {"TXXX", "e s s"},
};

// Points into the body without copying it, so the vector must outlive the reader and stay
// unchanged. The read methods other than readLanguage do not check for data; decodeFrameFields
// asks exhausted() before each letter, which assures them of at least one byte.
class fieldReader
{
public:
    explicit fieldReader(const std::vector<std::uint8_t>& body)
        : m_data(body.data()), m_remaining(static_cast<long long>(body.size()))
    {
    }

    bool exhausted() const { return m_remaining <= 0; }

    void readEncoding() { m_encoding = take(1)[0]; }

    uniString::utf8 readLanguage()
    {
        if (m_remaining < 3)
            throw std::runtime_error("not enough data");
        // The three bytes are consumed even when the code is rejected, so the next text still
        // starts at the right place. The rejected code becomes an empty field and keeps the later
        // fields in position.
        const std::uint8_t* code = take(3);
        for (int i = 0; i < 3; ++i)
            if (code[i] < '0' || code[i] > 'z')
                return {};
        return uniString::utf8(code, code + 3);
    }

    uniString::utf8 readText() { return readTextIn(m_encoding); }
    uniString::utf8 readLatin1() { return readTextIn(0); }

    uniString::utf8 readByteNumber() { return uniString::utf8(tos(static_cast<unsigned>(take(1)[0]))); }

    uniString::utf8 readNumber()
    {
        std::uint64_t number = 0;
        const std::size_t count = static_cast<std::size_t>(m_remaining);
        const std::uint8_t* bytes = take(count);
        // Big-endian over all remaining bytes: 01 02 gives 258. With more than eight bytes the
        // earlier ones are shifted out.
        for (std::size_t i = 0; i < count; ++i)
            number = (number << 8) | bytes[i];
        return uniString::utf8(tos(number));
    }

    uniString::utf8 readBase64()
    {
        // The count is saved before take runs, because take lowers m_remaining.
        const std::size_t count = static_cast<std::size_t>(m_remaining);
        std::string encoded;
        base64Encode(take(count), count, encoded);
        return uniString::utf8(encoded);
    }

private:
    // Advances over count bytes, which the caller has checked are there.
    const std::uint8_t* take(std::size_t count)
    {
        const std::uint8_t* start = m_data + m_position;
        m_position += count;
        m_remaining -= static_cast<long long>(count);
        return start;
    }

    uniString::utf8 readTextIn(int encoding)
    {
        const std::uint8_t* start = m_data + m_position;
        const std::size_t available = static_cast<std::size_t>(m_remaining);
        uniString::utf32 codePoints;
        std::size_t consumed = 0;
        switch (encoding)
        {
        case 0:
        case 3:
        {
            // A single zero byte ends the text in these encodings; without one the text runs to
            // the end of the body.
            const void* zero = std::memchr(start, 0, available);
            const std::size_t length = zero ? static_cast<const std::uint8_t*>(zero) - start : available;
            if (encoding == 0)
                uniString::assignBytes(start, length, codePoints);
            else
                uniString::fromUTF8(start, length, codePoints, false);
            // The terminator is counted even when it is missing. An unterminated "abc" consumes 4
            // of 3 bytes and leaves m_remaining at -1, which exhausted() also takes as the end.
            consumed = length + 1;
            break;
        }
        case 1:
        case 2:
        {
            uniString::utf16 units;
            // Works in pairs of bytes, so an odd byte at the end is ignored.
            for (std::size_t i = 0; i + 1 < available; i += 2)
            {
                // Storage form: the two bytes as stored, read little-endian.
                const auto unit = static_cast<std::uint16_t>(start[i] | (start[i + 1] << 8));
                if (unit == 0)
                    break;
                units.push_back(unit);
            }
            uniString::fromUTF16(units, codePoints, encoding == 1, false);
            // Two bytes for each unit and two for the terminator: two units consume 6 bytes. A
            // missing terminator takes m_remaining below zero here too.
            consumed = 2 * units.size() + 2;
            break;
        }
        default:
            throw std::runtime_error("unknown encoding " + tos(encoding));
        }
        m_position += consumed;
        m_remaining -= static_cast<long long>(consumed);
        return uniString::toUTF8(codePoints, false);
    }

    const std::uint8_t* m_data;
    std::size_t m_position = 0;
    long long m_remaining; // below zero once a text ran to the end unterminated
    // Stays 0, which reads as Latin-1, until an "e" sets it.
    int m_encoding = 0;
};

// The index of the letter that a "+" at plus repeats, or plus itself when
// there is none.
std::size_t repeatedLetter(const char* format, std::size_t plus)
{
    // Steps back over spaces and other plus signs: in "e s+" the plus at 3 finds the "s" at 2.
    for (std::size_t i = plus; i-- > 0;)
        if (format[i] != ' ' && format[i] != '+')
            return i;
    return plus;
}

} // namespace

const char* frameFormat(const std::string& frameId)
{
    for (const namedFormat& entry : namedFormats)
        if (frameId == entry.frameId)
            return entry.format;
    // Reached by ids without an entry of their own, so TIT2 gets "e s" here.
    if (!frameId.empty() && frameId[0] == 'T')
        return "e s";
    if (!frameId.empty() && frameId[0] == 'W')
        return "u+";
    throw std::runtime_error("not supported");
}

std::vector<uniString::utf8> decodeFrameFields(const std::vector<std::uint8_t>& body, const char* format)
{
    std::vector<uniString::utf8> fields;
    const std::size_t formatLength = std::strlen(format);
    if (formatLength != 0 && !body.empty())
    {
        fieldReader reader(body);
        for (std::size_t i = 0; i < formatLength && !reader.exhausted();)
        {
            std::size_t next = i + 1;
            switch (format[i])
            {
            case 'e':
                reader.readEncoding();
                break;
            case 'l':
                fields.push_back(reader.readLanguage());
                break;
            case 's':
                fields.push_back(reader.readText());
                break;
            case 'u':
                fields.push_back(reader.readLatin1());
                break;
            case 'c':
                fields.push_back(reader.readByteNumber());
                break;
            case 'y':
                fields.push_back(reader.readNumber());
                break;
            case 'b':
                fields.push_back(reader.readBase64());
                break;
            case '+':
                // Going back to the letter runs it again and then meets the plus again, until the
                // bytes are used up. This ends because a text consumes at least its terminator,
                // even when it is empty.
                if (const std::size_t letter = repeatedLetter(format, i); letter != i)
                    next = letter;
                break;
            // Spaces in a format just separate the letters.
            default:
                break;
            }
            i = next;
        }
    }
    // Only the tail is trimmed; an empty field in the middle stays, since callers tell fields
    // apart by position. A comment with language "eng" and two empty texts comes back as one
    // field.
    while (!fields.empty() && fields.back().empty())
        fields.pop_back();
    return fields;
}

// The leading :: picks the global function; without it this function would call itself.
void base64Encode(const unsigned char* bytes, std::size_t count, std::string& output)
{
    ::base64Encode(bytes, count, output);
}

} // namespace ID3V2
