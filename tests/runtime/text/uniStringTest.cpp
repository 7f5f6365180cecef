/*
 * Pins down the conversions between UTF-8, UTF-16 and UTF-32, with utf32 as the hub: fromUTF8 and
 * fromUTF16 decode into it, toUTF8 and toUTF16 encode out of it. The decoders check the structure
 * of sequences rather than the validity of code points, so overlong forms, UTF-8 encoded
 * surrogates and values above 0x10FFFF pass. Broken structure raises badUnicodeData, whose message
 * carries hexadecimal numbers, and leaves the target as it was. The last flag of the decoders
 * selects the lenient mode, which forgives a sequence cut off by the end of the input.
 */
#include "runtime/text/uniString.h"

#include "tests/runtime/textTestSupport.h"

#include <gtest/gtest.h>

#include <type_traits>

using uniString::utf16;
using uniString::utf32;
using uniString::utf8;

TEST(uniStringTypes, areDistinctAndKeepTheBasicStringInterface)
{
    static_assert(!std::is_same_v<utf8, utf16> && !std::is_same_v<utf16, utf32>);
    // A handler for std::runtime_error therefore also catches decoding failures.
    static_assert(std::is_base_of_v<std::runtime_error, uniString::badUnicodeData>);
    utf8 s("hello world");
    EXPECT_EQ(s.size(), 11u);
    EXPECT_EQ(s.find(utf8("world")), 6u);
    EXPECT_EQ(s.substr(6), "world");
    EXPECT_LT(utf8("abc"), utf8("abd"));
    // With an explicit length the zero byte is content; without one the text would end after the
    // 'a'.
    EXPECT_EQ(utf8("a\0b", 3).size(), 3u);
    EXPECT_EQ(utf8(std::string("xy")).toStdString(), "xy");

    utf32 forward = units32({1, 2, 3});
    EXPECT_EQ(utf32(forward.rbegin(), forward.rend()), units32({3, 2, 1}));
    // Without a count the units are read up to the first zero, which is not stored.
    const std::uint16_t zeroTerminated[] = {0x41, 0x42, 0};
    EXPECT_EQ(utf16(zeroTerminated), units16({0x41, 0x42}));
}

TEST(uniStringOperators, nullCStringsAndConcatenation)
{
    // A null pointer compares equal to an empty string, although building a string from null
    // throws below.
    EXPECT_TRUE(utf8() == static_cast<const char*>(nullptr));
    // Equality needs equal lengths too: a string that is only the beginning of the other differs,
    // whichever side it is on.
    EXPECT_FALSE(bytes8({0x61, 0x62}) == "abc");
    EXPECT_FALSE(utf8("abc") == "ab");
    EXPECT_TRUE(utf8("abc") == "abc");
    EXPECT_THROW(utf8(static_cast<const char*>(nullptr)), std::logic_error);
    // Null on the left of + throws, while null on the right, as in the next line, adds nothing.
    EXPECT_THROW(static_cast<const char*>(nullptr) + utf8("x"), std::logic_error);
    EXPECT_EQ(utf8("x") + static_cast<const char*>(nullptr), "x");

    EXPECT_EQ(utf8("a") + utf8("b"), "ab");
    EXPECT_EQ("a" + utf8("b"), "ab");
    EXPECT_EQ(utf8("a") + "b", "ab");
    EXPECT_EQ(std::string("a") + utf8("b"), "ab");
    EXPECT_EQ(utf8("a") + std::string("b"), "ab");

    utf8 s;
    const unsigned char tail[] = {'d', 0};
    s += utf8("a");
    s += static_cast<unsigned char>('b');
    s += "c";
    s += tail;
    s += std::string("e");
    EXPECT_EQ(s, "abcde");
}

