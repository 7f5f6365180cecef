/*
 * Checks how a frame id and its list of text fields become a typed value, and how that value
 * prints itself as text and XML. Values are made through createMetaValue and the shared
 * frameFactoryMap, then cast back to the expected type to look inside. The first tests cover the
 * choice of type, cloning, parse errors and the life of the prototypes. The later ones are tables
 * of fields and the exact XML expected, including the short and empty lists for which a type
 * prints nothing.
 */
#include "metadata/model/frameFactory.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace
{

using ID3V2::fieldList;
using uniString::utf8;

// Gives null when the value has another type, which is what the type checks rely on. The pointer
// is borrowed, so the unique_ptr has to stay alive while it is used.
template <typename T> const metadata::metaValue<T>* as(const std::unique_ptr<metadata::metaValue_base>& value)
{
    return dynamic_cast<const metadata::metaValue<T>*>(value.get());
}

std::unique_ptr<metadata::metaValue_base> make(const char* id, const fieldList& fields)
{
    return createMetaValue(frameFactoryMap, id, fields);
}

TEST(frameFactory, choosesTheTypeByExactId)
{
    EXPECT_NE(as<ID3V2::genreList>(make("TCON", {"(17)"})), nullptr);
    EXPECT_NE(as<ID3V2::comment_t>(make("COMM", {})), nullptr);
    EXPECT_NE(as<ID3V2::userUrl_t>(make("WXXX", {})), nullptr);
    EXPECT_NE(as<ID3V2::userText_t>(make("TXXX", {})), nullptr);
    EXPECT_NE(as<ID3V2::popularimeter_t>(make("POPM", {})), nullptr);
    EXPECT_NE(as<ID3V2::unsyncLyrics_t>(make("USLT", {})), nullptr);
    EXPECT_NE(as<ID3V2::picture_t>(make("APIC", {})), nullptr);
    EXPECT_NE(as<ID3V2::mcdi_t>(make("MCDI", {})), nullptr);
    EXPECT_NE(as<ID3V2::ufid_t>(make("UFID", {})), nullptr);
    EXPECT_NE(as<ID3V2::part_t>(make("TRCK", {"1"})), nullptr);
    EXPECT_NE(as<ID3V2::part_t>(make("TPOS", {"1"})), nullptr);
    EXPECT_NE(as<ID3V2::geob_t>(make("GEOB", {})), nullptr);
    EXPECT_NE(as<ID3V2::priv_t>(make("PRIV", {})), nullptr);
    EXPECT_NE(as<ID3V2::timestamp_t>(make("TDRC", {"2011"})), nullptr);
    EXPECT_NE(as<ID3V2::timestamp_t>(make("TDOR", {"2011"})), nullptr);
    // Ids that are unknown, in lower case, too short or too long get the plain field list: neither
    // case nor a common prefix counts as a match. "(17)" then stays ordinary text.
    for (const char* plain : {"TIT2", "tcon", "TCO", "TCONX", "XYZ1"})
        EXPECT_NE(as<fieldList>(make(plain, {"(17)"})), nullptr) << plain;
    // One entry for each id checked above the loop. A newly registered type has to be added here
    // and in the count of destroyingAMapDeletesEveryPrototypeOnce.
    EXPECT_EQ(frameFactoryMap.size(), 15u);
}

TEST(frameFactory, plainTitleShowsItsText)
{
    EXPECT_EQ(make("TIT2", {"Song"})->toString(), utf8("Song"));
}

// A comment needs language, description and text. With two fields none of the three is filled, not
// even the language, but the raw fields are kept and survive a clone.
TEST(frameFactory, shortCommentKeepsItsFieldsButFillsNothing)
{
    const auto value = make("COMM", {"eng", "desc"});
    const auto* comment = as<ID3V2::comment_t>(value);
    ASSERT_NE(comment, nullptr);
    EXPECT_TRUE(comment->value().text.empty() && comment->value().language.empty());
    EXPECT_EQ(comment->fields(), (fieldList{"eng", "desc"}));
    const auto copy = value->clone();
    EXPECT_EQ(as<ID3V2::comment_t>(copy)->fields(), (fieldList{"eng", "desc"}));
    EXPECT_TRUE(as<ID3V2::comment_t>(copy)->value().description.empty());
}

// The copy is a separate object whose parts come from the stored text: "3/12" gives part 3 and
// total 12 again, and fields() still returns the unsplit form.
TEST(frameFactory, cloneParsesTheFieldsAgain)
{
    const auto value = make("TRCK", {"3/12"});
    const auto copy = value->clone();
    ASSERT_NE(copy.get(), value.get());
    const auto* track = as<ID3V2::part_t>(copy);
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->value().part, utf8("3"));
    EXPECT_EQ(track->value().total, utf8("12"));
    EXPECT_EQ(track->fields(), fieldList{"3/12"});
}

// An existing value serves as a prototype: create uses its type but not its content, so the total
// 12 must not show up next to the new part 5.
TEST(frameFactory, createOnlyTakesTheTypeOfItsValue)
{
    const auto first = make("TRCK", {"3/12"});
    const auto other = first->create({"5"});
    const auto* track = as<ID3V2::part_t>(other);
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->value().part, utf8("5"));
    EXPECT_TRUE(track->value().total.empty());
}

