/*
 * Checks the tag container and the text helpers around it. The container keeps several values per
 * key in the order they were added, and single-value lookups use the first one. Copying clones the
 * values and adds an encoder entry if there is none, so a copy can hold more than its source. The
 * remaining tests cover the frame id keys, the conversion of Latin-1 or doubtful bytes to UTF-8,
 * and the cutting of file names and XML paths.
 */
#include "metadata/model/frameFactory.h"
#include "metadata/model/frameIds.h"
#include "metadata/model/metadata.h"
#include "metadata/model/metadataText.h"
#include "runtime/xml/xmlNode.h"

#include "config/access/version.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using ID3V2::fieldList;
using uniString::utf8;

// The id given here picks the type only. The key is passed to set separately, so a test can store
// a value under a key that does not match it.
metadata::valuePtr value(const std::string& id, const fieldList& fields)
{
    return createMetaValue(frameFactoryMap, id, fields);
}

// Builds the user text type directly, without the factory, so the replay gain tests do not depend
// on the id lookup.
metadata::valuePtr userText(const char* description, const char* text)
{
    return std::make_unique<metadata::metaValue<ID3V2::userText_t>>(fieldList{description, text});
}

// The version is asked for at run time, so the expected text follows a new version by itself.
const utf8 encoderText = "Zandrovia PLIX/posix(bsd) v" + getVersionString();

TEST(metadataContainer, emptyContainerHasNothing)
{
    metadata tags;
    EXPECT_TRUE(tags.titleMissing());
    EXPECT_EQ(tags.valueText(ID3V2::TIT2()), utf8(""));
    EXPECT_EQ(tags.findValue(ID3V2::TIT2()), nullptr);
    // A failed lookup must leave the caller's number alone, so it starts with a value that is not
    // the default.
    double gain = 4.5;
    EXPECT_FALSE(tags.replayGain(gain));
    EXPECT_EQ(gain, 4.5);
    EXPECT_FALSE(tags.hasReplayGain());
    EXPECT_FALSE(tags.hasKey("TENC"));
}

// Both the copy constructor and assignment add the entry. One that is already there is kept as it
// is and gets no second one beside it.
TEST(metadataContainer, copyAddsTheEncoderEntryOnce)
{
    metadata empty;
    const metadata copy(empty);
    ASSERT_EQ(copy.findValues("TENC").size(), 1u);
    EXPECT_EQ(copy.valueText("TENC"), encoderText);

    metadata tagged;
    tagged.set("TENC", value("TENC", {"LAME"}));
    metadata assigned;
    assigned = tagged;
    ASSERT_EQ(assigned.findValues("TENC").size(), 1u);
    EXPECT_EQ(assigned.valueText("TENC"), utf8("LAME"));
}

// Two values under one key, with another key set in between, show that the order within a key
// survives the copy.
TEST(metadataContainer, copiesHoldClonesInTheSameOrder)
{
    metadata tags;
    tags.set(ID3V2::TXXX(), userText("a", "1"));
    tags.set(ID3V2::TIT2(), value("TIT2", {"Song"}));
    tags.set(ID3V2::TXXX(), userText("b", "2"));
    tags.set(ID3V2::APIC(), nullptr);
    metadata copy(tags);
    const auto original = tags.findValues(ID3V2::TXXX());
    const auto copied = copy.findValues(ID3V2::TXXX());
    ASSERT_EQ(copied.size(), 2u);
    // Different addresses mean that the copy owns its own values, so clearing the source further
    // down must not touch them.
    EXPECT_NE(copied[0], original[0]);
    EXPECT_EQ(copied[0]->toString(), utf8("1"));
    EXPECT_EQ(copied[1]->toString(), utf8("2"));
    EXPECT_EQ(copy.valueText(ID3V2::TIT2()), utf8("Song"));
    EXPECT_FALSE(copy.hasKey(ID3V2::APIC())); // a null value is not copied
    tags.clear();
    EXPECT_EQ(copy.valueText(ID3V2::TIT2()), utf8("Song"));
}

