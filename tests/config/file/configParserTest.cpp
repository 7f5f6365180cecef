/*
 * Checks how config files are read: what is stored for a line, and which message a line gives when
 * it is faulty, out of range or only partly usable. Most tests write a text as main.conf through
 * configFiles, compare the complete list of messages and then look at the stored values. Expected
 * messages carry "{file}" where the path belongs, because the folder is known only once
 * configFiles exists; withFile fills it in. Further tests cover includes, the log file setting,
 * clearing, command line arguments and the paths of a daemon. The daemon tests change the global
 * daemonStartFolder and have to empty it again.
 */
#include "runtime/service/serviceMain.h"
#include "tests/config/configTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using configTest::configFiles;

struct messageCase
{
    const char* what;
    std::string content;
    // The complete list in file order; an empty one means the text must load without any message.
    std::vector<std::string> messages;
};

// Longer than the 4095 characters the reader takes at once but shorter than two such pieces, so it
// is read as exactly two.
const std::string longLine(5000, 'x');

// The messages with "{file}" replaced by the path of the file read.
std::vector<std::string> withFile(std::vector<std::string> messages, const std::string& path)
{
    for (std::string& m : messages)
    {
        // Only the first mark in each message is replaced; 6 is the length of "{file}". The list
        // is taken by value, so the caller's table keeps its marks.
        const std::size_t at = m.find("{file}");
        if (at != std::string::npos)
        {
            m.replace(at, 6, path);
        }
    }
    return messages;
}

TEST(ConfigParser, EachFaultyLineGivesItsMessage)
{
    const messageCase cases[] = {
        {"comments only", "# c\n; c\n[section]\n\n   \n\t# x\n", {}},
        {"no separator",
         "adminport=1\nadminuser=x\nxfade=1\npassword\n",
         {"[CONFIG] Invalid statement on line 4"}},
        {"instance 0",
         "\nserverport_0=8000\n",
         {"[CONFIG] Deprecated statement found on line 2 -> serverport_0 (use serverport_1 and higher."}},
        {"non-numeric instance",
         "serverport_x=1\n",
         {"[CONFIG] Deprecated statement found on line 1 -> serverport_x (use serverport_1 and higher."}},
        {"negative instance",
         "Bitrate_-3 =1\n",
         {"[CONFIG] Deprecated statement found on line 1 -> Bitrate_-3  (use Bitrate_1 and higher."}},
        {"missing instance",
         "name_=1\n",
         {"[CONFIG] Deprecated statement found on line 1 -> name_ (use name_1 and higher."}},
        {"deprecated before unknown",
         "foo_0=1\n",
         {"[CONFIG] Deprecated statement found on line 1 -> foo_0 (use foo_1 and higher."}},
        {"unknown name", "foo=1\n", {"[CONFIG] Invalid item on line 1 of `{file}' -> foo"}},
        {"unknown numbered name", "\nBar_2 =1\n", {"[CONFIG] Invalid item on line 2 of `{file}' -> Bar_2 "}},
        {"largest instance", "serverport_1000=1\n", {}},
        {"instance above the bound",
         "bitrate_1001=1\n",
         {"[CONFIG] Instance number out of range on line 1 -> bitrate_1001 (use bitrate_1 to bitrate_1000)"}},
        {"huge instance",
         "bitrate_99999999999=1\n",
         {"[CONFIG] Instance number out of range on line 1 -> bitrate_99999999999 (use bitrate_1 to "
          "bitrate_1000)"}},
        {"line longer than a piece",
         longLine + "\nfoo=1\n",
         {"[CONFIG] Invalid statement on line 1", "[CONFIG] Invalid statement on line 2",
          "[CONFIG] Invalid item on line 3 of `{file}' -> foo"}},
        {"messages in file order",
         "foo=1\nbar\nadminport_0=1\n",
         {"[CONFIG] Invalid item on line 1 of `{file}' -> foo", "[CONFIG] Invalid statement on line 2",
          "[CONFIG] Deprecated statement found on line 3 -> adminport_0 (use adminport_1 and higher."}},
    };
    for (const messageCase& c : cases)
    {
        configFiles files;
        EXPECT_EQ(files.load(c.content), withFile(c.messages, files.dir.file("main.conf"))) << c.what;
        // Faulty lines do not make the load fail; they are reported and the rest of the file is
        // read.
        EXPECT_TRUE(files.loaded) << c.what;
    }
}

