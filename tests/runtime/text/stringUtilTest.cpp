/*
 * Pins down the byte-level text helpers: number formatting, splitting, trimming, ASCII case
 * folding, character classes and name lookup in a list of pairs. Many tests walk a table of inputs
 * and expected results, and some run each row through both std::string and utf8 so that the two
 * forms stay in step. Bytes from 0x80 up recur because they are negative where char is signed; the
 * expected results treat them as plain data, never as space, letter or digit.
 */
#include "runtime/text/stringUtil.h"

#include "tests/runtime/textTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

using uniString::utf8;

TEST(stringUtilTos, integersAndFloatingPoint)
{
    EXPECT_EQ(tos<int>(-5), "-5");
    EXPECT_EQ(tos<unsigned int>(4294967295u), "4294967295");
    // This is 2^64 - 1: a detour through a signed 64-bit type would print -1, and one through
    // double would lose digits.
    EXPECT_EQ(tos<unsigned long long>(std::numeric_limits<unsigned long long>::max()),
              "18446744073709551615");
    EXPECT_EQ(tos<short>(-32768), "-32768");

    struct Case
    {
        double value;
        const char* text;
    };
    // Six significant digits are kept, as in default stream output. 123456 just fits and stays
    // plain, while 1500000 needs seven and turns into 1.5e+06. On the small side 0.0001 is the
    // last power of ten written without an exponent.
    const Case cases[] = {
        {0.5, "0.5"},         {3.0, "3"},        {1500000.0, "1.5e+06"},  {0.0001, "0.0001"},
        {0.00001, "1e-05"},   {-6.25, "-6.25"},  {1.0 / 3.0, "0.333333"}, {2.0 / 3.0 * 1e7, "6.66667e+06"},
        {123456.0, "123456"}, {1e100, "1e+100"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tos<double>(c.value), c.text);
    EXPECT_EQ(tos<float>(0.25f), "0.25");
}

TEST(stringUtilTokenize, dropsEmptyPieces)
{
    struct Case
    {
        const char* text;
        std::vector<std::string> pieces;
    };
    // Separators at the ends or side by side yield no empty pieces, so text made only of
    // separators gives the same empty list as empty text.
    const Case cases[] = {
        {"a,,b", {"a", "b"}}, {",a,", {"a"}},   {"", {}},
        {",,,", {}},          {"abc", {"abc"}}, {"a b,c", {"a b", "c"}},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(tokenize<std::string>(c.text, ','), c.pieces) << c.text;
        std::vector<utf8> expected(c.pieces.begin(), c.pieces.end());
        EXPECT_EQ(tokenize<utf8>(utf8(c.text), ','), expected) << c.text;
    }
    // The predicate gets 0xA0 as 160 and answers no, so the byte stays inside the first piece and
    // only the real space splits.
    const auto pieces =
        tokenizeIf<utf8>(bytes8({'a', 0xA0, 'b', ' ', 'c'}), [](unsigned char c) { return c == ' '; });
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0], bytes8({'a', 0xA0, 'b'}));
}

TEST(stringUtilStrip, whitespaceAtBothEnds)
{
    struct Case
    {
        std::string text;
        std::string expected;
    };
    // Inner spaces survive, and text that is all whitespace ends up empty, so the scans from both
    // ends must not cross. 0xA0, a no-break space in Latin-1, is not trimmed.
    const Case cases[] = {
        {"", ""},
        {" \t  \t", ""},
        {"\t\r\n x y \r\n\t", "x y"},
        {"\v\fz", "z"},
        {bytesStd({0xA0, 'a', 0xA0}), bytesStd({0xA0, 'a', 0xA0})},
        {"a", "a"},
    };
    EXPECT_EQ(stripWhitespace(" lit "), "lit");
    for (const auto& c : cases)
    {
        EXPECT_EQ(stripWhitespace(c.text), c.expected);
        EXPECT_EQ(stripWhitespace(utf8(c.text)), utf8(c.expected));
    }
}

