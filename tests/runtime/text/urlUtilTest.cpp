/*
 * Pins down URL escaping, the assembly of URLs from their parts and the decoding of query strings.
 * Sets of byte values decide which bytes the escapers turn into %XX, and the builders escape each
 * part before joining it with separators, so that data cannot be taken for a separator. Decoding
 * comes in two kinds: unescape reads '+' as a space and throws on a broken escape, while
 * unescapeLenient and parseQueryString keep '+' and copy what they cannot decode.
 */
#include "runtime/text/urlUtil.h"

#include "tests/runtime/textTestSupport.h"

#include <gtest/gtest.h>

using uniString::utf8;

TEST(urlUtilClasses, sizesAndMembers)
{
    EXPECT_EQ(urlUtil::unsafeChars().count(), 14u);
    EXPECT_EQ(urlUtil::reservedChars().count(), 10u);
    // 24 is 14 + 10, so the two sets have no byte in common; likewise 71 below is 62 + 9.
    EXPECT_EQ(urlUtil::unsafeOrReservedChars().count(), 24u);
    EXPECT_EQ(urlUtil::markChars().count(), 9u);
    EXPECT_EQ(urlUtil::letterOrDigitChars().count(), 62u);
    EXPECT_EQ(urlUtil::unreservedChars().count(), 71u);
    EXPECT_EQ(urlUtil::strictUnreservedChars().count(), 66u);
    for (int b = 0x80; b < 0x100; ++b)
        EXPECT_FALSE(urlUtil::unreservedChars().test(b) || urlUtil::unsafeOrReservedChars().test(b)) << b;
}

TEST(urlUtilEscape, percentEncodeAndEscapers)
{
    EXPECT_EQ(urlUtil::percentEncode(' '), "%20");
    EXPECT_EQ(urlUtil::percentEncode(0xE9), "%E9");
    EXPECT_EQ(urlUtil::percentEncode(0x0A), "%0A");
    EXPECT_EQ(urlUtil::percentEncode(0x00), "%00");

    // The slash is encoded too, so this suits a single component and not a whole path. A
    // multi-byte character is encoded byte by byte.
    EXPECT_EQ(urlUtil::escape(bytes8({0x61, 0x20, 0x62, 0x2F, 0xC3, 0xA9})), "a%20b%2F%C3%A9");
    EXPECT_EQ(urlUtil::escape("A-z.0~9_"), "A-z.0~9_");
    // These five are mark characters but not in the strict set, which adds only four characters to
    // the 62 letters and digits.
    EXPECT_EQ(urlUtil::escape("!*'()"), "%21%2A%27%28%29");
}

