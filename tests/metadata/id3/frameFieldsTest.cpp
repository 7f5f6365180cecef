/*
 * Feeds hand-written frame bodies to the ID3V2 field decoder and compares the resulting list of
 * UTF-8 strings with what each body should give. Most cases go through decoded, which looks up the
 * format string by frame ID and passes it to decodeFrameFields, so one table covers lookup and
 * decoding together. The later tests take the format table and base64Encode on their own. Nothing
 * is shared between tests, and the order they run in does not matter.
 */
#include "metadata/id3/frameFields.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using namespace std::string_literals;
using fields = std::vector<std::string>;

// The iterator range copies every byte, so zero bytes inside the string reach the decoder instead
// of ending the body.
std::vector<std::uint8_t> body(const std::string& bytes)
{
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// Both calls inside may throw std::runtime_error; nothing is caught here because the errors test
// reads the message.
fields decoded(const std::string& frameId, const std::string& bytes)
{
    fields result;
    for (const auto& field : ID3V2::decodeFrameFields(body(bytes), ID3V2::frameFormat(frameId)))
        result.push_back(field.toStdString());
    return result;
}

TEST(frameFields, decodesBodiesByFrameFormat)
{
    // Two worked rows: the POPM counter bytes 00 00 01 00 are big-endian and give "256"; the nine
    // PCNT bytes 01, seven zeros, 02 stand for 2^64 + 2, and only the low 64 bits stay, so "2".
    // Empty fields are dropped only at the end of the list: a zero language before a description
    // still yields "".
    struct
    {
        const char* what;
        const char* frameId;
        // The s suffix is needed, since a plain literal would be cut at its first zero byte. Some
        // literals are split because a hex escape takes every hex digit after it: "\xFEA" would be
        // one escape.
        std::string bytes;
        fields expected;
    } const cases[] = {
        {"comment without final terminator", "COMM", "\0engdesc\0the text"s, {"eng", "desc", "the text"}},
        {"comment with zero language", "COMM", "\0\0\0\0desc\0text"s, {"", "desc", "text"}},
        {"comment language out of range", "COMM", "\0e{gd\0t"s, {"", "d", "t"}},
        {"latin-1 text", "TIT2", "\0Caf\xE9"s, {"Caf\xC3\xA9"}},
        {"utf-16 little-endian mark",
         "TIT2",
         "\x01\xFF\xFE"
         "A\0\xE9\0"s,
         {"A\xC3\xA9"}},
        {"utf-16 big-endian mark", "TIT2", "\x01\xFE\xFF\0A\0\xE9"s, {"A\xC3\xA9"}},
        {"utf-16 without mark is little-endian",
         "TIT2",
         "\x01"
         "A\0B\0"s,
         {"AB"}},
        {"utf-16be without mark", "TIT2", "\x02\0A\0B"s, {"AB"}},
        {"utf-16be with a mark obeys it",
         "TIT2",
         "\x02\xFF\xFE"
         "A\0"s,
         {"A"}},
        {"utf-16 surrogate pair", "TIT2", "\x01\xFF\xFE\x3D\xD8\x00\xDE"s, {"\xF0\x9F\x98\x80"}},
        {"utf-16 odd trailing byte ignored",
         "TIT2",
         "\x01"
         "A\0B"s,
         {"A"}},
        {"utf-8 text", "TIT2", "\x03\xC3\xA9t\xC3\xA9\0"s, {"\xC3\xA9t\xC3\xA9"}},
        {"text frame keeps only its first text", "TPE1", "\0one\0two"s, {"one"}},
        {"people list keeps every text", "IPLS", "\0one\0two\0"s, {"one", "two"}},
        {"utf-16 list",
         "WFED",
         "\x01\xFF\xFE"
         "a\0\0\0\xFF\xFE"
         "b\0\0\0"s,
         {"a", "b"}},
        {"encoding byte only", "TIT2", "\0"s, {}},
        {"encoding byte and terminator", "TIT2", "\0\0"s, {}},
        {"user text", "TXXX", "\0replaygain_track_gain\0-6.20 dB\0"s, {"replaygain_track_gain", "-6.20 dB"}},
        {"user text with empty description", "TXXX", "\0\0value"s, {"", "value"}},
        {"user url", "WXXX", "\0desc\0http://x/"s, {"desc", "http://x/"}},
        {"url frame", "WOAR", "http://a/\0http://b/"s, {"http://a/", "http://b/"}},
        {"rating only", "POPM", "me@x\0\xFF"s, {"me@x", "255"}},
        {"rating and counter", "POPM", "me@x\0\xFF\0\0\x01\0"s, {"me@x", "255", "256"}},
        {"counter modulo 2^64", "PCNT", "\x01\0\0\0\0\0\0\0\x02"s, {"2"}},
        {"private data base64", "PRIV", "owner\0\x80\xFF\x00\x7F"s, {"owner", "gP8Afw=="}},
        {"unique id", "UFID", "http://o\0ID"s, {"http://o", "SUQ="}},
        {"cd identifier", "MCDI", "\x01\x02\x03"s, {"AQID"}},
        {"general object",
         "GEOB",
         "\0text/plain\0a.txt\0desc\0obj"s,
         {"text/plain", "a.txt", "desc", "b2Jq"}},
        {"picture",
         "APIC",
         "\0image/png\0\x03"
         "cover\0\x89PNG"s,
         {"image/png", "3", "cover", "iVBORw=="}},
        {"picture with empty description",
         "APIC",
         "\0image/jpeg\0\0\0\xFF\xD8"s,
         {"image/jpeg", "0", "", "/9g="}},
        {"lyrics", "USLT", "\0eng\0la la"s, {"eng", "", "la la"}},
        {"trailing empty fields dropped", "COMM", "\0\0\0\0\0\0"s, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decoded(c.frameId, c.bytes), c.expected) << c.what;
}

TEST(frameFields, pictureDataOfAnySizeBecomesBase64)
{
    // 70000 is 3 * 23333 + 1, so the last group holds one byte and the encoding ends in padding:
    // (70000 + 2) / 3 * 4 = 93336 characters.
    std::string data(70000, '\0');
    // The values wrap at 256, and as 7 is odd each run of 256 bytes holds every byte value, zeros
    // included; the data field must not stop at one.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    std::string expected;
    // The expected text comes from the same encoder, so this test is about size and field limits;
    // the encoding itself is checked against fixed strings in base64MatchesTheStandardEncoding.
    ID3V2::base64Encode(reinterpret_cast<const unsigned char*>(data.data()), data.size(), expected);
    const fields result = decoded("APIC", "\0image/png\0\x03\0"s + data);
    ASSERT_EQ(result.size(), 4u);
    EXPECT_EQ(result[3], expected);
    EXPECT_EQ(result[3].size(), (data.size() + 2) / 3 * 4);
}

TEST(frameFields, errors)
{
    struct
    {
        const char* frameId;
        std::string bytes;
        // The number in the message is the encoding byte as an unsigned value, so 0xFF must read
        // 255 and not -1.
        const char* error;
    } const cases[] = {
        {"COMM", "\0en"s, "not enough data"},
        {"TIT2", "\x04text"s, "unknown encoding 4"},
        {"TIT2", "\xFFtext"s, "unknown encoding 255"},
        {"TIT2", "\x03\xC3"s, "Bad UTF-8 data. Ending sequence is incomplete"},
        {"TIT2", "\x01\xFF\xFE\x3D\xD8"s, "Bad UTF-16 data. Ending sequence is incomplete"},
    };
    for (const auto& c : cases)
    {
        // Caught by hand rather than with EXPECT_THROW so that the exact text can be compared.
        try
        {
            decoded(c.frameId, c.bytes);
            ADD_FAILURE() << "no error for " << c.frameId;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(e.what(), c.error) << c.frameId;
        }
    }
}

TEST(frameFields, formatsByFrameId)
{
    // Compared with the bodies in the first test, "e" is the encoding byte and adds no field, "c"
    // is one byte shown as a decimal number, and "b" is the rest of the body in base64.
    struct
    {
        const char* frameId;
        const char* format;
    } const cases[] = {
        {"PRIV", "u b"},     {"PCNT", "y"},       {"GEOB", "e u s s b"}, {"UFID", "u b"},
        {"POPM", "u c y"},   {"IPLS", "e s+"},    {"WXXX", "e s u"},     {"WFED", "e s+"},
        {"COMM", "e l s s"}, {"USLT", "e l s s"}, {"APIC", "e u c s b"}, {"MCDI", "b"},
        {"TXXX", "e s s"},   {"TIT2", "e s"},     {"TYER", "e s"},       {"WCOM", "u+"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(ID3V2::frameFormat(c.frameId), c.format) << c.frameId;
    // The lookup has no default and is case-sensitive: a near miss, an empty ID and a lower-case
    // ID all throw.
    for (const char* unknown : {"XYZ1", "APIX", "", "tit2"})
        EXPECT_THROW(ID3V2::frameFormat(unknown), std::runtime_error) << unknown;
}

TEST(frameFields, emptyBodyOrFormatGivesNoFields)
{
    // An empty body is not an error even though the format asks for an encoding byte; a COMM body
    // cut inside its language does throw.
    EXPECT_TRUE(ID3V2::decodeFrameFields({}, "e s").empty());
    EXPECT_TRUE(ID3V2::decodeFrameFields(body("\0abc"s), "").empty());
}

TEST(frameFields, base64MatchesTheStandardEncoding)
{
    // The lengths cover no padding, one and two padding characters; FB FF BF splits into 62, 63,
    // 62, 63 and so reaches the last two digits, + and /.
    struct
    {
        std::string bytes;
        const char* encoded;
    } const cases[] = {
        {"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xFB\xFF\xBF"s, "+/+/"},
    };
    for (const auto& c : cases)
    {
        // Starting with text in the string shows that the encoder appends and keeps what was
        // there.
        std::string out = "prefix:";
        ID3V2::base64Encode(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(), out);
        EXPECT_EQ(out, std::string("prefix:") + c.encoded);
    }
}

} // namespace