// One faulty or partly usable value. Two tests share this type, each with its own beginning for
// the message.
struct badValueCase
{
    std::string content;
    const char* option;
    std::size_t instance;
    // The text stored afterwards: the earlier or default value where the line is refused, the
    // number taken from the line where it is partly used.
    const char* kept;
    std::string message;
};

TEST(ConfigParser, BadValuesAreReportedAndTheOptionKeepsWhatItHad)
{
    // A number followed by other text is refused only when the number itself is out of range:
    // "99999.5" fails for adminport because 99999 is too large. "8001.0" gets past that as 8001
    // but then meets djport + 1, and the port message is the only one given. Of two colliding
    // ports the later line loses, so swapping the adminport and djport lines changes which option
    // is refused.
    const badValueCase cases[] = {
        {"adminport=99999\n", "adminport", 1, "0",
         "line 1 of `{file}' for adminport: it must lie between 0 and 65535, not 99999 (adminport stays 0)"},
        {"\nxfade=abc\n", "xfade", 1, "1",
         "line 2 of `{file}' for xfade: it must be a whole number, not \"abc\" (xfade stays 1)"},
        {"serverport_2=70000\n", "serverport", 2, "8000",
         "line 1 of `{file}' for serverport_2: it must lie between 0 and 65535, not 70000 (serverport_2 "
         "stays "
         "8000)"},
        {"outprotocol_1=7\n", "outprotocol", 1, "1",
         "line 1 of `{file}' for outprotocol_1: it must lie between 1 and 3, not 7 (outprotocol_1 stays 1)"},
        {"xfadethreshold=dB5\n", "xfadethreshold", 1, "10",
         "line 1 of `{file}' for xfadethreshold: it must be a number, not \"dB5\" (xfadethreshold stays 10)"},
        {"xfadethreshold=1e999\n", "xfadethreshold", 1, "10",
         "line 1 of `{file}' for xfadethreshold: it must be a number, not \"1e999\" (xfadethreshold stays "
         "10)"},
        {"xfadethreshold=.\n", "xfadethreshold", 1, "10",
         "line 1 of `{file}' for xfadethreshold: it must be a number, not \".\" (xfadethreshold stays 10)"},
        {"adminport=99999.5\n", "adminport", 1, "0",
         "line 1 of `{file}' for adminport: it must be a whole number, not \"99999.5\" (adminport stays 0)"},
        {"xfade=-1.5\n", "xfade", 1, "1",
         "line 1 of `{file}' for xfade: it must be a whole number, not \"-1.5\" (xfade stays 1)"},
        {"bitrate_1=+x\n", "bitrate", 1, "96000",
         "line 1 of `{file}' for bitrate_1: it must be a whole number, not \"+x\" (bitrate_1 stays 96000)"},
        {"djport=8000\nadminport=8001.0\n", "adminport", 1, "0",
         "line 2 of `{file}' for adminport: port 8001 is taken by djport + 1 (adminport stays 0)"},
        {"genre=\xFF\xFE\n", "genre", 1, "N/A",
         "line 1 of `{file}' for genre: it is not valid UTF-8 (genre stays N/A)"},
        {"djport=8000\nadminport=8001\n", "adminport", 1, "0",
         "line 2 of `{file}' for adminport: port 8001 is taken by djport + 1 (adminport stays 0)"},
        {"adminport=8001\ndjport=8000\n", "djport", 1, "0",
         "line 2 of `{file}' for djport: port 8001 (djport + 1) is taken by adminport (djport stays 0)"},
        {"djport2=8003\nflashpolicyserverport=8003\n", "flashpolicyserverport", 1, "0",
         "line 2 of `{file}' for flashpolicyserverport: port 8003 is taken by djport2 (flashpolicyserverport "
         "stays 0)"},
        {"adminport=8002\nflashpolicyserverport=8002\n", "flashpolicyserverport", 1, "0",
         "line 2 of `{file}' for flashpolicyserverport: port 8002 is taken by adminport "
         "(flashpolicyserverport "
         "stays 0)"},
    };
    for (const badValueCase& c : cases)
    {
        configFiles files;
        // Comparing the whole list also shows that a bad value gives one message and no second
        // one.
        EXPECT_EQ(files.load(c.content),
                  withFile({"[CONFIG] Bad value on " + c.message}, files.dir.file("main.conf")))
            << c.content;
        EXPECT_EQ(files.text(c.option, c.instance), c.kept) << c.content;
    }
}