TEST(uniStringEncode, appendUTF8Lengths)
{
    struct Case
    {
        std::uint32_t codePoint;
        utf8 expected;
    };
    // The rows sit on both sides of the length limits, such as 0x7F and 0x80, or 0x7FF and 0x800.
    // 0x20AC splits into the bit groups 0x2, 0x02 and 0x2C, which gives E2 82 AC. Values above
    // 0x7FFFFFFF take seven bytes: the lead FE carries no payload, so the top two bits land in the
    // first continuation byte, and 0x80000000 starts FE 82.
    const Case cases[] = {
        {0x41, bytes8({0x41})},
        {0x7F, bytes8({0x7F})},
        {0x80, bytes8({0xC2, 0x80})},
        {0xE9, bytes8({0xC3, 0xA9})},
        {0x7FF, bytes8({0xDF, 0xBF})},
        {0x800, bytes8({0xE0, 0xA0, 0x80})},
        {0x20AC, bytes8({0xE2, 0x82, 0xAC})},
        {0xD800, bytes8({0xED, 0xA0, 0x80})},
        {0x1F600, bytes8({0xF0, 0x9F, 0x98, 0x80})},
        {0x10FFFF, bytes8({0xF4, 0x8F, 0xBF, 0xBF})},
        {0x200000, bytes8({0xF8, 0x88, 0x80, 0x80, 0x80})},
        {0x7FFFFFFF, bytes8({0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF})},
        {0x80000000, bytes8({0xFE, 0x82, 0x80, 0x80, 0x80, 0x80, 0x80})},
        {0xFFFFFFFF, bytes8({0xFE, 0x83, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF})},
    };
    for (const auto& c : cases)
    {
        // The text already in the target shows that the call appends and does not replace.
        utf8 out("x");
        uniString::appendUTF8(c.codePoint, out);
        EXPECT_EQ(out, "x" + c.expected) << std::hex << c.codePoint;
        std::string stdOut;
        uniString::appendUTF8(c.codePoint, stdOut);
        EXPECT_EQ(stdOut, c.expected.toStdString()) << std::hex << c.codePoint;
    }
}

TEST(uniStringEncode, toUTF8ReplacesTargetAndWritesMark)
{
    // The byte order mark is written even when there is no text to follow it.
    EXPECT_EQ(uniString::toUTF8(utf32(), true), bytes8({0xEF, 0xBB, 0xBF}));
    EXPECT_EQ(uniString::toUTF8(utf32(), false), utf8());
    utf8 target("old");
    uniString::toUTF8(units32({0x41, 0xE9}), false, target);
    EXPECT_EQ(target, bytes8({0x41, 0xC3, 0xA9}));
    std::string stdTarget("old");
    uniString::toUTF8(units32({0x42}), true, stdTarget);
    EXPECT_EQ(stdTarget, bytesStd({0xEF, 0xBB, 0xBF, 0x42}));
}

TEST(uniStringEncode, toUTF16ByteOrderAndPairs)
{
    // 0x1F600 - 0x10000 is 0xF600. Its upper ten bits, 0x3D, go into 0xD83D and its lower ten,
    // 0x200, into 0xDE00.
    EXPECT_EQ(uniString::toUTF16(units32({0x1F600}), true, true), units16({0xFEFF, 0xD83D, 0xDE00}));
    // With the last flag false the two bytes of each unit are swapped, the mark included: 0xFEFF
    // becomes 0xFFFE and 0xD83D becomes 0x3DD8.
    EXPECT_EQ(uniString::toUTF16(units32({0x1F600}), true, false), units16({0xFFFE, 0x3DD8, 0x00DE}));
    EXPECT_EQ(uniString::toUTF16(units32({0x41, 0xFFFF}), false, true), units16({0x41, 0xFFFF}));
    EXPECT_EQ(uniString::toUTF16(utf32(), false, true), utf16());
    // Only the low 20 bits of cp - 0x10000 go into the pair.
    EXPECT_EQ(uniString::toUTF16(units32({0x110000}), false, true), units16({0xD800, 0xDC00}));
    utf16 target = units16({1, 2, 3});
    uniString::toUTF16(units32({0x42}), false, true, target);
    EXPECT_EQ(target, units16({0x42}));
}

