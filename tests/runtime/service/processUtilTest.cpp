/*
 * Table tests for small helpers that encode bytes, escape text for XML and swap byte order, and a
 * check of the clock that runs at a multiple of real time.
 */
#include "runtime/text/base64.h"
#include "runtime/text/byteSwap.h"
#include "runtime/threads/scaledTime.h"
#include "runtime/text/xmlEscape.h"

#include "tests/runtime/textTestSupport.h"

#include <gtest/gtest.h>

#include <sys/time.h>

TEST(base64, fillAndUnsignedBytes)
{
    struct Case
    {
        std::string input;
        const char* encoded;
    };
    // Bytes of 0x80 and above must be treated as unsigned: FF FF FE splits into the six-bit values
    // 63, 63, 63, 62, which gives ///+. One or two left-over bytes are filled up with = signs.
    const Case cases[] = {
        {"", ""},
        {"abc", "YWJj"},
        {"ab", "YWI="},
        {"a", "YQ=="},
        {bytesStd({0x00, 0x80}), "AIA="},
        {bytesStd({0xFF, 0xFF, 0xFE}), "///+"},
        {"user:secret", "dXNlcjpzZWNyZXQ="},
        {"any carnal pleasure.", "YW55IGNhcm5hbCBwbGVhc3VyZS4="},
    };
    for (const auto& c : cases)
    {
        // Text already in the string shows that the encoder appends and does not overwrite.
        std::string out = "prefix:";
        base64Encode(c.input.data(), c.input.size(), out);
        EXPECT_EQ(out, std::string("prefix:") + c.encoded);
    }
}

TEST(xmlEscape, referencesUnlessEntitiesOnly)
{
    struct Case
    {
        std::string input;
        bool entitiesOnly;
        std::string expected;
    };
    // Without entitiesOnly, control bytes and bytes such as 0xE9 become decimal references, 0xE9
    // being 233. Tab, line feed, carriage return, 0x7F and a null byte pass through as they are.
    const Case cases[] = {
        {"a<b & \"c\"", false, "a&lt;b &amp; &quot;c&quot;"},
        {"'>", false, "&apos;&gt;"},
        {"\t\n\r", false, "\t\n\r"},
        {bytesStd({0xE9, 0x01}), false, "&#233;&#1;"},
        {bytesStd({0x08, 0x0B, 0x0C, 0x0E, 0x1F, 0x7F}), false, "&#8;&#11;&#12;&#14;&#31;\x7f"},
        {std::string("a\0b", 3), false, std::string("a\0b", 3)},
        {bytesStd({0xE9, 0x01, '<'}), true, bytesStd({0xE9, 0x01}) + "&lt;"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(xmlEscape(c.input, c.entitiesOnly), c.expected);
    EXPECT_EQ(xmlEntityMap().size(), 5u);
}

TEST(scaledTime, followsTheMultiplier)
{
    const auto wallMs = []
    {
        timeval now{};
        gettimeofday(&now, nullptr);
        return std::int64_t{now.tv_sec} * 1000 + now.tv_usec / 1000;
    };
    EXPECT_EQ(timeMultiplier.load(), 1);
    timeMultiplier = 2;
    // The wall clock is read on both sides of the call, so the scaled time must lie between twice
    // the first and twice the second reading.
    const auto before = wallMs();
    const auto scaled = scaledTimeMs();
    const auto after = wallMs();
    // The multiplier is shared by the whole process, so it is put back before anything else can
    // read it.
    timeMultiplier = 1;
    EXPECT_GE(scaled, 2 * before);
    EXPECT_LE(scaled, 2 * after);
}

TEST(byteSwap, swapsTheTwoBytes)
{
    static_assert(swap16Copy(0x1234) == 0x3412);
    EXPECT_EQ(swap16Copy(0x00FF), 0xFF00);
    EXPECT_EQ(swap16Copy(swap16Copy(0xABCD)), 0xABCD);
}