// Values that only begin with a number in range: files of earlier versions
// hold them, and they were always read as far as the number goes.
TEST(ConfigParser, ALeadingNumberInRangeIsTakenWithAWarning)
{
    const badValueCase cases[] = {
        {"\n\n\n\n\n\n\nxfade=2.5\n", "xfade", 1, "2",
         "line 8 of `{file}' for xfade taken as 2: only the whole number at the start of \"2.5\" counts"},
        {"bitrate_1=12x\n", "bitrate", 1, "12",
         "line 1 of `{file}' for bitrate_1 taken as 12: only the whole number at the start of \"12x\" "
         "counts"},
        {"adminport=8000\nadminport=+80a\n", "adminport", 1, "80",
         "line 2 of `{file}' for adminport taken as 80: only the whole number at the start of \"+80a\" "
         "counts"},
        {"serverport_2=8080.7\n", "serverport", 2, "8080",
         "line 1 of `{file}' for serverport_2 taken as 8080: only the whole number at the start of "
         "\"8080.7\" "
         "counts"},
        {"outprotocol_1=2.9\n", "outprotocol", 1, "2",
         "line 1 of `{file}' for outprotocol_1 taken as 2: only the whole number at the start of \"2.9\" "
         "counts"},
        {"xfadethreshold=5dB\n", "xfadethreshold", 1, "5",
         "line 1 of `{file}' for xfadethreshold taken as 5: only the number at the start of \"5dB\" counts"},
        {"xfadethreshold=-2.5e1x\n", "xfadethreshold", 1, "-25",
         "line 1 of `{file}' for xfadethreshold taken as -25: only the number at the start of \"-2.5e1x\" "
         "counts"},
        {"xfadethreshold=3.e\n", "xfadethreshold", 1, "3",
         "line 1 of `{file}' for xfadethreshold taken as 3: only the number at the start of \"3.e\" counts"},
    };
    for (const badValueCase& c : cases)
    {
        configFiles files;
        EXPECT_EQ(files.load(c.content), withFile({"[CONFIG] Value on " + c.message}, files.dir.file("main.conf")))
            << c.content;
        EXPECT_EQ(files.text(c.option, c.instance), c.kept) << c.content;
    }
}