TEST(uniStringDecode, validSequences)
{
    struct Case
    {
        utf8 input;
        utf32 expected;
    };
    // A byte order mark yields no code point, neither at the start nor after the 0x41. The
    // two-byte form C0 80 decodes to 0, and an encoded surrogate comes out as 0xD800.
    const Case cases[] = {
        {utf8(), utf32()},
        {bytes8({0xC3, 0xA9}), units32({0xE9})},
        {bytes8({0xC0, 0x80}), units32({0})},
        {bytes8({0xED, 0xA0, 0x80}), units32({0xD800})},
        {bytes8({0xF8, 0x88, 0x80, 0x80, 0x80}), units32({0x200000})},
        {bytes8({0xEF, 0xBB, 0xBF, 0x41, 0xEF, 0xBB, 0xBF}), units32({0x41})},
        {bytes8({0xF0, 0x9F, 0x98, 0x80, 0x7A}), units32({0x1F600, 0x7A})},
        {bytes8({0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}), units32({0x7FFFFFFF})},
        {bytes8({0xFE, 0x83, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}), units32({0xFFFFFFFF})},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(uniString::fromUTF8(c.input, false), c.expected);
        // Validation has to reach the same verdict as decoding, so each row goes through both.
        EXPECT_NO_THROW(uniString::validateUTF8(c.input, false));
    }
}

TEST(uniStringDecode, everyCodePointRoundTrips)
{
    // The samples lie around the length limits, up to 0x3FFFFFF, the last value in five bytes, and
    // 0x4000000, the first in six. 0xFEFF could not be among them, because the decoder drops it as
    // a mark.
    const std::uint32_t samples[] = {0,      0x7F,    0x80,     0x7FF,     0x800,
                                     0xFFFF, 0x10000, 0x10FFFF, 0x3FFFFFF, 0x4000000};
    utf32 text(samples, samples + std::size(samples));
    // The encoder writes a mark here and the decoder removes it again, so the texts still match.
    EXPECT_EQ(uniString::fromUTF8(uniString::toUTF8(text, true), false), text);
}

