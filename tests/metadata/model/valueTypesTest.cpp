/*
 * Checks how lists of frame texts become typed values and which single text each value shows. Most
 * tests send a list through fromStringList into a fresh value, then compare its fields and its
 * toString result. The tables cover partial, surplus and malformed input, including the exact
 * error messages, so rewording a message breaks these tests.
 */
#include "metadata/model/frameFactory.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using ID3V2::fieldList;
using uniString::utf8;

// The value starts out empty, so a field that fromStringList leaves alone reads as empty in the
// checks.
template <typename T> T parsed(const fieldList& fields)
{
    T value{};
    ID3V2::fromStringList(fields, value);
    return value;
}

// Turns the outcome into text that can be compared. An action that returns normally gives "no
// error", so an exception that fails to come shows up as a mismatch with the expected message.
std::string errorOf(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "no error";
}

TEST(partValue, splitsAtSlashAndDropsEmptyPieces)
{
    // Empty pieces are dropped before positions are assigned: "/12" leaves just "12", which
    // becomes the part and not the total. In "1/2/3" the third piece is ignored.
    struct
    {
        const char* text;
        const char* part;
        const char* total;
    } const cases[] = {
        {"3/12", "3", "12"}, {"3", "3", ""}, {"/12", "12", ""}, {"1/2/3", "1", "2"}, {"", "", ""},
    };
    for (const auto& c : cases)
    {
        const auto value = parsed<ID3V2::part_t>({c.text});
        EXPECT_EQ(value.part, utf8(c.part)) << c.text;
        EXPECT_EQ(value.total, utf8(c.total)) << c.text;
        EXPECT_EQ(value.toString(), utf8(c.part)) << c.text;
    }
    // A list without any text is a different input from a list holding one empty text, and must
    // not be indexed.
    EXPECT_TRUE(parsed<ID3V2::part_t>({}).part.empty());
}

TEST(timestampValue, parsesLeadingPiecesOfDateAndTime)
{
    // The year needs exactly four digits, while "2011-7" shows that a month may have one. A short
    // year has two messages: "11-07" fails at the dash, "201" at the end of the input. The T is
    // accepted only after a day, so "2011-07T" fails in the month, and "2011-07-T" fails because
    // the day has no digits.
    struct
    {
        const char* text;
        const char* shown; // or the error text
        bool fails;
    } const cases[] = {
        {"2011", "2011", false},
        {"2011-07-29T21:05:09", "2011-07-29T21:05:09", false},
        {"2011-07-29T21:05", "2011-07-29T21:05", false},
        {"2011-7", "2011-7", false},
        {"2011-07-29T21", "2011-07-29T21", false},
        {"", "", false},
        {"2011--05", "No digits for month", true},
        {"11-07", "Year has the wrong digit count", true},
        {"201", "Wrong digit count for year", true},
        {"20110", "Year has too many digits", true},
        {"2011-071", "Month has too many digits", true},
        {"2011-07-291", "Day has too many digits", true},
        {"2011-07-29T211", "Hour has too many digits", true},
        {"2011-07-29T21:051", "Minute has too many digits", true},
        {"2011-07-29T21:05:091", "Second has too many digits", true},
        {"2011-07-29 21", "Unexpected character while processing day", true},
        {"2011/07", "Unexpected character while processing year", true},
        {"2011-07T", "Unexpected character while processing month", true},
        {"2011-07-29T21-", "Unexpected character while processing hour", true},
        {"2011-07-29T21:05-", "Unexpected character while processing minute", true},
        {"2011-07-29T21:05:09:", "Unexpected character while processing second", true},
        {"2011-07-T", "No digits for day", true},
        {"2011-07-29T:", "No digits for hour", true},
        {"2011-07-29T21::", "No digits for minute", true},
    };
    for (const auto& c : cases)
    {
        if (c.fails)
        {
            // The parsed value is dropped, as only the message matters in the failing rows.
            EXPECT_EQ(errorOf([&] { parsed<ID3V2::timestamp_t>({c.text}); }), c.shown) << c.text;
            continue;
        }
        EXPECT_EQ(parsed<ID3V2::timestamp_t>({c.text}).toString(), utf8(c.shown)) << c.text;
    }
}

TEST(timestampValue, keepsLeadingZerosAndFillsTheFields)
{
    // The pieces are kept as text and not as numbers, otherwise "07" would come back as "7".
    const auto value = parsed<ID3V2::timestamp_t>({"2011-07-09T01:05:09"});
    EXPECT_EQ(value.year, utf8("2011"));
    EXPECT_EQ(value.month, utf8("07"));
    EXPECT_EQ(value.day, utf8("09"));
    EXPECT_EQ(value.hour, utf8("01"));
    EXPECT_EQ(value.minute, utf8("05"));
    EXPECT_EQ(value.second, utf8("09"));
}

TEST(timestampValue, textStopsBeforeTheFirstEmptyField)
{
    // The fields are set by hand to leave a gap at the day. The hour lies behind the gap and is
    // not shown, giving "2011-07"; with the year cleared nothing is shown, although the month is
    // still set.
    ID3V2::timestamp_t value;
    value.year = "2011";
    value.month = "07";
    value.hour = "21";
    EXPECT_EQ(value.toString(), utf8("2011-07"));
    value.year.clear();
    EXPECT_EQ(value.toString(), utf8(""));
}

