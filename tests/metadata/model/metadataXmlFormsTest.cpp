/*
 * Pins down the exact XML text that a metadata container and a file name produce in two document
 * forms, and what the converters between the forms return. Containers are filled through the frame
 * factory and then serialised, while the file name tests pass a path and a pattern straight to
 * free functions. Whitespace counts in the comparisons, so a changed tab or newline in the output
 * fails here.
 */
#include "metadata/model/frameFactory.h"
#include "metadata/model/metadata.h"
#include "metadata/model/metadataXmlForms.h"

#include "tests/support/logCapture.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace
{

using uniString::utf8;

// The 3902 form and both converters start with this prologue; to3901Xml and filenameTo3901Xml
// return their document without it.
const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";

// Goes through the factory map, so the id decides how the field list is read: COMM takes its text
// from the third field, TXXX from the second.
void add(metadata& tags, const std::string& id, const ID3V2::fieldList& fields)
{
    tags.set(id, createMetaValue(frameFactoryMap, id, fields));
}

std::string text(const utf8& document)
{
    return document.toStdString();
}

TEST(metadataXml, classOneFromAnEmptyContainer)
{
    // Each of the six values that is not there still leaves its indentation and newline, hence six
    // lines holding two tabs.
    EXPECT_EQ(text(metadata().to3901Xml()), "<metadata>\n\t<length>0</length>\n\t<song>\n"
                                            "\t\t\n\t\t\n\t\t\n\t\t\n\t\t\n\t\t\n"
                                            "\t</song>\n</metadata>\n");
}

TEST(metadataXml, classOneFromValues)
{
    metadata tags;
    // The values go in out of order on purpose, because the song element has a fixed order from
    // name to year.
    add(tags, "TYER", {"1999"});
    // Of "(17)Rock" only the reference 17 reaches the genre element.
    add(tags, "TCON", {"(17)Rock"});
    add(tags, "COMM", {"eng", "", "fine"});
    add(tags, "TALB", {"Album"});
    add(tags, "TPE1", {"Band"});
    add(tags, "TIT2", {"Rock & Roll"});
    // A second value under the same id must not show up: the name element takes the first.
    add(tags, "TIT2", {"second title"});
    EXPECT_EQ(text(tags.to3901Xml()), "<metadata>\n\t<length>0</length>\n\t<song>\n"
                                      "\t\t<name>Rock &amp; Roll</name>\n"
                                      "\t\t<artist>Band</artist>\n"
                                      "\t\t<album>Album</album>\n"
                                      "\t\t<comment>fine</comment>\n"
                                      "\t\t<genre>17</genre>\n"
                                      "\t\t<year>1999</year>\n"
                                      "\t</song>\n</metadata>\n");
}

TEST(metadataXml, classTwoWalksTheKeysAndLeavesPicturesOut)
{
    metadata tags;
    // Added first but expected last, since the elements follow the order of the keys and not of
    // insertion.
    add(tags, "TXXX", {"mood", "calm"});
    add(tags, "APIC", {"image/png", "3", "", "AAEC"});
    add(tags, "TIT2", {"Song"});
    // With a single field there is no value to show, so this entry yields no element.
    add(tags, "TXXX", {"empty"});
    add(tags, "TRCK", {"3/12"});
    // A null value under a key has to be skipped without being dereferenced.
    tags.set("TPE1", nullptr);
    EXPECT_EQ(
        text(tags.to3902Xml("<extension>x</extension>\n")),
        declaration +
            "<metadata>\n<TIT2>Song</TIT2>\n<TRCK total=\"12\">3</TRCK>\n<TXXX id=\"mood\">calm</TXXX>\n"
            "<extension>x</extension>\n</metadata>\n");
    EXPECT_EQ(text(metadata().to3902Xml("")), declaration + "<metadata>\n</metadata>\n");
}

TEST(metadataXml, classTwoFromAFileName)
{
    // The extension goes in unescaped and gets no newline of its own, so the closing tag follows
    // it directly.
    EXPECT_EQ(text(filenameTo3902Xml("Hello World", "%N", "<x/>")),
              declaration + "<metadata>\n<TIT2>Hello World</TIT2>\n<x/></metadata>\n");
    // The first star takes "/m", %R takes "A & B", %N takes "Song" and the last star "mp3". TIT2
    // still precedes TPE1, although the name has them the other way round.
    EXPECT_EQ(text(filenameTo3902Xml("/m/A & B - Song.mp3", "*/%R - %N.*", "")),
              declaration + "<metadata>\n<TIT2>Song</TIT2>\n<TPE1>A &amp; B</TPE1>\n</metadata>\n");
}

TEST(metadataXml, classOneFromAFileName)
{
    // Unlike the container's output, values that the pattern does not supply leave no blank lines
    // here.
    EXPECT_EQ(
        text(filenameTo3901Xml("/m/Band - Album - 1999 - Song.mp3", "*/%R - %A - %Y - %N.*")),
        "<metadata>\n\t<length>0</length>\n\t<song>\n"
        "\t\t<name>Song</name>\n\t\t<artist>Band</artist>\n\t\t<album>Album</album>\n\t\t<year>1999</year>\n"
        "\t</song>\n</metadata>\n");
}

TEST(metadataXml, failingPatternsFallBackToTheFileName)
{
    {
        // Each case has its own capture in its own block, so the lines logged by one are not
        // counted in the other.
        testSupport::logCapture capture;
        EXPECT_EQ(
            text(filenameTo3901Xml("/music/a<b>.mp3", "%x")),
            "<metadata>\n\t<length>0</length>\n\t<song>\n<name>a&lt;b&gt;</name>\t</song>\n</metadata>\n");
        EXPECT_EQ(capture.lines(),
                  std::vector<std::string>{"E Failure converting filename to metadata Unknown symbol %x"});
    }
    {
        testSupport::logCapture capture;
        // This pattern is well formed, but the name has no " - " to match. The fallback is the
        // name without folder and extension.
        EXPECT_EQ(text(filenameTo3902Xml("/music/song.mp3", "%N - %R", "")),
                  declaration + "<metadata>\n<TIT2>song</TIT2>\n</metadata>\n");
        // Must be an assertion that stops the test, because the next check indexes the first line.
        ASSERT_EQ(capture.lines().size(), 1u);
        EXPECT_EQ(capture.lines()[0].rfind("E Failure converting filename to metadata ", 0), 0u)
            << capture.lines()[0];
    }
}

TEST(metadataXml, conversionsBetweenTheClasses)
{
    EXPECT_EQ(text(convert3901To3902Xml("<metadata><song><name>A &amp; B</name></song></metadata>")),
              declaration + "<metadata>\n\t\t<TIT2>A &amp; B</TIT2>\n</metadata>\n");
    // The length element and the blank lines of an empty song convert to nothing.
    EXPECT_EQ(text(convert3901To3902Xml(metadata().to3901Xml())), declaration + "<metadata>\n</metadata>\n");

    metadata tags;
    add(tags, "TIT2", {"Song"});
    add(tags, "TPE1", {"Band"});
    add(tags, "TALB", {"Album"});
    // Album, artist, name is the converter's own order. The opposite direction likewise gives
    // TALB, TPE1, TIT2, although its input starts with the name.
    const std::string classOne = "<metadata>\n<song>\n\t\t<album>Album</album>\n\t\t<artist>Band</"
                                 "artist>\n\t\t<name>Song</name>\n</song>\n</metadata>\n";
    EXPECT_EQ(text(convert3902To3901Xml(tags.to3902Xml(""))), declaration + classOne);
    EXPECT_EQ(text(convert3901To3902Xml(tags.to3901Xml())),
              declaration + "<metadata>\n\t\t<TALB>Album</TALB>\n\t\t<TPE1>Band</TPE1>\n\t\t<TIT2>Song</"
                            "TIT2>\n</metadata>\n");
    EXPECT_EQ(text(convert3902To3901Xml("<metadata/>")),
              declaration + "<metadata>\n<song>\n</song>\n</metadata>\n");
}

TEST(metadataXml, conversionsRefuseBadXml)
{
    // Empty input, an unclosed element, mismatched tags and plain text must throw in both
    // directions instead of giving an empty document.
    for (const char* bad : {"", "<metadata>", "<a></b>", "not xml"})
    {
        EXPECT_THROW(convert3901To3902Xml(bad), std::runtime_error) << bad;
        EXPECT_THROW(convert3902To3901Xml(bad), std::runtime_error) << bad;
    }
}

} // namespace