// Going through the usual copy would replace the values and add an encoder entry. The unchanged
// address and the missing TENC show that neither happened, for assign and for the operator.
TEST(metadataContainer, assigningItselfChangesNothing)
{
    metadata tags;
    tags.set(ID3V2::TIT2(), value("TIT2", {"Song"}));
    const metadata::metaValue_base* before = tags.findValue(ID3V2::TIT2());
    tags.assign(tags);
    auto& alias = tags;
    tags = alias;
    EXPECT_EQ(tags.findValue(ID3V2::TIT2()), before);
    EXPECT_FALSE(tags.hasKey("TENC"));
}

TEST(metadataContainer, setAddsWithoutReplacing)
{
    metadata tags;
    tags.set(ID3V2::TXXX(), userText("first", "1"));
    tags.set(ID3V2::TXXX(), userText("second", "2"));
    EXPECT_EQ(tags.findValues(ID3V2::TXXX()).size(), 2u);
    EXPECT_EQ(tags.findValue(ID3V2::TXXX())->toString(), utf8("1"));
}

// The first entry decides even when it is null: the later title stays hidden, the text is empty,
// and still the title does not count as missing.
TEST(metadataContainer, nullValuesCountAsKeysButHaveNoText)
{
    metadata tags;
    tags.set(ID3V2::TIT2(), nullptr);
    tags.set(ID3V2::TIT2(), value("TIT2", {"later"}));
    EXPECT_TRUE(tags.hasKey(ID3V2::TIT2()));
    EXPECT_FALSE(tags.titleMissing());
    EXPECT_EQ(tags.findValue(ID3V2::TIT2()), nullptr);
    EXPECT_EQ(tags.valueText(ID3V2::TIT2()), utf8(""));
}

// Both comments go in one call, while the value under the other key stays.
TEST(metadataContainer, eraseKeyRemovesEveryEntryUnderIt)
{
    metadata tags;
    tags.set(ID3V2::COMM(), value("COMM", {"", "", "a"}));
    tags.set(ID3V2::COMM(), value("COMM", {"", "", "b"}));
    tags.set(ID3V2::TIT2(), value("TIT2", {"t"}));
    tags.eraseKey(ID3V2::COMM());
    EXPECT_FALSE(tags.hasKey(ID3V2::COMM()));
    EXPECT_TRUE(tags.hasKey(ID3V2::TIT2()));
}

// The name matches in all lower or all upper case, but not mixed. Once a name matches, the gain
// counts as found even if its text is no number: "loud" gives true and 0. Without a match the 99
// set before the call stays.
TEST(metadataContainer, replayGainReadsTheFirstMatchingUserText)
{
    struct
    {
        std::vector<std::pair<const char*, const char*>> userTexts;
        bool found;
        double gain;
    } const cases[] = {
        {{{"replaygain_track_gain", "-6.20 dB"}}, true, -6.2},
        {{{"REPLAYGAIN_TRACK_GAIN", "+1.5e1 db"}}, true, 15.0},
        {{{"replaygain_track_gain", "loud"}}, true, 0.0},
        {{{"ReplayGain_Track_Gain", "-3"}}, false, 99.0},
        {{{"replaygain_album_gain", "-3"}}, false, 99.0},
        {{{"other", "1"}, {"replaygain_track_gain", "  -1.25"}, {"replaygain_track_gain", "-9"}},
         true,
         -1.25},
    };
    for (const auto& c : cases)
    {
        metadata tags;
        for (const auto& [description, text] : c.userTexts)
            tags.set(ID3V2::TXXX(), userText(description, text));
        double gain = 99.0;
        EXPECT_EQ(tags.replayGain(gain), c.found);
        EXPECT_DOUBLE_EQ(gain, c.gain);
        EXPECT_EQ(tags.hasReplayGain(), c.found);
    }
}