// A flag is on when its text begins with a whole number other than 0; files
// of earlier versions hold such texts and keep that meaning, with a warning
// wherever the text is not plainly 1 or 0.
TEST(ConfigParser, AFlagReadsAnyTextAsANumberWithAWarning)
{
    struct flagCase
    {
        // The name as written in the file, with its instance number if it has one; the message
        // repeats it in this form.
        const char* line;
        // The name in the option table, without the instance number.
        const char* option;
        std::size_t instance;
        std::string text;
        // "1" or "0"; it also decides which of the two explanations the message must give.
        const char* stored;
    };
    // Only the whole number at the start decides. "0.9" and "0x1" both start with 0 and are off,
    // while "-1" and "2.0" are on. Words such as "yes" or "true" hold no number and turn the flag
    // off. shuffle starts as 1, so a stored 0 shows that the line was used and not just skipped.
    const flagCase cases[] = {
        {"shuffle", "shuffle", 1, "yes", "0"},
        {"shuffle", "shuffle", 1, "true", "0"},
        {"shuffle", "shuffle", 1, "on", "0"},
        {"shuffle", "shuffle", 1, "", "0"},
        {"shuffle", "shuffle", 1, "0.9", "0"},
        {"shuffle", "shuffle", 1, "0x1", "0"},
        {"calculatereplaygain", "calculatereplaygain", 1, "2", "1"},
        {"calculatereplaygain", "calculatereplaygain", 1, "-1", "1"},
        {"calculatereplaygain", "calculatereplaygain", 1, "3abc", "1"},
        {"calculatereplaygain", "calculatereplaygain", 1, "+1", "1"},
        {"calculatereplaygain", "calculatereplaygain", 1, "2.0", "1"},
        {"screenlog", "screenlog", 1, "yes", "0"},
        {"usemetadata", "usemetadata", 1, "0 (off)", "0"},
        {"public", "public", 1, "7 (on)", "1"},
        {"kbarnewmetadata_2", "kbarnewmetadata", 2, "no", "0"},
        {"kbarradiometadata_1", "kbarradiometadata", 1, "9", "1"},
    };
    for (const flagCase& c : cases)
    {
        const std::string line = c.line;
        configFiles files;
        const std::string taken = "line 1 of `{file}' for " + line + " taken as " + c.stored + ": ";
        // The reason is built from the row, so a new row needs no message text of its own.
        const std::string why =
            std::string(c.stored) == "1"
                ? "a flag is on when its text begins with a whole number other than 0, as \"" + c.text +
                      "\" does"
                : "a flag is on only when its text begins with a whole number other than 0, "
                  "and \"" +
                      c.text + "\" does not";
        EXPECT_EQ(files.load(line + "=" + c.text + "\n"),
                  withFile({"[CONFIG] Value on " + taken + why}, files.dir.file("main.conf")))
            << line << "=" << c.text;
        EXPECT_EQ(files.text(c.option, c.instance), c.stored) << line << "=" << c.text;
    }

    // Blanks around the value are the line's own spacing: " 7" is 7.
    configFiles spaced;
    // The message quotes "7" without the blank, so the value is trimmed before it is judged. The
    // plain 1 and 0 on the other lines give no warning.
    EXPECT_EQ(
        spaced.load("calculatereplaygain= 7\nshuffle=1\nscreenlog=0\n"),
        withFile(
            {"[CONFIG] Value on line 1 of `{file}' for calculatereplaygain taken as 1: a flag is on when "
             "its text begins with a whole number other than 0, as \"7\" does"},
            spaced.dir.file("main.conf")));
    EXPECT_TRUE(spaced.cfg.calculatereplaygain());
    EXPECT_EQ(spaced.text("shuffle", 1), "1");
    EXPECT_EQ(spaced.text("screenlog", 1), "0");

    // Text that is no UTF-8 is still refused.
    configFiles binary;
    // The encoding is checked before the flag rule; by that rule alone the byte would count as
    // text without a number and turn shuffle off.
    EXPECT_EQ(
        binary.load("shuffle=\xFF\n"),
        withFile({"[CONFIG] Bad value on line 1 of `{file}' for shuffle: it is not valid UTF-8 (shuffle "
                  "stays 1)"},
                 binary.dir.file("main.conf")));
}

TEST(ConfigParser, ValuesWithinTheirRulesAreTaken)
{
    configFiles files;
    // Values at the edge of their rules: 65535 is the highest port, djport2 is the first number
    // free after djport and djport + 1, and a port of 0 collides with nothing.
    EXPECT_EQ(files.load("adminport=65535\ndjport=8000\ndjport2=8002\nflashpolicyserverport=0\n"
                         "xfade=0\nshuffle=0\nautodumpsourcetime=0\nchannels_1=1\nmp3quality_1=9\n"),
              std::vector<std::string>{});
    EXPECT_EQ(files.cfg.adminport(), 65535);
    EXPECT_EQ(files.cfg.djport2(), 8002);
    EXPECT_EQ(files.cfg.mp3quality(1), 9);

    // The file reader lets this one overlap pass, djport2 on djport + 1, while the same pair is
    // refused when it comes through setOption.
    configFiles overlap;
    EXPECT_EQ(overlap.load("djport=8000\ndjport2=8001\n"), std::vector<std::string>{})
        << "the start-up stops on this overlap with its own error";
    EXPECT_EQ(overlap.cfg.djport2(), 8001);
}

// One line of a file and what must be stored for it. The name in the line may differ from the
// table's in case and instance number.
struct valueCase
{
    const char* line;
    const char* option;
    // The instance that is read back, which need not be the one the line names: a row can show
    // that another instance was left alone.
    std::size_t instance;
    const char* stored;
};