TEST(uniStringDecode, brokenStructureReportsCodeAndPosition)
{
    struct Case
    {
        utf8 input;
        const char* message;
    };
    // Positions are zero-based byte offsets in hexadecimal: after ten characters the bad byte is
    // at a, after 26 at 1a. When a continuation byte is missing, the byte found in its place is
    // reported and not the lead, so C3 41 names 41 at position 1. Input that ends too early has no
    // such byte and gets a message without a position.
    const Case cases[] = {
        {bytes8({0x41, 0x80}), "Bad UTF-8 code (80) at position 1"},
        {bytes8({0xC3, 0x41}), "Bad UTF-8 code (41) at position 1"},
        {bytes8({0xFF}), "Bad UTF-8 code (ff) at position 0"},
        {bytes8({0xE2, 0x82}), "Bad UTF-8 data. Ending sequence is incomplete"},
        {bytes8({0xFE, 0x80}), "Bad UTF-8 data. Ending sequence is incomplete"},
        {utf8("0123456789") + bytes8({0xBF}), "Bad UTF-8 code (bf) at position a"},
        {utf8("0123456789abcdefghijklmnop") + bytes8({0xFF}), "Bad UTF-8 code (ff) at position 1a"},
        {bytes8({0xE2, 0x82, 0xC3, 0xA9}), "Bad UTF-8 code (c3) at position 2"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(errorText([&] { uniString::fromUTF8(c.input, false); }), c.message);
        EXPECT_THROW(uniString::validateUTF8(c.input, false), uniString::badUnicodeData);
    }
}

TEST(uniStringDecode, failureKeepsTargetAndLenientEndsGracefully)
{
    // The 0x41 before the bad byte is valid, yet the target keeps its old content, so nothing may
    // be written to it until the whole input has been decoded.
    utf32 target = units32({7, 8});
    EXPECT_THROW(uniString::fromUTF8(bytes8({0x41, 0x80}), target, false), uniString::badUnicodeData);
    EXPECT_EQ(target, units32({7, 8}));

    // The cut sequence yields the payload bits gathered so far: 2 from E2 and 2 from 82 make 2 <<
    // 6 | 2, which is 0x82.
    EXPECT_EQ(uniString::fromUTF8(bytes8({0x41, 0xE2, 0x82}), true), units32({0x41, 0x02 << 6 | 0x02}));
    // A cut mark is not recognised as one: 0xF << 6 | 0x3B gives 0x3FB.
    EXPECT_EQ(uniString::fromUTF8(bytes8({0xEF, 0xBB}), true), units32({0x3FB}));
    EXPECT_NO_THROW(uniString::validateUTF8(bytes8({0xC3}), true));
    // Lenient mode still refuses broken structure inside the input.
    EXPECT_THROW(uniString::fromUTF8(bytes8({0x80}), true), uniString::badUnicodeData);
}

TEST(uniStringDecode, inputFormsAgree)
{
    // The closing zero serves the forms that take no length; those with a length are given 3 and
    // leave it out.
    const unsigned char raw[] = {0xC3, 0xA9, 0x41, 0};
    const utf32 expected = units32({0xE9, 0x41});
    EXPECT_EQ(uniString::fromUTF8(raw, 3, false), expected);
    EXPECT_EQ(uniString::fromUTF8(raw, false), expected);
    EXPECT_EQ(uniString::fromUTF8(reinterpret_cast<const char*>(raw), false), expected);
    EXPECT_EQ(uniString::fromUTF8(bytesStd({0xC3, 0xA9, 0x41}), false), expected);
    // Null decodes to empty text without an error. The casts are needed to pick the overload.
    EXPECT_EQ(uniString::fromUTF8(static_cast<const unsigned char*>(nullptr), false), utf32());
    EXPECT_EQ(uniString::fromUTF8(static_cast<const char*>(nullptr), false), utf32());
    const unsigned char withZero[] = {0x41, 0x00, 0x42};
    EXPECT_EQ(uniString::fromUTF8(withZero, 3, false), units32({0x41, 0, 0x42}));
}

TEST(uniStringDecode16, marksPairsAndByteOrder)
{
    struct Case
    {
        utf16 input;
        bool littleEndian;
        utf32 expected;
    };
    // A mark overrides the flag passed in and is left out of the result: 0xFFFE 0x4100 gives 0x41
    // with either setting.
    const Case cases[] = {
        {utf16(), true, utf32()},
        {units16({0xFEFF, 0x0041}), true, units32({0x41})},
        {units16({0xFEFF, 0x0041}), false, units32({0x41})},
        {units16({0xFFFE, 0x4100}), true, units32({0x41})},
        {units16({0xFFFE, 0x4100}), false, units32({0x41})},
        {units16({0xD83D, 0xDE00}), true, units32({0x1F600})},
        {units16({0x3DD8, 0x00DE}), false, units32({0x1F600})},
        // A mark in the middle switches the order for what follows.
        {units16({0x0041, 0xFFFE, 0x4200, 0xFEFF, 0x0043}), true, units32({0x41, 0x42, 0x43})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(uniString::fromUTF16(c.input, c.littleEndian, false), c.expected);

    const std::uint16_t zeroTerminated[] = {0xD83D, 0xDE00, 0x41, 0};
    EXPECT_EQ(uniString::fromUTF16(zeroTerminated, true, false), units32({0x1F600, 0x41}));
    // The count is in 16-bit units and not in code points, so 2 covers just the one pair.
    EXPECT_EQ(uniString::fromUTF16(zeroTerminated, 2, true, false), units32({0x1F600}));
    EXPECT_EQ(uniString::fromUTF16(static_cast<const std::uint16_t*>(nullptr), true, false), utf32());
}

TEST(uniStringDecode16, loneSurrogates)
{
    struct Case
    {
        utf16 input;
        const char* message;
    };
    // Positions count units, and a leading mark takes up position 0. After a high surrogate the
    // unit that should have been the low one is reported, even if it is another high surrogate.
    const Case cases[] = {
        {units16({0xDC00}), "Bad UTF-16 code (dc00) at position 0"},
        {units16({0xFEFF, 0xDC00}), "Bad UTF-16 code (dc00) at position 1"},
        {units16({0xD800, 0x0041}), "Bad UTF-16 code (41) at position 1"},
        {units16({0xD800, 0xD800}), "Bad UTF-16 code (d800) at position 1"},
        {units16({0x0041, 0xD800}), "Bad UTF-16 data. Ending sequence is incomplete"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorText([&] { uniString::fromUTF16(c.input, true, false); }), c.message);
    // The code is reported after the byte swap: 0x00DC in the input is named dc00.
    EXPECT_EQ(errorText([] { uniString::fromUTF16(units16({0x00DC}), false, false); }),
              "Bad UTF-16 code (dc00) at position 0");

    utf32 target = units32({9});
    EXPECT_THROW(uniString::fromUTF16(units16({0xDC00}), target, true, false), uniString::badUnicodeData);
    EXPECT_EQ(target, units32({9}));
    // A high surrogate at the very end is dropped in lenient mode, unlike a cut UTF-8 sequence,
    // which still yields a value.
    EXPECT_EQ(uniString::fromUTF16(units16({0x41, 0xD800}), true, true), units32({0x41}));
}

TEST(uniStringBytes, assignAndAppendLatin1)
{
    const unsigned char raw[] = {0x41, 0xE9, 0xFF, 0};
    utf32 target = units32({5});
    uniString::assignBytes(raw, 2, target);
    // Each byte becomes the code point of the same value without UTF-8 decoding, so 0xE9 alone is
    // fine here.
    EXPECT_EQ(target, units32({0x41, 0xE9}));
    uniString::assignBytes(raw, target);
    EXPECT_EQ(target, units32({0x41, 0xE9, 0xFF}));
    // The std::string brings its own length, so the zero in the middle is kept.
    uniString::assignBytes(bytesStd({0x80, 0x00, 0x01}), target);
    EXPECT_EQ(target, units32({0x80, 0, 1}));
    uniString::appendBytes(raw, target);
    EXPECT_EQ(target, units32({0x80, 0, 1, 0x41, 0xE9, 0xFF}));
}

TEST(uniStringToANSI, latin1And7BitWithRawFallback)
{
    struct Case
    {
        utf8 input;
        bool latin1;
        std::string expected;
    };
    // The input is decoded as UTF-8 first; if that fails, its bytes are taken as they are, which
    // is how the lone 0xE9 after "caf" survives in Latin-1. Code points above 0xFF keep only their
    // low byte, so 0x20AC becomes 0xAC. In 7-bit mode whatever lies above ASCII is left out, with
    // no substitute.
    const Case cases[] = {
        {utf8(), true, ""},
        {bytes8({0xC3, 0xA9}), true, bytesStd({0xE9})},
        {bytes8({0xC3, 0xA9}), false, ""},
        {bytes8({0x63, 0x61, 0x66, 0xE9}), true, bytesStd({0x63, 0x61, 0x66, 0xE9})},
        {bytes8({0x63, 0x61, 0x66, 0xE9}), false, "caf"},
        {bytes8({0xE2, 0x82, 0xAC}), true, bytesStd({0xAC})},
        {bytes8({0xEF, 0xBB, 0xBF, 0x41}), true, "A"},
        {bytes8({0x41, 0xC3, 0xA9, 0x42}), false, "AB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(uniString::toANSI(c.input, c.latin1), c.expected);
}

TEST(uniStringEscape, fiveEntitiesOnlyForEveryType)
{
    EXPECT_EQ(uniString::escapeXML(utf8("a<b&c")), "a&lt;b&amp;c");
    EXPECT_EQ(uniString::escapeXML(utf8("'\">")), "&apos;&quot;&gt;");
    // Control characters and non-ASCII bytes pass through, since only the five markup characters
    // are replaced.
    const utf8 untouched = utf8("\t\n") + bytes8({0xC3, 0xA9, 0x01});
    EXPECT_EQ(uniString::escapeXML(untouched), untouched);
    EXPECT_EQ(uniString::escapeXML(units16({0x3C, 0xE9})), units16({'&', 'l', 't', ';', 0xE9}));
    EXPECT_EQ(uniString::escapeXML(units32({0x1F600, 0x22})),
              units32({0x1F600, '&', 'q', 'u', 'o', 't', ';'}));
    EXPECT_EQ(uniString::xmlEscapeMap8().size(), 5u);
    EXPECT_EQ(uniString::xmlEscapeMap16().size(), 5u);
    EXPECT_EQ(uniString::xmlEscapeMap32().size(), 5u);
}

TEST(uniStringEscape, copyWithReferencesAndEntitiesOnly)
{
    // This variant works byte by byte and writes numeric references in decimal: 0xE9 becomes
    // &#233; and 0x01 becomes &#1;, while the tab stays. xmlEscapeEntities below leaves such bytes
    // raw.
    EXPECT_EQ(xmlEscapeCopy(bytesStd({0x41, 0x09, 0x01, 0xE9})), "A\t&#1;&#233;");
    EXPECT_EQ(xmlEscapeCopy("<&>"), "&lt;&amp;&gt;");
    EXPECT_EQ(xmlEscapeEntities(bytes8({0x41, 0x01, 0xE9, '&'})), bytes8({0x41, 0x01, 0xE9}) + "&amp;");
}
