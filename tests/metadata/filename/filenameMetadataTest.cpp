/*
 * Checks how file name patterns are compiled and matched, which errors they raise, and how a title
 * is taken from a file name. Most tests are tables whose rows each run on a fresh
 * filenameMetadata, through the helpers that turn its tokens or its error message into plain
 * strings. The others keep one object over several calls to see which state survives a parse, a
 * failure or a move.
 */
#include "metadata/filename/filenameMetadata.h"
#include "metadata/model/metadata.h"

#include "tests/support/logCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

namespace
{

using uniString::utf8;
using tokens = std::map<std::string, std::string>;

// Copies the tokens into a plain map so that a whole result is compared at once: an extra token
// fails a row just as a missing one does. Errors from the pattern or the name pass through to the
// caller.
tokens parsed(const std::string& pattern, const std::string& name)
{
    filenameMetadata names;
    names.setPattern(pattern);
    names.parse(name);
    tokens result;
    for (const auto& [key, value] : names.getTokens())
        result[key.toStdString()] = value.toStdString();
    return result;
}

// Gives "no error" when the name matches, so an unexpected match shows up as a differing string in
// the table. Only runtime_error is caught.
std::string failureOf(const std::string& pattern, const std::string& name)
{
    try
    {
        parsed(pattern, name);
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "no error";
}

// A missing optional part can leave two captures side by side: with %R[ - ]%N, "Title" gives %N
// just its last letter and %R the rest. Literals are found from the right, so %N.mp3 takes "a.mp3"
// out of "a.mp3.mp3". When a symbol occurs twice, the rightmost value is kept, as 2000 from
// "19992000". Blanks around a value are trimmed, and %# yields no token.
TEST(filenamePattern, namesMatchingTheirPatterns)
{
    struct
    {
        const char* pattern;
        const char* name;
        tokens expected;
    } const cases[] = {
        {"*/%N.*", "/music/rock/Artist - Title.mp3", {{"TIT2", "Artist - Title"}}},
        {"%N", "  Hello World \t", {{"TIT2", "Hello World"}}},
        {"*/%R - %A - %#%N.*",
         "/m/Band - Album - 07 Song.mp3",
         {{"TPE1", "Band"}, {"TALB", "Album"}, {"TIT2", "Song"}}},
        {"%R[ - ]%N", "Artist - Title", {{"TPE1", "Artist"}, {"TIT2", "Title"}}},
        {"%R[ - ]%N", "Title", {{"TPE1", "Titl"}, {"TIT2", "e"}}},
        {"[%R - ]%N", "Artist - Title", {{"TPE1", "Artist"}, {"TIT2", "Title"}}},
        {"[%R - ]%N", "Title", {{"TIT2", "Title"}}},
        {"%N (%Y)", "Song (1999)", {{"TIT2", "Song"}, {"TYER", "1999"}}},
        {"%N.mp3", "a.mp3.mp3", {{"TIT2", "a.mp3"}}},
        {"%%%N", "%x", {{"TIT2", "x"}}},
        {"%Y%Y", "19992000", {{"TYER", "2000"}}},
        {"%G/%N", "Jazz/Tune", {{"TCON", "Jazz"}, {"TIT2", "Tune"}}},
        {"*", "anything", {}},
        {"%N", "\xC3\xA9t\xC3\xA9", {{"TIT2", "\xC3\xA9t\xC3\xA9"}}},
        {"%N - %N", "a - b", {{"TIT2", "b"}}},
        {"%#. %N", "12. Song", {{"TIT2", "Song"}}},
    };
    for (const auto& c : cases)
    {
        // Catching inside the loop names the failing row and lets the remaining rows run.
        try
        {
            EXPECT_EQ(parsed(c.pattern, c.name), c.expected) << c.pattern << " | " << c.name;
        }
        catch (const std::exception& e)
        {
            ADD_FAILURE() << c.pattern << " | " << c.name << ": " << e.what();
        }
    }
}

// The messages show what is left of the pattern and the name when matching from the right stops.
// For "%N %Y" on "Song 12345", %Y takes 2345, which leaves "%TIT2 " and "Song 1"; the 1 stands
// where the space should be. Changing the match direction or the symbol names alters these texts.
TEST(filenamePattern, namesThatDoNotMatch)
{
    struct
    {
        const char* pattern;
        const char* name;
        std::string error;
    } const cases[] = {
        {"*/%N.*", "/a/b", "Premature end of data (*/%TIT2.)"},
        {"*/%N.*", "Title.mp3", "Premature end of data (*/)"},
        {"%N", "", "Premature end of data (%TIT2)"},
        {"%N (%Y)", "Song (99)", "Parse error, symbol not found (%TIT2 (%YEAR) (Song (99)"},
        {"%N-", "a-b", "Parse error, data skipped to find symbol (%TIT2-) (a-b)"},
        {"%Y", "x1999", "Data extends beyond pattern (x)"},
        {"%N.mp3", "Song.MP3", "Parse error, symbol not found (%TIT2.mp3) (Song.MP3)"},
        {"", "x", "Data extends beyond pattern (x)"},
        {"%#", "abc", "Parse error, symbol not found (%#) (abc)"},
        {"%N %Y", "Song 12345", "Parse error, data skipped to find symbol (%TIT2 ) (Song 1)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureOf(c.pattern, c.name), c.error) << c.pattern << " | " << c.name;
}

// An unknown symbol is shown as itself if it is a letter such as x, but "!" as 33 and the two-byte
// C3 A9 as 233, its code point and not its bytes.
TEST(filenamePattern, patternsThatCannotBeCompiled)
{
    struct
    {
        const char* pattern;
        const char* error;
    } const cases[] = {
        {"%x", "Unknown symbol %x"},          {"%!", "Unknown symbol %33"},
        {"%\xC3\xA9", "Unknown symbol %233"}, {"%", "Bad pattern. Trailing %"},
        {"%N%", "Bad pattern. Trailing %"},   {"[a[b]]", "Optional sequences cannot be nested in pattern"},
        {"a]", "Unmatched ']' in pattern"},   {"[abc", "Unterminated optional sequence in pattern"},
    };
    for (const auto& c : cases)
    {
        filenameMetadata names;
        try
        {
            names.setPattern(c.pattern);
            ADD_FAILURE() << "compiled " << c.pattern;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(e.what(), c.error) << c.pattern;
        }
    }
}

// C3 opens a two-byte sequence, and neither the end of the name nor the "%" in the pattern can
// complete it.
TEST(filenamePattern, badUtf8IsRefused)
{
    EXPECT_THROW(parsed("%N", "\xC3"), uniString::badUnicodeData);
    EXPECT_THROW(parsed("\xC3%N", "x"), uniString::badUnicodeData);
}

// A failed parse must neither clear nor half fill the tokens, and the compiled pattern stays
// usable for the next name without another setPattern.
TEST(filenamePattern, failedParseKeepsTheTokensOfTheLastGoodOne)
{
    filenameMetadata names;
    names.setPattern("%R - %N");
    names.parse("Band - Song");
    EXPECT_THROW(names.parse("no separator"), std::runtime_error);
    EXPECT_EQ(names["TIT2"], utf8("Song"));
    names.parse("Other - Tune");
    EXPECT_EQ(names["TPE1"], utf8("Other"));
    EXPECT_EQ(names.countTokens(), 2u);
}

// The second name skips the optional part, so the TPE1 captured from the first must be gone: the
// count falls from 2 to 1.
TEST(filenamePattern, optionalPartsLeaveNoStaleCaptures)
{
    filenameMetadata names;
    names.setPattern("[%R - ]%N");
    names.parse("Band - Song");
    EXPECT_EQ(names.countTokens(), 2u);
    names.parse("Song");
    EXPECT_EQ(names.countTokens(), 1u);
    EXPECT_EQ(names["TIT2"], utf8("Song"));
}

// Reading a missing token with operator[] inserts it empty, as std::map does, so the lookup of
// TPE1 raises the count from 1 to 2. Deleting an absent token does nothing.
TEST(filenamePattern, tokenAccess)
{
    filenameMetadata names;
    names.setPattern("%N");
    names.parse("Song");
    EXPECT_EQ(names.countTokens(), 1u);
    EXPECT_EQ(names["TPE1"], utf8(""));
    EXPECT_EQ(names.countTokens(), 2u);
    names.deleteToken("TPE1");
    names.deleteToken("absent");
    EXPECT_EQ(names.countTokens(), 1u);
    EXPECT_EQ(names.getTokens().begin()->second, utf8("Song"));
}

// The moved-from object is used on purpose: each listed call must throw a logic_error that names
// the operation, instead of reaching through a null pointer.
TEST(filenamePattern, movedFromObjectHasNoImplementation)
{
    filenameMetadata names;
    filenameMetadata other(std::move(names));
    const std::pair<const char*, std::function<void()>> operations[] = {
        {"setPattern internal impl object is null", [&] { names.setPattern("%N"); }},
        {"parse internal impl object is null", [&] { names.parse("x"); }},
        {"getTokens internal impl object is null", [&] { names.getTokens(); }},
        {"countTokens internal impl object is null", [&] { names.countTokens(); }},
        {"operator[] internal impl object is null", [&] { names["TIT2"]; }},
        {"deleteToken internal impl object is null", [&] { names.deleteToken("TIT2"); }},
    };
    for (const auto& [message, operation] : operations)
    {
        try
        {
            operation();
            ADD_FAILURE() << message;
        }
        catch (const std::logic_error& e)
        {
            EXPECT_STREQ(e.what(), message);
        }
    }
}

// A pattern that fails to compile or match is logged and the file name is used; one that matches
// without yielding a title, such as "%A.mp3", falls back without a log line. The fallback cuts at
// the last dot of the whole path before it takes the part after the last separator, so
// "/music/live.2010/song" gives "live". Slash, backslash and colon all count as separators.
TEST(titleFromFilename, usesThePatternElseTheFileName)
{
    struct
    {
        const char* fileName;
        const char* pattern;
        const char* title;
        bool logged;
    } const cases[] = {
        {"/music/Artist - Song.mp3", "*/%N.*", "Artist - Song", false},
        {"/music/Artist - Song.mp3", "*/%R - %N.*", "Song", false},
        {"/music/Artist - Song.mp3", "*/%R - *.*", "Artist - Song", false},
        {"C:\\music\\a.b.mp3", "*/%N.*", "a.b", true},
        {"/music/live.2010/song", "%x", "live", true},
        {"/music/song", "*.%N", "song", true},
        {"d:song.mp3", "%A.mp3", "song", false},
    };
    for (const auto& c : cases)
    {
        // A new capture for each row keeps the line count from including earlier rows.
        testSupport::logCapture capture;
        EXPECT_EQ(metadata::fromFilename(c.fileName, c.pattern), utf8(c.title))
            << c.fileName << " " << c.pattern;
        const auto& lines = capture.lines();
        EXPECT_EQ(lines.size(), c.logged ? 1u : 0u) << c.fileName << " " << c.pattern;
        // EXPECT_EQ does not stop the test, so lines[0] needs its own check for an empty log.
        if (c.logged && !lines.empty())
        {
            // rfind with position 0 tests for a prefix; the rest of the line is left open.
            EXPECT_EQ(lines[0].rfind("E Failure converting filename to metadata ", 0), 0u) << lines[0];
        }
    }
}

} // namespace