// Without a number a line sets instance 1, and "3rd" counts as 3. Options with a single value
// ignore the number, so adminport_5 sets adminport. Backslashes become slashes in paths but stay
// in streamtitle. The first equals sign ends the name and later ones belong to the value. The byte
// order mark is a separate literal because the letters a and d after it would otherwise be read as
// more hex digits of the escape.
const valueCase valueCases[] = {
    {" Bitrate_2 =  128000 ", "bitrate", 2, "128000"},
    {" Bitrate_2 =  128000 ", "bitrate", 1, "96000"},
    {"bitrate=96001", "bitrate", 1, "96001"},
    {"bitrate_3rd=1", "bitrate", 3, "1"},
    {"playlistfile=C:\\music\\main.lst", "playlistfile", 1, "C:/music/main.lst"},
    {"logfile=C:\\logs\\m.log", "logfile", 1, "C:/logs/m.log"},
    {"streamtitle=back\\slash", "streamtitle", 1, "back\\slash"},
    {"\xEF\xBB\xBF"
     "adminport=8080",
     "adminport", 1, "8080"},
    {"streamtitle=a=b", "streamtitle", 1, "a=b"},
    {"streamtitle=a # not a comment", "streamtitle", 1, "a # not a comment"},
    {"streamtitle=", "streamtitle", 1, ""},
    {"adminport\r8081", "adminport", 1, "8081"},
    {"adminport_5=8082", "adminport", 1, "8082"},
    {"capture_2=1", "capture", 1, "1"},
    {"ADMINUSER=Root", "adminuser", 1, "Root"},
    {"\t  usemetadata = 0", "usemetadata", 1, "0"},
};

TEST(ConfigParser, LinesStoreTheirValues)
{
    for (const valueCase& c : valueCases)
    {
        configFiles files;
        // The line ends as in a Windows file; the row with the empty streamtitle would show a
        // carriage return left in the value.
        EXPECT_EQ(files.load(std::string(c.line) + "\r\n"), std::vector<std::string>{}) << c.line;
        EXPECT_EQ(files.text(c.option, c.instance), c.stored) << c.line;
    }
}

// The load adds no second entry for a repeated instance; the last line wins.
TEST(ConfigParser, ALaterLineReplacesAnEarlierOne)
{
    configFiles files;
    files.load("bitrate_2=1\nbitrate_2=2\n");
    EXPECT_EQ(files.cfg.bitrate(2), 2);
}

TEST(ConfigParser, UnnamedEndpointsAreNamedBySlot)
{
    configFiles files;
    // The highest instance used is 3, so slots 1 to 3 count as endpoints and the ones without a
    // name get "endpoint" and their number. Slot 1 gets its name although no line mentions it;
    // slot 4 lies past the end and stays empty.
    files.load("outprotocol_3=1\nendpointname_2=studio\n");
    EXPECT_EQ(files.cfg.endpointname(1), "endpoint1");
    EXPECT_EQ(files.cfg.endpointname(2), "studio");
    EXPECT_EQ(files.cfg.endpointname(3), "endpoint3");
    EXPECT_EQ(files.cfg.endpointname(4), "");
}

TEST(ConfigParser, IncludeReadsAnotherFileAtThatLine)
{
    configFiles files;
    const std::string inner = files.write("inner.conf", "bitrate_1=1\nfoo=1\nadminport=2\n");
    // bitrate_1 stands before the include and is replaced by the inner file, while adminport
    // stands after it and replaces the inner value. Together they show that the included lines are
    // read exactly at the include.
    const auto messages = files.load("bitrate_1=5\ninclude=" + inner + "\nadminport=3\n");
    EXPECT_EQ(messages, std::vector<std::string>{"[CONFIG] Invalid item on line 2 of `" + inner + "' -> foo"})
        << "the included file counts its own lines and is named";
    EXPECT_EQ(files.cfg.bitrate(1), 1);
    EXPECT_EQ(files.cfg.adminport(), 3) << "the including file goes on after the include";
    EXPECT_EQ(files.cfg.configFilePath().toStdString(), files.dir.file("main.conf")) << "included files are not the path";
}

// Unlike a missing main file, a missing include does not ask for another file: it costs one
// message, and the next line is still read.
TEST(ConfigParser, MissingIncludeIsReportedAndTheFileGoesOn)
{
    configFiles files;
    const std::string missing = files.dir.file("missing.conf");
    const auto messages = files.load("include=" + missing + "\nadminport=4\n");
    EXPECT_EQ(messages, std::vector<std::string>{"[CONFIG] Could not find `" + missing + "'"});
    EXPECT_EQ(files.cfg.adminport(), 4);
}