TEST(genreValue, parsesReferencesAndTexts)
{
    struct entry
    {
        const char* reference;
        const char* text;
    };
    // Text after a reference joins its entry, while text before one forms an entry of its own:
    // "Rock (live)" gives "Rock " with its trailing space, then the reference "live". Leading
    // spaces are dropped outside parentheses but kept inside, as in "( 17)". A doubled opening
    // parenthesis stands for a literal one, and a closing one outside a reference is plain text.
    // In these rows the shown text is the first reference that is not empty.
    struct
    {
        const char* text;
        std::vector<entry> entries;
        const char* shown;
    } const cases[] = {
        {"(17)", {{"17", ""}}, "17"},
        {"(17)Rock", {{"17", "Rock"}}, "17"},
        {"(17)(18)", {{"17", ""}, {"18", ""}}, "17"},
        {"Rock", {{"", "Rock"}}, ""},
        {"Rock (live)", {{"", "Rock "}, {"live", ""}}, "live"},
        {"()", {}, ""},
        {"   ", {}, ""},
        {"  Pop", {{"", "Pop"}}, ""},
        {"((Pop", {{"", "(Pop"}}, ""},
        {")x", {{"", ")x"}}, ""},
        {"( 17)", {{" 17", ""}}, " 17"},
        {"(17)Rock(18)", {{"17", "Rock"}, {"18", ""}}, "17"},
        {"\xC3\xA9t\xC3\xA9", {{"", "\xC3\xA9t\xC3\xA9"}}, ""},
    };
    for (const auto& c : cases)
    {
        const auto value = parsed<ID3V2::genreList>({c.text});
        // Stops the test on a wrong count, since the loop below indexes both lists with the same
        // number.
        ASSERT_EQ(value.size(), c.entries.size()) << c.text;
        for (std::size_t i = 0; i < value.size(); ++i)
        {
            EXPECT_EQ(value[i].reference, utf8(c.entries[i].reference)) << c.text;
            EXPECT_EQ(value[i].text, utf8(c.entries[i].text)) << c.text;
        }
        EXPECT_EQ(ID3V2::toString(value), utf8(c.shown)) << c.text;
    }
}

TEST(genreValue, textEndingInsideAReferenceIsMalformed)
{
    // In "(1)(2" the first reference is complete, yet the open second one makes the whole text
    // fail, and the message quotes all of it.
    for (const char* text : {"(17", "(", "Rock (", "(1)(2"})
        EXPECT_EQ(errorOf([&] { parsed<ID3V2::genreList>({text}); }),
                  std::string("fromStringList badly formed TCON data ") + text)
            << text;
}

TEST(genreValue, severalTextsAreParsedInTurn)
{
    // The entries of each text are appended to those before, so the result has one entry per text
    // here.
    const auto value = parsed<ID3V2::genreList>({"(17)", "Jazz"});
    ASSERT_EQ(value.size(), 2u);
    EXPECT_EQ(value[0].reference, utf8("17"));
    EXPECT_EQ(value[1].text, utf8("Jazz"));
}

TEST(recordValues, fillAsFarAsTheListReaches)
{
    // Two of the three fields are not enough for a comment: even the language, which was given,
    // stays empty. Lyrics below behave the same way.
    const auto comment2 = parsed<ID3V2::comment_t>({"eng", "desc"});
    EXPECT_TRUE(comment2.language.empty() && comment2.description.empty() && comment2.text.empty());
    // Fields past the third are ignored.
    const auto comment4 = parsed<ID3V2::comment_t>({"eng", "desc", "text", "extra"});
    EXPECT_EQ(comment4.language, utf8("eng"));
    EXPECT_EQ(comment4.description, utf8("desc"));
    EXPECT_EQ(comment4.toString(), utf8("text"));
    const auto lyrics2 = parsed<ID3V2::unsyncLyrics_t>({"eng", "desc"});
    EXPECT_TRUE(lyrics2.text.empty() && lyrics2.language.empty());

    // The shown text is the second field, the rating, and neither the address nor the counter.
    const auto rating = parsed<ID3V2::popularimeter_t>({"someone@example.org", "255", "1000"});
    EXPECT_EQ(rating.toString(), utf8("255"));
    EXPECT_EQ(rating.counter, utf8("1000"));

    // A picture, unlike a comment, keeps what a short list does supply.
    const auto picture = parsed<ID3V2::picture_t>({"image/png", "3"});
    EXPECT_EQ(picture.mime, utf8("image/png"));
    EXPECT_EQ(picture.pictureType, utf8("3"));
    EXPECT_TRUE(picture.description.empty() && picture.data.empty());

    // Values that pair a description or owner with a payload show the payload, which for the
    // binary kinds is the encoded text exactly as given.
    EXPECT_EQ(parsed<ID3V2::userText_t>({"d", "v"}).toString(), utf8("v"));
    EXPECT_EQ(parsed<ID3V2::userUrl_t>({"d", "http://x"}).toString(), utf8("http://x"));
    EXPECT_EQ(parsed<ID3V2::mcdi_t>({"AAEC"}).toString(), utf8("AAEC"));
    EXPECT_TRUE(parsed<ID3V2::mcdi_t>({}).data.empty());
    EXPECT_EQ(parsed<ID3V2::ufid_t>({"owner", "SUQ="}).toString(), utf8("SUQ="));
    EXPECT_EQ(parsed<ID3V2::priv_t>({"owner", "AA=="}).toString(), utf8("AA=="));
    const auto object = parsed<ID3V2::geob_t>({"m", "f", "d", "b2Jq"});
    EXPECT_EQ(object.filename, utf8("f"));
    EXPECT_EQ(object.toString(), utf8("b2Jq"));
}

TEST(plainListValue, showsTheFirstText)
{
    // Later texts are not joined on, and an empty list shows an empty text.
    EXPECT_EQ(ID3V2::toString(parsed<fieldList>({"a", "b"})), utf8("a"));
    EXPECT_EQ(ID3V2::toString(parsed<fieldList>({})), utf8(""));
}

} // namespace