TEST(frameFactory, parseErrorsLeaveNoValue)
{
    EXPECT_THROW(
        {
            try
            {
                // A year has at most four digits. The inner catch checks the message and throws
                // again, because EXPECT_THROW sees only the type.
                make("TDRC", {"20111"});
            }
            catch (const std::runtime_error& e)
            {
                EXPECT_STREQ(e.what(), "Year has too many digits");
                throw;
            }
        },
        std::runtime_error);
    // The bracket is never closed.
    EXPECT_THROW(make("TCON", {"(17"}), std::runtime_error);
}

TEST(frameFactory, destroyingAMapDeletesEveryPrototypeOnce)
{
    // Under the address sanitizer a leak or a second delete fails this test.
    frameFactory local;
    buildFrameFactoryMap(local);
    ASSERT_EQ(local.size(), 15u);
    // Both ids use the same type but need a prototype each; a shared one would be deleted twice.
    EXPECT_NE(local.at("TRCK").get(), local.at("TPOS").get());
    destroyFrameFactoryMap(local);
    EXPECT_TRUE(local.empty());
}

// toXML always writes one element, even when there is nothing to show. A genre shows its number
// and not its name, so "Rock" without a number leaves the element empty, and a rating leaves out
// address and counter.
TEST(metaValueXml, simpleElementHoldsTheEscapedDisplayText)
{
    struct
    {
        const char* id;
        fieldList fields;
        const char* name;
        const char* xml;
    } const cases[] = {
        {"TCON", {"(17)Rock"}, "genre", "<genre>17</genre>"},
        {"TCON", {"Rock"}, "genre", "<genre></genre>"},
        {"TIT2",
         {"Rock & <Roll> 'x' \"y\""},
         "name",
         "<name>Rock &amp; &lt;Roll&gt; &apos;x&apos; &quot;y&quot;</name>"},
        {"TIT2", {}, "name", "<name></name>"},
        {"POPM", {"a@b", "255", "3"}, "rating", "<rating>255</rating>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(make(c.id, c.fields)->toXML(c.name), utf8(c.xml)) << c.id;
}

// toXMLBody writes all parts of a value and may write several elements or none. Whether missing
// fields give an empty element or nothing depends on the type: an empty COMM prints <X></X>, an
// empty WXXX prints nothing.
TEST(metaValueXml, bodyFormsOfEveryType)
{
    struct
    {
        const char* id;
        fieldList fields;
        const char* xml;
    } const cases[] = {
        {"TCON", {"(17)Rock(18)"}, "<X v1=\"17\">Rock</X><X v1=\"18\"></X>"},
        {"TCON", {"()"}, ""},
        {"COMM", {"eng", "d", "t"}, "<X language=\"eng\" id=\"d\">t</X>"},
        {"COMM", {}, "<X></X>"},
        {"WXXX", {"d", "http://a?b&c"}, "<X id=\"d\">http://a?b&amp;c</X>"},
        {"WXXX", {}, ""},
        {"TXXX", {"desc", "v"}, "<X id=\"desc\">v</X>"},
        {"TXXX", {"desc"}, ""},
        {"POPM", {"", "255"}, "<X><email></email><rating>255</rating><counter></counter></X>"},
        {"POPM", {}, ""},
        {"USLT", {"eng", "", "la la"}, "<X language=\"eng\">la la</X>"},
        {"USLT", {"eng", "d", ""}, ""},
        {"APIC", {"image/png", "3", "", "AAEC"}, "<X mime=\"image/png\" type=\"3\">AAEC</X>"},
        {"APIC", {}, "<X></X>"},
        {"MCDI", {"AAEC"}, "<X>AAEC</X>"},
        {"UFID", {"o", "SUQ="}, "<X id=\"o\">SUQ=</X>"},
        {"TRCK", {"3/12"}, "<X total=\"12\">3</X>"},
        {"TRCK", {"3"}, "<X>3</X>"},
        {"GEOB", {"m", "f", "d", "b2Jq"}, "<X mime=\"m\" id=\"d\" filename=\"f\">b2Jq</X>"},
        {"PRIV", {"o", "AA=="}, "<X id=\"o\">AA==</X>"},
        {"TDRC", {"2011-07"}, "<X><year>2011</year><month>07</month></X>"},
        {"TDRC", {""}, ""},
        {"TIT2", {"a", "b<"}, "<X>a</X><X>b&lt;</X>"},
        {"TIT2", {}, ""},
        {"TXXX", {"\"q\"", "&"}, "<X id=\"&quot;q&quot;\">&amp;</X>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(make(c.id, c.fields)->toXMLBody("X"), utf8(c.xml)) << c.id;
}

// Sets the members directly, without parsing. Month and day mean nothing without a year, so the
// whole value is left out.
TEST(metaValueXml, timestampWithoutYearPrintsNothing)
{
    ID3V2::timestamp_t value;
    value.month = "07";
    value.day = "01";
    EXPECT_EQ(value.toXMLBody("TDRC"), utf8(""));
}

// Callers may pass on the result of a failed lookup without checking it: all three helpers accept
// null.
TEST(metaValueXml, nullValuesGiveEmptyTexts)
{
    EXPECT_EQ(metaValueText(nullptr), utf8(""));
    EXPECT_EQ(metaValueXml("name", nullptr), utf8(""));
    EXPECT_EQ(metaValueXmlBody("TIT2", nullptr), utf8(""));
}

} // namespace