TEST(ConfigParser, IncludeCycleIsAMessageNotARecursion)
{
    configFiles files;
    const std::string a = files.dir.file("a.conf");
    const std::string b = files.dir.file("b.conf");
    files.write("a.conf", "include=" + b + "\nbitrate_1=1\n");
    files.write("b.conf", "include=" + a + "\nbitrate_2=2\n");
    // a.conf includes b.conf, whose first line names a.conf again. That include alone is skipped,
    // and the line number in the message is the one in b.conf. The rest of both files is still
    // read, so both bitrates are set.
    EXPECT_TRUE(files.cfg.loadConfigFile(a));
    EXPECT_EQ(configTest::asStrings(files.cfg.loadMessages()),
              std::vector<std::string>{"[CONFIG] Include of `" + a +
                                       "' on line 1 skipped: that file is already being read"});
    EXPECT_EQ(files.cfg.bitrate(1), 1);
    EXPECT_EQ(files.cfg.bitrate(2), 2);
}

// What counts is whether a file is being read at that moment. The first reading is over when the
// second include comes, so this is no cycle and gives no message.
TEST(ConfigParser, TheSameFileMayBeIncludedTwiceInARow)
{
    configFiles files;
    const std::string inner = files.write("inner.conf", "adminport=7\n");
    EXPECT_EQ(files.load("include=" + inner + "\ninclude=" + inner + "\n"), std::vector<std::string>{});
    EXPECT_EQ(files.cfg.adminport(), 7);
}

TEST(ConfigParser, IncludesNestOnlySoDeep)
{
    configFiles files;
    // level0 includes level1, ... each sets its own instance of bitrate.
    const int levels = config::maxIncludeDepth + 2;
    for (int i = 0; i < levels; ++i)
    {
        files.write("level" + std::to_string(i) + ".conf",
                    "bitrate_" + std::to_string(i + 1) +
                        "=1\ninclude=" + files.dir.file("level" + std::to_string(i + 1) + ".conf") + "\n");
    }
    EXPECT_TRUE(files.cfg.loadConfigFile(files.dir.file("level0.conf")));
    const std::string skipped =
        files.dir.file("level" + std::to_string(config::maxIncludeDepth + 1) + ".conf");
    EXPECT_EQ(configTest::asStrings(files.cfg.loadMessages()),
              std::vector<std::string>{"[CONFIG] Include of `" + skipped +
                                       "' on line 2 skipped: includes nest deeper than 16"});
    EXPECT_EQ(files.cfg.bitrate(config::maxIncludeDepth + 1), 1) << "the deepest level read";
    EXPECT_EQ(files.cfg.bitrate(config::maxIncludeDepth + 2), 96000) << "the level past the limit";
}

TEST(ConfigParser, MissingMainFileAsksForAnotherOne)
{
    // A plain config, without the defaults file that configFiles puts beside main.conf. Other
    // messages may therefore come first, and only the last one is compared.
    config cfg;
    EXPECT_FALSE(cfg.loadConfigFile("/nonexistent/mirolane-test/main.conf"));
    const auto messages = configTest::asStrings(cfg.loadMessages());
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(),
              "[CONFIG] Could not find `/nonexistent/mirolane-test/main.conf' - will now prompt "
              "for a config file to load");
    // The path is kept even though the load failed.
    EXPECT_EQ(cfg.configFilePath(), "/nonexistent/mirolane-test/main.conf");
    EXPECT_TRUE(cfg.log());
}

struct loggingCase
{
    const char* content;
    bool log;
    // The file that is written to; empty when no log file is used.
    const char* effectiveLogFile;
};

TEST(ConfigParser, TheLogFileSettingDecidesWhetherTheFileIsWritten)
{
    // log=0 takes effect only together with a logfile line; alone it leaves the log on with the
    // default file. An empty name, "none" and "/dev/null" turn the file off, the last two in any
    // mix of capitals.
    const loggingCase cases[] = {
        {"", true, "/tmp/mirolane.log"},
        {"log=0\n", true, "/tmp/mirolane.log"},
        {"log=0\nlogfile=/var/log/m.log\n", false, ""},
        {"logfile=/var/log/m.log\n", true, "/var/log/m.log"},
        {"logfile=NONE\n", false, ""},
        {"logfile=/Dev/Null\n", false, ""},
        {"logfile=\n", false, ""},
    };
    for (const loggingCase& c : cases)
    {
        configFiles files;
        files.load(c.content);
        EXPECT_EQ(files.cfg.log(), c.log) << c.content;
        EXPECT_EQ(files.cfg.effectiveLogFile(), c.effectiveLogFile) << c.content;
        EXPECT_EQ(files.cfg.screenAndFileLog(), c.log) << c.content;
    }
}

