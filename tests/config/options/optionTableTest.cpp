/*
 * Pins down the option tables of a config: which names exist, their defaults, groups and flags,
 * and how text turns into stored values and back. checkTable compares a table with its expected
 * rows in both directions, so an option added, removed or changed in the program needs the same
 * edit here. The later tests assign text through the storage and read it back as text or through
 * the typed getters, on a config that starts from its defaults.
 */
#include "config/access/config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

namespace
{

// One expected table entry. The default is given as text because that is the form in which options
// of every type can be compared.
struct optionRow
{
    const char* name;
    const char* defaultText;
    // Group 0 holds the options that setOption accepts. It refuses serverport from group 1 and
    // djlogin from group 2 as not standard.
    int group;
    // A change made through setOption waits for a restart.
    bool deferred;
    // The option is numbered in the file, as in serverport_2, and stores a list instead of one
    // value.
    bool multi;
};

// Every option a config file may name, with the text of its default on a
// fresh object (the secret defaults are empty until an installation
// defaults file is read).
constexpr optionRow optionRows[] = {
    {"inheritconfig", "", 0, false, false},
    {"include", "", 0, false, false},
    {"serverintrofile", "", 0, false, false},
    {"serverbackupfile", "", 0, false, false},
    {"configrewrite", "0", 0, false, false},
    {"calendarfile", "calendar.xml", 0, false, false},
    {"calendarrewrite", "1", 0, false, false},
    {"vuimagedirectory", "vuimages/", 0, false, false},
    {"vuimagesuffix", "png", 0, false, false},
    {"vuimagemimetype", "image/png", 0, false, false},
    {"adminport", "0", 0, false, false},
    {"adminpassword", "", 0, false, false},
    {"adminuser", "admin", 0, false, false},
    {"applyreplaygain", "0", 0, false, false},
    {"defaultreplaygain", "0", 0, false, false},
    {"djreplaygain", "0", 0, false, false},
    {"capturereplaygain", "0", 0, false, false},
    {"calculatereplaygain", "0", 0, true, false},
    {"replaygainrunahead", "2", 0, true, false},
    {"replaygaintmpdir", "/tmp/", 0, true, false},
    {"replaygaindontwrite", "0", 0, true, false},
    {"enhancereplaygain", "6", 0, false, false},
    {"kbarmetadatafudgefactor", "0", 0, false, false},
    {"calyxtonemetadatafudgefactor", "0", 0, false, false},
    {"djport", "0", 0, false, false},
    {"djport2", "0", 0, false, false},
    {"djbroadcasts", "recorded/", 0, false, false},
    {"djcapture", "1", 0, false, false},
    {"djfilepattern", "_%Y_%m_%d_%H_%M_%S.", 0, false, false},
    {"djcipher", "", 0, false, false},
    {"flashpolicyserverport", "0", 0, false, false},
    {"flashpolicyfile", "crossdomain.xml", 0, false, false},
    {"autodumpsourcetime", "30", 0, false, false},
    {"capturedevice", "", 0, false, false},
    {"captureinput", "", 0, false, false},
    {"capturesamplerate", "44100", 0, false, false},
    {"capturechannels", "2", 0, false, false},
    {"archive", "priority/archived/", 0, true, false},
    {"playlists", "priority/", 0, true, false},
    {"xfade", "1", 0, true, false},
    {"xfadethreshold", "10", 0, false, false},
    {"shuffle", "1", 0, false, false},
    {"streamtitle", "N/A", 0, true, false},
    {"streamurl", "http://www.example.com/", 0, true, false},
    {"public", "0", 0, true, false},
    {"genre", "N/A", 0, true, false},
    {"aim", "N/A", 0, true, false},
    {"irc", "N/A", 0, true, false},
    {"icq", "N/A", 0, true, false},
    {"usemetadata", "1", 0, false, false},
    {"metadatapattern", "*/%N.*", 0, false, false},
    {"displaymetadatapattern", "%R[ - ]%N", 0, false, false},
    {"nextlookahead", "3", 0, false, false},
    {"log", "1", 0, true, false},
    {"screenlog", "1", 0, true, false},
    {"logfile", "/tmp/mirolane.log", 0, true, false},
    {"flashpolicyserverdebug", "0", 0, false, false},
    {"capturedebug", "0", 0, false, false},
    {"shuffledebug", "0", 0, false, false},
    {"calyxtonedebug", "0", 0, false, false},
    {"kbardebug", "0", 0, false, false},
    {"gaindebug", "0", 0, false, false},
    {"playlistdebug", "0", 0, false, false},
    {"mp3encdebug", "0", 0, false, false},
    {"mp3decdebug", "0", 0, false, false},
    {"resamplerdebug", "0", 0, false, false},
    {"rgcalcdebug", "0", 0, false, false},
    {"calendardebug", "0", 0, false, false},
    {"apidebug", "0", 0, false, false},
    {"djdebug", "0", 0, false, false},
    {"fileconverterdebug", "0", 0, false, false},
    {"sourcerelaydebug", "0", 0, false, false},
    {"sourceandendpointmanagerdebug", "0", 0, false, false},
    {"serverport", "8000", 1, true, true},
    {"password", "", 1, true, true},
    {"serverip", "", 1, true, true},
    {"bitrate", "96000", 1, true, true},
    {"samplerate", "44100", 1, true, true},
    {"channels", "2", 1, true, true},
    {"encoder", "aacp", 1, true, true},
    {"mp3quality", "0", 1, true, true},
    {"mp3mode", "0", 1, true, true},
    {"outprotocol", "1", 1, true, true},
    {"endpointname", "", 1, true, true},
    {"kbarstreamid", "1", 1, true, true},
    {"kbaruserid", "", 1, true, true},
    {"kbarauth", "", 1, true, true},
    {"kbarradiometadata", "0", 1, true, true},
    {"kbarnewmetadata", "1", 1, true, true},
    {"playlistfile", "", 2, true, false},
    {"playlistfilename", "", 2, true, true},
    {"playlistfilepath", "", 2, true, true},
    {"playlistcommands", "1", 2, true, true},
    {"djlogin", "dj", 2, true, true},
    {"djpassword", "", 2, true, true},
    {"djpriority", "1", 2, true, true},
    {"capture", "0", 2, true, false},
    {"timemultiplier", "1", 2, true, false},
};

// The keys taken from an inherited server file. password is also the name of an endpoint option,
// but here it is a single value and not deferred, so the two must not share a row.
constexpr optionRow inheritedRows[] = {
    {"portbase", "8000", 1, false, false},  {"password", "", 1, false, false},
    {"streamid", "1", 1, false, true},      {"streampassword", "", 1, false, true},
    {"kbarcipherkey", "", 1, false, false}, {"srcip", "", 1, false, false},
    {"yp2", "1", 1, false, false},
};

// Takes the rows as a half-open pointer range, so tables of different lengths can share it. The
// first loop finds missing or changed options and the second finds options that have no row.
void checkTable(const config::optionMap& options, const optionRow* begin, const optionRow* end)
{
    std::set<std::string> listed;
    for (const optionRow* row = begin; row != end; ++row)
    {
        listed.insert(row->name);
        const auto found = options.find(row->name);
        // Must stop here on a missing name, since the next line dereferences the iterator. It
        // leaves only this function, so the rows after it go unchecked in that run.
        ASSERT_NE(found, options.end()) << row->name;
        const optionHandler& h = found->second;
        EXPECT_EQ(h.storage->defaultToString().toStdString(), row->defaultText) << row->name;
        EXPECT_EQ(h.storage->toString(0).toStdString(), row->defaultText) << row->name;
        // On a fresh object a numbered option has no entries, so 0 and 7 both lie past the end and
        // must read as the default. A single-value option ignores the index.
        EXPECT_EQ(h.storage->toString(7).toStdString(), row->defaultText) << row->name;
        EXPECT_EQ(h.group, row->group) << row->name;
        EXPECT_EQ(h.deferred, row->deferred) << row->name;
        EXPECT_EQ(h.storage->isMulti(), row->multi) << row->name;
        // A numbered list starts empty and a single value is there from the start.
        EXPECT_EQ(h.storage->count(), row->multi ? 0u : 1u) << row->name;
    }
    for (const auto& [name, handler] : options)
    {
        // Reports an option that the program knows but the rows above do not list.
        EXPECT_EQ(listed.count(name.toStdString()), 1u) << "unexpected option " << name.toStdString();
    }
}

TEST(OptionTable, EveryOptionHasItsDefaultGroupAndFlags)
{
    config cfg;
    checkTable(cfg.options(), std::begin(optionRows), std::end(optionRows));
}

TEST(OptionTable, InheritedKeysAreASeparateTable)
{
    config cfg;
    checkTable(cfg.inheritedOptions(), std::begin(inheritedRows), std::end(inheritedRows));

    // Assigning in one table must not show in the other, and this is checked both ways because the
    // two password options share a name.
    cfg.inheritedOptions().at("password").storage->assign(0, "server");
    EXPECT_EQ(cfg.inherited_password(), "server");
    EXPECT_EQ(cfg.password(1), "") << "the endpoint password is another option";
    cfg.options().at("password").storage->assign(1, "endpoint");
    EXPECT_EQ(cfg.inherited_password(), "server");
}

TEST(OptionTable, TypedGettersGiveDefaultsOnAFreshObject)
{
    config cfg;
    EXPECT_EQ(cfg.adminuser(), "admin");
    EXPECT_EQ(cfg.capturechannels(), 2);
    // Instance 3 was never set, so the getter has to return the default instead of reading past
    // the list.
    EXPECT_EQ(cfg.serverport(3), 8000);
    EXPECT_EQ(cfg.xfade(), 1u);
    // Exact comparison works because 10 and 6 have exact double forms.
    EXPECT_EQ(cfg.xfadethreshold(), 10.0);
    EXPECT_EQ(cfg.enhancereplaygain(), 6.0);
    EXPECT_TRUE(cfg.usemetadata());
    EXPECT_EQ(cfg.outprotocol(4), outProtocol::calyxtone1);
    EXPECT_EQ(cfg.public_(), 0);
    EXPECT_EQ(cfg.inherited_portbase(), 8000);
    EXPECT_TRUE(cfg.inherited_yp2());
    EXPECT_EQ(cfg.bitrate(), 96000) << "instance 1 when none is given";
    // The value checks above would pass with another integer type. These two fix the width and
    // sign, on which the wrapped results in the conversion rows depend.
    static_assert(std::is_same_v<decltype(cfg.xfade()), std::uint32_t>);
    static_assert(std::is_same_v<decltype(cfg.serverport(1)), std::uint16_t>);
}

// One assignment of text to an option and the text read back after it, which shows both the
// parsing and the printing.
struct conversionRow
{
    const char* option;
    std::size_t instance;
    const char* text;
    // Integers are read up to the first character that does not fit, so 1e3 gives 1 for adminport,
    // while a double reads all of it as 1000. Text with no number gives 0, and therefore false for
    // a bool, which makes yes, true and on all false. Values beyond the int range stop at its
    // ends. Narrower types then wrap: 70000 becomes 4464 and -1 becomes 65535 in a port, and -1
    // becomes 4294967295 in xfade.
    const char* stored;
};

// Text becomes a value without checks; what is read back is its text form.
constexpr conversionRow conversions[] = {
    {"usemetadata", 0, "yes", "0"},
    {"usemetadata", 0, "true", "0"},
    {"usemetadata", 0, "on", "0"},
    {"usemetadata", 0, "2", "1"},
    {"usemetadata", 0, "-1", "1"},
    {"usemetadata", 0, "3abc", "1"},
    {"usemetadata", 0, " 7", "1"},
    {"adminport", 0, "8000abc", "8000"},
    {"adminport", 0, "abc", "0"},
    {"adminport", 0, "", "0"},
    {"adminport", 0, "1e3", "1"},
    {"adminport", 0, "99999999999", "2147483647"},
    {"adminport", 0, "-99999999999", "-2147483648"},
    {"serverport", 1, "70000", "4464"},
    {"serverport", 1, "40000", "40000"},
    {"serverport", 1, "-1", "65535"},
    {"outprotocol", 1, "7", "7"},
    {"xfade", 0, "-1", "4294967295"},
    {"xfade", 0, "5", "5"},
    {"djreplaygain", 0, "1e3", "1000"},
    {"djreplaygain", 0, "-2.5dB", "-2.5"},
    {"djreplaygain", 0, "0.1234567", "0.123457"},
    {"djreplaygain", 0, "1000000", "1e+06"},
    {"djreplaygain", 0, "0.00001", "1e-05"},
    {"djreplaygain", 0, "6.0", "6"},
    {"streamtitle", 0, "  kept as is ", "  kept as is "},
};

// No row may expect an error, since assign takes whatever it is given. The value 7 is stored for
// outprotocol although it is far from the named values used in these tests, so code that reads the
// option has to cope with such numbers.
TEST(OptionTable, TextBecomesAValueWithoutChecks)
{
    for (const conversionRow& row : conversions)
    {
        config cfg;
        const optionHandler& h = cfg.options().at(row.option);
        h.storage->assign(row.instance, row.text);
        // Doubles come back with at most six significant digits, in exponent form for large or
        // tiny values, and without trailing zeros: 1000000 reads back as 1e+06 and 6.0 as 6.
        EXPECT_EQ(h.storage->toString(row.instance).toStdString(), row.stored)
            << row.option << " given \"" << row.text << "\"";
    }
}

TEST(OptionTable, DoublesPrintWithSixSignificantDigits)
{
    config cfg;
    const optionHandler& h = cfg.options().at("capturereplaygain");
    h.storage->assign(0, "0.333333333");
    EXPECT_EQ(h.storage->toString(0), "0.333333");
    // The stored 0.333333333 lies about 3.3e-10 from one third and passes. A value cut to the
    // printed 0.333333 would be off by about 3.3e-7 and fail.
    EXPECT_NEAR(cfg.capturereplaygain(), 1.0 / 3.0, 1e-9) << "the value keeps its precision";
}

TEST(OptionTable, NumberedStorageGrowsWithDefaults)
{
    config cfg;
    const optionHandler& port = cfg.options().at("serverport");
    // Assigning instance 3 creates positions 0 to 3, hence the count of 4, and the skipped ones
    // take the default.
    port.storage->assign(3, "8010");
    EXPECT_EQ(port.storage->count(), 4u);
    EXPECT_EQ(cfg.serverport(1), 8000);
    EXPECT_EQ(cfg.serverport(2), 8000);
    EXPECT_EQ(cfg.serverport(3), 8010);
    EXPECT_EQ(cfg.serverport(9), 8000);
    // Index 4 is the first one past the end, where an off-by-one in the bounds check would show.
    EXPECT_EQ(port.storage->toString(4), "8000") << "past the end reads the default";

    const optionHandler& single = cfg.options().at("adminport");
    // Instance 5 must neither be refused nor grow the storage.
    single.storage->assign(5, "8080");
    EXPECT_EQ(cfg.adminport(), 8080) << "a single-value option ignores the instance";
    EXPECT_EQ(single.storage->count(), 1u);

    const optionHandler& login = cfg.options().at("djlogin");
    login.storage->assign(2, "alice");
    // Clearing drops the entries themselves, so instance 2 reads as the default again and not as
    // an empty string.
    login.storage->clear();
    EXPECT_EQ(login.storage->count(), 0u);
    EXPECT_EQ(cfg.djlogin(2), "dj");
}

TEST(OptionTable, VersionAndProgramName)
{
    EXPECT_EQ(getVersionString(), "2.0.0.51");
    // Asked a second time because a repeated call must give the same text.
    EXPECT_EQ(getVersionString(), "2.0.0.51");
    EXPECT_EQ(getProgramName(), "mirolane");
}

// The free converters follow the same rules as the option storage: leading digits count, an enum
// is given by its number, and a word is not a true bool.
TEST(OptionTable, ConvertersReadLikeTheFile)
{
    EXPECT_EQ(stringToValue<int>("42x"), 42);
    EXPECT_EQ(stringToValue<outProtocol>("3"), outProtocol::kbar21);
    EXPECT_TRUE(stringToValue<bool>("5"));
    EXPECT_FALSE(stringToValue<bool>("yes"));
    const std::map<uniString::utf8, uniString::utf8> values = {{"port", "8001"}};
    EXPECT_EQ(mapGetInt(values, "port", 7), 8001);
    // The fallback is used when the key is missing from the map.
    EXPECT_EQ(mapGetInt(values, "missing", 7), 7);
}

} // namespace
