/*
 * Checks how a display pattern turns track and station fields into one line of text. A table pairs
 * patterns with an artist, a title and the expected result, while the remaining fields are fixed;
 * a last test covers the variant that takes no pattern argument.
 */
#include "broadcast/calyxtone/displayMetadataPattern.h"

#include <gtest/gtest.h>

namespace
{

struct patternCase
{
    const char* pattern;
    const char* artist;
    const char* title;
    const char* expected;
};

// An optional part in brackets is kept only if a code before it gave some text; codes inside it
// don't count. So "%R[ - ]%N" without an artist loses its dash, and "%R[ - %N]" loses the title as
// well.
constexpr patternCase patternCases[] = {
    {"%R[ - ]%N", "Artist", "Song", "Artist - Song"},
    {"%R[ - ]%N", "", "Song", "Song"},
    {"%R[ - ]%N", "", "", ""},
    {"%R[ - ]%N", "Artist", "", "Artist - "},
    // Nothing substituted yet: the optional part goes.
    {"[%t: ]%N", "Artist", "Song", "Song"},
    {"%N[ (%A)]", "Artist", "Song", "Song (Album)"},
    {"%A / %Y / %G", "", "", "Album / 1999 / Rock"},
    {"%g|%t|%u", "", "", "Station genre|Station|http://station/"},
    {"100%% %N", "", "Song", "100% Song"},
    // "%" before another character gives that character; a final "%" nothing.
    {"%x%N%", "", "Song", "xSong"},
    {"N R A", "Artist", "Song", "N R A"},
    // An unclosed optional part drops the rest.
    {"[%R", "Artist", "Song", ""},
    {"%R [x", "", "Song", " "},
    {"]%N]", "", "Song", "Song"},
    {"%R[ - %N]", "", "Song", ""},
};

TEST(displayMetadataPatternTest, expandsCodesAndOptionalParts)
{
    for (const auto& c : patternCases)
    {
        displayFields fields;
        fields.artist = c.artist;
        fields.title = c.title;
        fields.album = "Album";
        fields.year = "1999";
        fields.genre = "Rock";
        fields.stationGenre = "Station genre";
        fields.streamTitle = "Station";
        fields.streamUrl = "http://station/";
        EXPECT_EQ(expandDisplayPattern(c.pattern, fields).toStdString(), c.expected)
            << "pattern " << c.pattern << " artist '" << c.artist << "' title '" << c.title << "'";
    }
}

// With no artist the separator goes too, just as "%R[ - ]%N" behaves in the table.
TEST(displayMetadataPatternTest, configuredPatternJoinsArtistAndTitle)
{
    EXPECT_EQ(expandDisplayMetadataPattern("Artist", "Album", "Song", "", "").toStdString(), "Artist - Song");
    EXPECT_EQ(expandDisplayMetadataPattern("", "Album", "Song", "", "").toStdString(), "Song");
}

} // namespace