// After clearing, getters answer defaults again, stored instances are gone and the messages of the
// last load are dropped.
TEST(ConfigParser, ClearAllEmptiesOptionsButKeepsThePath)
{
    configFiles files;
    files.load("adminport=9\nfoo=1\nbitrate_2=1\n");
    files.cfg.clearAll();
    EXPECT_EQ(files.cfg.adminport(), 0);
    EXPECT_EQ(files.cfg.options().at("bitrate").storage->count(), 0u);
    EXPECT_TRUE(files.cfg.loadMessages().empty());
    EXPECT_EQ(files.cfg.configFilePath().toStdString(), files.dir.file("main.conf"));
}

// The first argument is taken as the config path and loaded; the others come back untouched for
// the caller. An empty list gives an empty answer.
TEST(ConfigParser, LoadFromArgsLoadsTheFirstAndAnswersTheRest)
{
    configFiles files;
    const std::string path = files.write("my.conf", "adminport=5\n");
    const auto rest = files.cfg.loadFromArgs({path, "extra"});
    EXPECT_EQ(rest, std::vector<uniString::utf8>{"extra"});
    EXPECT_EQ(files.cfg.adminport(), 5);
    EXPECT_TRUE(files.cfg.loadFromArgs({}).empty());
}

// A daemon runs in "/": its relative paths, given or default, are read
// against the folder it was started in; in the foreground they stay as they
// are, for the current folder to resolve.
TEST(ConfigParser, ADaemonReadsRelativePathsAgainstItsStartFolder)
{
    // One option with the value expected in each of the two ways to run.
    struct pathCase
    {
        const char* option;
        std::string daemonValue;
        std::string foregroundValue;
    };
    const std::string content = "logfile=logs/a.log\nplaylistfile=lists/rock.lst\ncalendarfile=/etc/cal.xml\n"
                                "playlistfilename_1=pop\nplaylistfilepath_1=pop.lst\n";
    // Absolute paths stay as they are. Defaults are treated like values from the file, which is
    // why vuimagedirectory and djbroadcasts change although no line sets them. playlistfilename
    // and streamtitle are not paths and keep their text in both runs.
    const std::vector<pathCase> cases = {
        {"logfile", "/start/here/logs/a.log", "logs/a.log"},
        {"playlistfile", "/start/here/lists/rock.lst", "lists/rock.lst"},
        {"calendarfile", "/etc/cal.xml", "/etc/cal.xml"},
        {"playlistfilepath", "/start/here/pop.lst", "pop.lst"},
        {"playlistfilename", "pop", "pop"},
        {"vuimagedirectory", "/start/here/vuimages/", "vuimages/"},
        {"djbroadcasts", "/start/here/recorded/", "recorded/"},
        {"replaygaintmpdir", "/tmp/", "/tmp/"},
        {"streamtitle", "N/A", "N/A"},
    };
    for (const bool asDaemon : {true, false})
    {
        // An empty folder stands for a run in the foreground. It is set before the config is made
        // and loaded, so both happen under the same setting.
        daemonStartFolder = asDaemon ? "/start/here/" : "";
        configFiles files;
        files.load(content);
        for (const pathCase& c : cases)
        {
            EXPECT_EQ(files.text(c.option), asDaemon ? c.daemonValue : c.foregroundValue)
                << c.option << (asDaemon ? " as a daemon" : " in the foreground");
        }
    }
    // The folder is global and outlives the test, so it must not be left set for the tests that
    // follow.
    daemonStartFolder.clear();
    configFiles files;
    daemonStartFolder = "/start/here/";
    // "none" would look like a relative path and become /start/here/none, a real log file, if the
    // word were not recognised first.
    files.load("logfile=none\n");
    daemonStartFolder.clear();
    EXPECT_EQ(files.text("logfile"), "none") << "the word for no log file is no path";
}

} // namespace