TEST(stringUtilStrip, frontOrBackOnly)
{
    const auto isX = [](char c) { return c == 'x'; };
    // The first flag trims the front and the second the back.
    EXPECT_EQ(stripChars("xxaxx", isX, true, false), "axx");
    EXPECT_EQ(stripChars("xxaxx", isX, false, true), "xxa");
    EXPECT_EQ(stripChars("xxaxx", isX, false, false), "xxaxx");
    EXPECT_EQ(stripChars("xxxx", isX, false, true), "");
    EXPECT_EQ(stripCharsForwarder("xax", isX, true, true), "a");
}

TEST(stringUtilCase, toLowerOnlyFoldsAsciiLetters)
{
    EXPECT_EQ(toLower(std::string("AbC-Z9")), "abc-z9");
    // 0xC0 and 0xC9 are capitals in Latin-1 but stay as they are. '@' and '[' sit directly before
    // 'A' and after 'Z', so a range that is off by one shows up here.
    EXPECT_EQ(toLower(bytesStd({'A', 0xC0, 0xC9, '@', '['})), bytesStd({'a', 0xC0, 0xC9, '@', '['}));
    EXPECT_EQ(toLower(utf8("QRS")), "qrs");
    EXPECT_EQ(toLower("XyZ"), "xyz");
}

TEST(stringUtilCharTests, highBytesBelongToNoClass)
{
    // The counter is an int because an unsigned char could never reach 256 and the loop would not
    // end.
    for (int b = 0; b < 256; ++b)
    {
        const char c = static_cast<char>(b);
        const bool space = b == ' ' || (b >= '\t' && b <= '\r');
        const bool alpha = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
        EXPECT_EQ(isSpaceChar(c), space) << b;
        EXPECT_EQ(isAsciiSpace(c), space) << b;
        EXPECT_EQ(isSpaceCharPredicate()(c), space) << b;
        EXPECT_EQ(isAlphaChar(c), alpha) << b;
        EXPECT_EQ(isDigitChar(c), b >= '0' && b <= '9') << b;
        EXPECT_EQ(toLowerChar(c), (b >= 'A' && b <= 'Z') ? static_cast<char>(b + 32) : c) << b;
        const int hex = (b >= '0' && b <= '9')   ? b - '0'
                        : (b >= 'a' && b <= 'f') ? b - 'a' + 10
                        : (b >= 'A' && b <= 'F') ? b - 'A' + 10
                                                 : -1;
        EXPECT_EQ(hexDigitValue(c), hex) << b;
    }
}

TEST(stringUtilCharTests, allDigitsOverRanges)
{
    const char* empty = "";
    // An empty range counts as all digits, so a caller that needs at least one digit has to check
    // for that itself.
    EXPECT_TRUE(allDigits(empty, empty));
    const char* mixed = "12a3";
    EXPECT_FALSE(allDigits(mixed, mixed + 4));
    EXPECT_TRUE(allDigits(mixed, mixed + 2));
    std::basic_string<unsigned char> digits = bytes8({'0', '9', '5'});
    EXPECT_TRUE(allDigits(digits.begin(), digits.end()));
    // 0xB0 is '0' with the top bit set; a test that looked at only seven bits would accept it.
    digits.push_back(0xB0);
    EXPECT_FALSE(allDigits(digits.begin(), digits.end()));
}

TEST(stringUtilMisc, safeStrlenMapFindAndEol)
{
    EXPECT_EQ(safeStrlen(nullptr), 0u);
    EXPECT_EQ(safeStrlen(""), 0u);
    EXPECT_EQ(safeStrlen("abc"), 3u);

    // The name "a" occurs twice and the lookup returns the first entry. Names are compared with
    // case, and a miss gives end().
    const nameValueList list{{"a", "1"}, {"b", "2"}, {"a", "3"}};
    const auto found = mapFind(list, "a");
    ASSERT_NE(found, list.end());
    EXPECT_EQ(mapEntryValue(*found), "1");
    EXPECT_EQ(mapEntryKey(*found), "a");
    EXPECT_EQ(mapFind(list, "A"), list.end());
    EXPECT_EQ(mapFind(list, ""), list.end());
    nameValueList writable = list;
    // On a writable list the iterator points into the list itself, so the assignment changes the
    // stored entry.
    mapFind(writable, "b")->second = "changed";
    EXPECT_EQ(writable[1].second, "changed");

    EXPECT_EQ(eol(), "\n");
}