// A null and a plain field list under TXXX are skipped although the list holds the right words,
// since only the user text type counts. The search goes on behind them and finds the third entry.
TEST(metadataContainer, replayGainIgnoresValuesOfOtherTypes)
{
    metadata tags;
    tags.set(ID3V2::TXXX(), nullptr);
    tags.set(ID3V2::TXXX(), value("TIT2", {"replaygain_track_gain", "-4"}));
    double gain = 1.0;
    EXPECT_FALSE(tags.replayGain(gain));
    tags.set(ID3V2::TXXX(), userText("replaygain_track_gain", "-4"));
    EXPECT_TRUE(tags.replayGain(gain));
    EXPECT_EQ(gain, -4.0);
}

TEST(frameIdKeys, haveTheirFrameIdTexts)
{
    const std::pair<const std::string& (*)(), const char*> keys[] = {
        {ID3V2::TIT2, "TIT2"}, {ID3V2::TPE1, "TPE1"}, {ID3V2::TALB, "TALB"}, {ID3V2::TYER, "TYER"},
        {ID3V2::TCON, "TCON"}, {ID3V2::COMM, "COMM"}, {ID3V2::TSRC, "TSRC"}, {ID3V2::TOWN, "TOWN"},
        {ID3V2::TCOP, "TCOP"}, {ID3V2::TPE4, "TPE4"}, {ID3V2::TXXX, "TXXX"}, {ID3V2::APIC, "APIC"},
        {ID3V2::POPM, "POPM"}, {ID3V2::TSSE, "TSSE"}, {ID3V2::USLT, "USLT"}, {ID3V2::TBPM, "TBPM"},
        {ID3V2::TPE3, "TPE3"}, {ID3V2::TPE2, "TPE2"}, {ID3V2::TPOS, "TPOS"}, {ID3V2::TRCK, "TRCK"},
        {ID3V2::TPUB, "TPUB"}, {ID3V2::TCOM, "TCOM"},
    };
    for (const auto& [key, text] : keys)
    {
        EXPECT_EQ(key(), text);
        // Each key function returns a reference to one lasting string, so the address is the same
        // at every call.
        EXPECT_EQ(&key(), &key());
    }
}

TEST(metadataText, latin1ToUtf8)
{
    // The literal is split because a hex escape takes in all hex digits that follow: "\x01A" would
    // be the single byte 0x1A.
    EXPECT_EQ(latin1ToUtf8("\x01"
                           "A\xE9\n"),
              utf8("A\xC3\xA9\n"));
    // Tab and carriage return stay, other control bytes below 0x20 go. Bytes up to 0x7F are kept
    // as they are; from 0x80 on each becomes two, so 0xBF turns into C2 BF and 0xC0 into C3 80.
    EXPECT_EQ(latin1ToUtf8("\t\r\x7F\x80\xBF\xC0\xFF\x0B\x1F"),
              utf8("\t\r\x7F\xC2\x80\xC2\xBF\xC3\x80\xC3\xBF"));
}

// Text is decoded and cut down to the Latin-1 range. A character above U+00FF keeps just its low
// byte, which may then be dropped as a control byte. U+FFFF is dropped altogether.
TEST(metadataText, sanitizeMetadataText)
{
    struct
    {
        const char* in;
        const char* out;
    } const cases[] = {
        {"A\xEF\xBF\xBF"
         "B\x07",
         "AB"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"a\tb\nc\rd\x01", "a\tb\nc\rd"},
        {"x\xEF\xBF", "x\xC3\xAF\xC2\xBF"}, // a cut-off sequence is taken byte by byte
        {"\xC4\x81z", "z"},                 // U+0101 keeps its low byte 0x01, a control byte
        {"\xC5\x93", "S"},                  // U+0153 becomes U+0053
    };
    for (const auto& c : cases)
        EXPECT_EQ(sanitizeMetadataText(c.in), utf8(c.out)) << c.in;
}