TEST(urlUtilEscape, escapeReservedLeavesHighBytesButNotControls)
{
    struct Case
    {
        std::string input;
        std::string expected;
    };
    // Controls and high bytes are treated differently: 0x00, 0x1F and 0x7F are encoded, C3 A9
    // stays raw. Encoding CR and LF keeps a value from starting a new line in a request.
    const Case cases[] = {
        {"a b&c", "a%20b%26c"},
        {bytesStd({0xC3, 0xA9}), bytesStd({0xC3, 0xA9})},
        {";/?:@&=+$,", "%3B%2F%3F%3A%40%26%3D%2B%24%2C"},
        {"<>#%\"{}|\\^[]`", "%3C%3E%23%25%22%7B%7D%7C%5C%5E%5B%5D%60"},
        {"-_.!~*'()", "-_.!~*'()"},
        {"Song\r\nHost: x", "Song%0D%0AHost%3A%20x"},
        {bytesStd({'\t', 0x00, 0x1F, 0x7F}), "%09%00%1F%7F"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(urlUtil::escapeReserved(c.input), c.expected);
}

TEST(urlUtilEscape, escapeWithSetRules)
{
    const auto& digits = urlUtil::digitChars();
    // The rule turns the meaning of the set around: with the digits kept, 'a' (0x61) is encoded;
    // with the digits encoded, '1' (0x31) is.
    EXPECT_EQ(urlUtil::escapeWithSet(std::string("a1"), digits, urlUtil::escapeRule::keepMembers), "%611");
    EXPECT_EQ(urlUtil::escapeWithSet(utf8("a1"), digits, urlUtil::escapeRule::encodeMembers), "a%31");
}

TEST(urlUtilBuild, queriesAndUrls)
{
    EXPECT_EQ(urlUtil::nameValue({"q", "a b"}), "q=a%20b");
    // An empty value drops the equals sign as well.
    EXPECT_EQ(urlUtil::nameValue({"flag", ""}), "flag");
    EXPECT_EQ(urlUtil::nameValue({"t", "x\r\ny"}), "t=x%0D%0Ay");
    EXPECT_EQ(urlUtil::joinQuery({{"a", "1"}, {"b", "2"}}), "a=1&b=2");
    EXPECT_EQ(urlUtil::joinQuery({}), "");
    // The separator stands between entries even if the first is empty, hence the leading '&'.
    EXPECT_EQ(urlUtil::joinQuery({{"", ""}, {"b", ""}}), "&b");

    urlUtil::urlParts url;
    // The slash and the semicolon keep their role in a path; only the space is encoded.
    url.path = "/x y;z";
    EXPECT_EQ(urlUtil::pathAndQuery(url), "/x%20y;z");
    url.query = {{"a", "1"}};
    EXPECT_EQ(urlUtil::pathAndQuery(url), "/x%20y;z?a=1");

    urlUtil::urlParts authority;
    authority.host = "h";
    EXPECT_EQ(urlUtil::userInfo(authority), "h");
    authority.userInformation = "u";
    authority.port = "80";
    EXPECT_EQ(urlUtil::userInfo(authority), "u@h:80");
    // The colon stays raw because it divides name and password.
    authority.userInformation = "a b:c";
    EXPECT_EQ(urlUtil::userInfo(authority), "a%20b:c@h:80");
    // A raw '@' or '/' would end the user information or the whole authority too early.
    authority.userInformation = "x@y/z";
    EXPECT_EQ(urlUtil::userInfo(authority), "x%40y%2Fz@h:80");

    urlUtil::urlParts full;
    full.scheme = "http";
    full.host = "example.org";
    full.port = "8000";
    full.path = "/admin.cgi";
    // The '&' inside the value has to become %26, or a reader would split the song title into two
    // entries.
    full.query = {{"mode", "updinfo"}, {"song", "A & B"}};
    EXPECT_EQ(urlUtil::buildURL(full), "http://example.org:8000/admin.cgi?mode=updinfo&song=A%20%26%20B");
}

TEST(urlUtilDecode, strictFormDecoding)
{
    EXPECT_EQ(urlUtil::unescape("a+b%41"), "a bA");
    EXPECT_EQ(urlUtil::unescape(""), "");
    EXPECT_EQ(urlUtil::unescape("%c3%A9%00"), bytesStd({0xC3, 0xA9, 0x00}));
    struct Case
    {
        const char* input;
        const char* message;
    };
    // A character that is no hex digit is reported at its own zero-based position, while an escape
    // cut off by the end gives the length of the input: 4 for "abc%".
    const Case cases[] = {
        {"%4", "Bad data encoding. Incomplete escape sequence at position 2"},
        {"abc%", "Bad data encoding. Incomplete escape sequence at position 4"},
        {"%G1", "Bad data encoding. Expected hex digit at position 1"},
        {"%4G", "Bad data encoding. Expected hex digit at position 2"},
        {"ok%41%%", "Bad data encoding. Expected hex digit at position 6"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorText([&] { urlUtil::unescape(c.input); }), c.message);
}

TEST(urlUtilDecode, lenientDecodingCopiesWhatItCannotDecode)
{
    struct Case
    {
        const char* input;
        utf8 expected;
    };
    // A broken escape is copied and decoding goes on behind it. In "%%41" the second percent sign
    // is not tried as a new start, so the text stays whole.
    const Case cases[] = {
        {"100%", "100%"},           {"%41%4", "A%4"}, {"%G1%41", "%G1A"}, {"a+b", "a+b"},
        {"100% sure", "100% sure"}, {"%%41", "%%41"}, {"", ""},           {"%e9", bytes8({0xE9})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(urlUtil::unescapeLenient(c.input), c.expected) << c.input;
}

TEST(urlUtilDecode, parseQueryStringKeepsEveryPiece)
{
    // Pieces split at their first equals sign, so "e=f=g" keeps "f=g" as its value. A missing sign
    // means an empty value, and the gap in "&&" counts as an entry with both sides empty.
    const urlUtil::queryList expected{{"a", "1"}, {"b", ""}, {"c", ""}, {"", "d"}, {"", ""}, {"e", "f=g"}};
    EXPECT_EQ(urlUtil::parseQueryString("a=1&b=&c&=d&&e=f=g"), expected);
    // Nothing after the last '&' adds no entry, unlike the gap in the middle.
    EXPECT_EQ(urlUtil::parseQueryString("a=1&").size(), 1u);
    EXPECT_TRUE(urlUtil::parseQueryString("").empty());

    urlUtil::queryList list{{"old", "x"}};
    // The old entries are replaced, not extended.
    urlUtil::parseQueryString("song=A%20B+C&x=%zz", list);
    EXPECT_EQ(list, (urlUtil::queryList{{"song", "A B+C"}, {"x", "%zz"}}));
    // This overload takes the list first and also replaces its content; spaces around name and
    // value are kept.
    urlUtil::parseQueryString(list, " k = v ");
    EXPECT_EQ(list, (urlUtil::queryList{{" k ", " v "}}));
    EXPECT_EQ(mapFind(list, " k ")->second, " v ");
}