// The choice is made once for the whole text: valid UTF-8 is kept, anything else is converted byte
// by byte. Control bytes other than tab and line ends are removed either way.
TEST(metadataText, peerTextIsUtf8WhenValidAndLatin1Otherwise)
{
    struct
    {
        const char* in;
        const char* out;
    } const cases[] = {
        {"Bj\xC3\xB6rk - J\xC3\xB3ga", "Bj\xC3\xB6rk - J\xC3\xB3ga"},
        {"Bj\xF6rk - J\xF3ga", "Bj\xC3\xB6rk - J\xC3\xB3ga"},
        {"\xD0\x9A\xD0\xB8\xD0\xBD\xD0\xBE \xE6\x9D\xB1 \xF0\x9F\x8E\xB5", "\xD0\x9A\xD0\xB8\xD0\xBD\xD0\xBE \xE6\x9D\xB1 \xF0\x9F\x8E\xB5"},
        // One byte that is not UTF-8 makes the whole text Latin-1.
        {"\xC3\xB6 \xF6", "\xC3\x83\xC2\xB6 \xC3\xB6"},
        {"\xE6\x9D", "\xC3\xA6\xC2\x9D"},
        {"\xC0\x80", "\xC3\x80\xC2\x80"},
        {"a\tb\x01\x1F\r\n\xC3\xA9", "a\tb\r\n\xC3\xA9"},
        {"a\x01\xE9", "a\xC3\xA9"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf8OrLatin1(c.in), utf8(c.out)) << c.in;
}

// The bytes are converted before parsing only if the document names no encoding. Otherwise the
// parser would decode text that is UTF-8 already as Latin-1 once more. A declaration with just a
// version counts as naming none.
TEST(metadataText, peerXmlDocumentParsesAsUtf8UnlessItDeclaresAnEncoding)
{
    struct
    {
        const char* in;
        const char* text;
    } const cases[] = {
        {"<m>\xD0\x9A &amp; \xE6\x9D\xB1</m>", "\xD0\x9A & \xE6\x9D\xB1"},
        {"<m>Bj\xF6rk</m>", "Bj\xC3\xB6rk"},
        {"<?xml version=\"1.0\"?><m>\xF6</m>", "\xC3\xB6"},
        // The parser reads a declared encoding itself.
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><m>\xF6</m>", "\xC3\xB6"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf8(xmlNode::parse(xmlDocumentUtf8OrLatin1(c.in))->text()), utf8(c.text)) << c.in;
}

// textAfterLastOf takes a set of characters and cuts behind the last of any of them;
// textBeforeLast looks for its separator as a whole, so "--" is one mark. Both return the full
// text if nothing is found.
TEST(metadataText, fileNameCutters)
{
    EXPECT_EQ(textAfterLastOf("a/b/", "/"), utf8(""));
    EXPECT_EQ(textAfterLastOf("song", "/"), utf8("song"));
    EXPECT_EQ(textAfterLastOf("a/b\\c", "/\\"), utf8("c"));
    EXPECT_EQ(textBeforeLast("song", "."), utf8("song"));
    EXPECT_EQ(textBeforeLast("a.b.mp3", "."), utf8("a.b"));
    EXPECT_EQ(textBeforeLast("a--b--c", "--"), utf8("a--b"));
    // The last dot of the whole path counts, even when it belongs to a folder name.
    EXPECT_EQ(stripExtension("/music/live.2010/song"), utf8("/music/live"));
}

// The fallback is returned both for a path that leads nowhere and for a null root. Text that is
// found comes back with its entities decoded.
TEST(metadataText, xmlNodeTextAt)
{
    const auto root = xmlNode::parse("<metadata><song><name>Hi &amp; ho</name></song></metadata>");
    EXPECT_EQ(xmlNodeTextAt(root.get(), "/metadata/song/name", "none"), utf8("Hi & ho"));
    EXPECT_EQ(xmlNodeTextAt(root.get(), "/metadata/song/artist", "none"), utf8("none"));
    EXPECT_EQ(xmlNodeTextAt(nullptr, "/metadata/song/name", "none"), utf8("none"));
}

} // namespace
