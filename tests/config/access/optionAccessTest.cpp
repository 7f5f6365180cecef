/*
 * Checks what happens when options are changed in a running program: which changes post command
 * codes, which wait for a restart, and which requests are refused. The fixture makes its own queue
 * the current one, so codes sent by the configs under test land there and posted() takes them out
 * again. The queue setting and restartPendingFlag are shared by the tests and are therefore reset
 * around each one. Table tests build a new config for each row, so values set by one row cannot
 * change the outcome of the next. Refusal tests put a good option beside the bad one to show that
 * a request is taken whole or not at all.
 */
#include "config/access/restartPending.h"
#include "tests/config/configTestSupport.h"

#include "runtime/service/commandQueue.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace
{

using configTest::configFiles;

// Turns the outcome into one string, so a test can compare refusal and success alike. A missing
// exception shows up in the failed comparison as the fixed text; an exception not derived from
// std::exception passes through.
std::string thrownText(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "(nothing thrown)";
}
using optionValues = std::map<uniString::utf8, uniString::utf8>;

// A command queue that the change notifiers post to for one test.
class OptionAccess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setCurrentCommandQueue(&queue);
        restartPendingFlag = false;
    }
    void TearDown() override
    {
        // The queue is a member of the fixture and is destroyed with it, so the current queue must
        // be unset first; otherwise a later change would post to an object that is gone.
        setCurrentCommandQueue(nullptr);
        restartPendingFlag = false;
    }

    // Empties the queue and answers the codes in posting order. The loop takes a 0 from pop() as
    // the end, and a second call sees only what was posted since the first.
    std::vector<int> posted()
    {
        std::vector<int> codes;
        for (int code = queue.pop(); code != 0; code = queue.pop())
        {
            codes.push_back(code);
        }
        return codes;
    }

    // Answers the value last asked for, even if it still waits for a restart: after streamtitle
    // goes from Old to New this gives New while files.cfg.streamtitle() gives Old. The formatter
    // hands the value back unchanged, so the result is the bare text.
    std::string current(const char* name)
    {
        return files.cfg
            .getOption({name},
                       [](const config::optionMap::value_type&, const uniString::utf8& v) { return v; })
            .toStdString();
    }

    commandQueue queue;
    configFiles files;
};

struct codeCase
{
    // A map, so the pairs reach setOption sorted by name, whatever order a row writes them in.
    optionValues values;
    // Compared as a sequence, so both the order and the number of codes matter.
    std::vector<int> codes;
};

TEST_F(OptionAccess, ImmediateChangesPostTheirCodesInAFixedOrder)
{
    // The order of codes does not follow the option names. The djport row shows that djport gives
    // 4, so in the row with adminport and djport the 3 comes from adminport, yet 4 is posted first
    // although adminport sorts first. Several options with the same code post it once: three
    // capture options give a single 2. The shuffle row expects no code at all.
    const codeCase cases[] = {
        {{{"flashpolicyfile", "other.xml"}}, {8, 3}},
        {{{"capturechannels", "1"}}, {2}},
        {{{"capturedevice", "/dev/dsp1"}, {"captureinput", "line"}, {"capturesamplerate", "48000"}}, {2}},
        {{{"shuffle", "0"}}, {}},
        {{{"adminport", "8080"}, {"djport", "8000"}}, {4, 3}},
        {{{"vuimagedirectory", "vu/"}, {"vuimagesuffix", "gif"}}, {5}},
        {{{"djport", "1"}, {"djport2", "3"}}, {4}},
        {{{"serverintrofile", "i.mp3"},
          {"serverbackupfile", "b.mp3"},
          {"capturereplaygain", "1"},
          {"djreplaygain", "2"},
          {"flashpolicyserverport", "843"}},
         {10, 9, 7, 6, 8}},
    };
    for (const codeCase& c : cases)
    {
        // The new config has no link to the fixture's queue; its codes arrive there because that
        // queue is the current one.
        configFiles fresh;
        fresh.cfg.setOption(c.values);
        EXPECT_EQ(posted(), c.codes) << c.values.begin()->first.toStdString();
        EXPECT_FALSE(restartPendingFlag);
        for (const auto& [name, value] : c.values)
        {
            EXPECT_EQ(fresh.cfg.options().at(name).storage->toString(0), value) << name.toStdString();
        }
    }
}

TEST_F(OptionAccess, AnUnchangedValueIsIgnored)
{
    // Both are the values a new config starts with. Only adminport can prove the point through the
    // queue, since a real change of it posts a code while a change of shuffle posts none.
    files.cfg.setOption({{"adminport", "0"}, {"shuffle", "1"}});
    EXPECT_EQ(posted(), std::vector<int>{});
    files.cfg.setOption({{"shuffle", "0"}});
    EXPECT_EQ(files.cfg.shuffle(), 0);
}

TEST_F(OptionAccess, DeferredChangesWaitForARestart)
{
    files.load("streamtitle=Old\n");
    files.cfg.setOption({{"streamtitle", "New"}});
    EXPECT_TRUE(restartPendingFlag);
    EXPECT_EQ(files.cfg.streamtitle(), "Old") << "the running system keeps the old value";
    EXPECT_EQ(current("streamtitle"), "New");
    EXPECT_EQ(posted(), std::vector<int>{});

    // Lowered by hand, as the first request raised it; otherwise the check below could not tell
    // what the second request did.
    restartPendingFlag = false;
    files.cfg.setOption({{"streamtitle", "Old"}});
    EXPECT_FALSE(restartPendingFlag) << "the live text: nothing to do";
    EXPECT_EQ(current("streamtitle"), "Old") << "the later request wins over the pending value";
    EXPECT_EQ(files.cfg.streamtitle(), "Old");
}

TEST_F(OptionAccess, APendingValueTakesEffectAtTheRestartItWaitsFor)
{
    files.load("genre=Rock\npublic=0\n");
    files.cfg.setOption({{"genre", "Jazz"}, {"public", "1"}, {"shuffle", "0"}});
    ASSERT_EQ(files.cfg.genre(), "Rock");

    // The end of a run that restarts, then the next run's load.
    files.cfg.keepPendingForNextLoad();
    // The pending values must be kept before this call. The last part of the test runs clearAll
    // without that step, and there the pending Blues is lost and the file's Rock comes back.
    files.cfg.clearAll();
    ASSERT_TRUE(files.cfg.loadConfigFile(files.dir.file("main.conf")));
    EXPECT_EQ(files.cfg.genre(), "Jazz");
    EXPECT_EQ(files.cfg.public_(), 1);
    EXPECT_EQ(files.cfg.shuffle(), 1) << "an immediate change was live in its run only; the file rules";
    restartPendingFlag = false;
    files.cfg.setOption({{"genre", "Jazz"}});
    EXPECT_FALSE(restartPendingFlag) << "Jazz is the live value now, nothing waits";

    // A run that ends without a restart keeps nothing for the next load.
    files.cfg.setOption({{"genre", "Blues"}});
    files.cfg.clearAll();
    ASSERT_TRUE(files.cfg.loadConfigFile(files.dir.file("main.conf")));
    EXPECT_EQ(files.cfg.genre(), "Rock");
}

TEST_F(OptionAccess, OptionsNamingFilesChangeOnlyInTheConfigFile)
{
    // Every row marked as naming a file or folder; a text option added to the
    // table that names one must join this list.
    const std::set<std::string> expected = {
        "archive",          "calendarfile",  "capturedevice",    "djbroadcasts",     "djfilepattern",
        "flashpolicyfile",  "include",       "inheritconfig",    "logfile",          "playlistfile",
        "playlistfilepath", "playlists",     "replaygaintmpdir", "serverbackupfile", "serverintrofile",
        "vuimagedirectory", "vuimagesuffix",
    };
    std::set<std::string> marked;
    for (const auto& [name, handler] : files.cfg.options())
    {
        // The marks are collected from the option table itself, so comparing whole sets reports a
        // row that lost its mark as well as one that gained it.
        if (handler.rules.fileOnly)
        {
            marked.insert(name.toStdString());
        }
    }
    EXPECT_EQ(marked, expected);
    // Named like a path but no path: the name a calendar event calls a
    // playlist by.
    const std::set<std::string> notPaths = {"playlistfilename"};
    for (const auto& [name, handler] : files.cfg.options())
    {
        const std::string text = name.toStdString();
        // Catches a newly added option by its name: a text option with "file", "dir" or "path" in
        // it has to carry the mark. Names such as archive or include escape this test and are
        // covered by the list alone.
        const bool soundsLikeAPath = notPaths.count(text) == 0 && (text.find("file") != std::string::npos ||
                                                                   text.find("dir") != std::string::npos ||
                                                                   text.find("path") != std::string::npos);
        if (handler.rules.kind == optionKind::text && soundsLikeAPath)
        {
            EXPECT_TRUE(handler.rules.fileOnly) << text << " names a file: mark its row optPath";
        }
    }

    files.load("");
    for (const std::string& name : expected)
    {
        configFiles fresh;
        const std::string before = fresh.cfg.options().at(name).storage->toString(0).toStdString();
        // The network origin is what makes these changes refused. genre sorts before include or
        // logfile, so for such names a good pair comes first in the request and still must not be
        // applied.
        EXPECT_EQ(thrownText(
                      [&] {
                          fresh.cfg.setOption({{"genre", "Jazz"}, {name, "/etc/passwd"}},
                                              config::changeOrigin::network);
                      }),
                  name + " can only be changed in the config file");
        EXPECT_EQ(fresh.cfg.options().at(name).storage->toString(0).toStdString(), before) << name;
        EXPECT_FALSE(restartPendingFlag) << "genre of the same request stays as it was: " << name;
    }
    files.cfg.setOption({{"flashpolicyfile", "other.xml"}});
    EXPECT_EQ(files.cfg.flashpolicyfile(), "other.xml") << "the daemon itself may still change them";
}

// A request is held to stricter rules than a config file: "2.5" for xfade is refused here, while
// the file reader takes it as 2 with a warning.
TEST_F(OptionAccess, NumbersOutOfShapeOrRangeAreRefusedNamingTheOption)
{
    const struct
    {
        const char* name;
        uniString::utf8 value;
        // Only the part after "is refused: "; the loop puts the fixed beginning and the option
        // name in front.
        std::string error;
    } refused[] = {
        {"adminport", "abc", "it must be a whole number, not \"abc\""},
        {"adminport", "8000abc", "it must be a whole number, not \"8000abc\""},
        {"adminport", "", "it must be a whole number, not \"\""},
        {"adminport", "70000", "it must lie between 0 and 65535, not 70000"},
        {"djport", "-1", "it must lie between 0 and 65534, not -1"},
        {"djport", "65535", "it must lie between 0 and 65534, not 65535"},
        {"xfade", "abc", "it must be a whole number, not \"abc\""},
        {"xfade", "2.5", "it must be a whole number, not \"2.5\""},
        {"xfade", "-1", "it must lie between 0 and 4294967295, not -1"},
        {"nextlookahead", "99999999999", "it must lie between 0 and 2147483647, not 99999999999"},
        {"shuffle", "1.5", "it must be 1 or 0, not \"1.5\""},
        {"shuffle", "2", "it must be 1 or 0, not \"2\""},
        {"public", "2", "it must be 1 or 0, not \"2\""},
        {"autodumpsourcetime", "-1", "it must lie between 0 and 2147483647, not -1"},
        {"replaygainrunahead", "-100", "it must lie between 0 and 2147483647, not -100"},
        {"capturechannels", "3", "it must lie between 1 and 2, not 3"},
        {"capturesamplerate", "0", "it must lie between 1 and 2147483647, not 0"},
        {"log", "yes", "it must be 1 or 0, not \"yes\""},
        {"xfadethreshold", "abc", "it must be a number, not \"abc\""},
        {"xfadethreshold", "nan", "it must be a number, not \"nan\""},
        {"xfadethreshold", "5dB", "it must be a number, not \"5dB\""},
        {"aim", uniString::utf8("\xFF\xFE\xC0\xAF"), "it is not valid UTF-8"},
        {"genre", uniString::utf8("\xED\xA0\x80"), "it is not valid UTF-8"},
    };
    for (const auto& r : refused)
    {
        configFiles fresh;
        EXPECT_EQ(thrownText(
                      [&] {
                          // streamtitle is valid and would raise the restart flag if it were
                          // taken, so a lowered flag shows that the bad value stopped the whole
                          // request.
                          fresh.cfg.setOption({{"streamtitle", "New"}, {r.name, r.value}});
                      }),
                  std::string("The value for option ") + r.name + " is refused: " + r.error);
        EXPECT_EQ(fresh.cfg.adminport(), 0) << r.name;
        EXPECT_EQ(fresh.cfg.xfade(), 1u) << r.name;
        EXPECT_FALSE(restartPendingFlag) << "streamtitle of the same request was not taken: " << r.name;
    }
    const struct
    {
        const char* name;
        uniString::utf8 value;
        // The text after storing, which may differ from the text sent: "1e3" becomes 1000.
        const char* stored;
    } accepted[] = {
        {"adminport", "65535", "65535"},
        {"adminport", "0", "0"},
        {"xfade", "0", "0"},
        {"shuffle", "0", "0"},
        {"autodumpsourcetime", "0", "0"},
        {"djport", "65534", "65534"},
        {"xfadethreshold", "-2.5", "-2.5"},
        {"xfadethreshold", "1e3", "1000"},
        {"log", "0", "0"},
        {"genre", "Caf\xC3\xA9", "Caf\xC3\xA9"},
    };
    for (const auto& r : accepted)
    {
        configFiles fresh;
        fresh.cfg.setOption({{r.name, r.value}});
        // Read through getOption because genre waits for a restart; its getter would still give
        // the old value.
        EXPECT_EQ(fresh.cfg
                      .getOption({r.name}, [](const config::optionMap::value_type&, const uniString::utf8& v)
                                 { return v; })
                      .toStdString(),
                  r.stored)
            << r.name;
    }
}

TEST_F(OptionAccess, NoTwoListeningPortsShareANumber)
{
    const struct
    {
        std::string file;
        optionValues request;
        // Begins with the name of the refused option; an empty text means the request is accepted.
        std::string error;
    } cases[] = {
        {"djport=8000\n", {{"djport2", "8001"}}, "djport2 is refused: port 8001 is taken by djport + 1"},
        {"djport=8000\n", {{"djport2", "8000"}}, "djport2 is refused: port 8000 is taken by djport"},
        {"djport2=8001\n", {{"djport", "8000"}}, "djport is refused: port 8001 (djport + 1) is taken by djport2"},
        {"adminport=8002\n", {{"flashpolicyserverport", "8002"}},
         "flashpolicyserverport is refused: port 8002 is taken by adminport"},
        {"djport=8000\n", {{"adminport", "8001"}}, "adminport is refused: port 8001 is taken by djport + 1"},
        {"", {{"adminport", "9000"}, {"djport", "8999"}}, "adminport is refused: port 9000 is taken by djport + 1"},
        {"djport=8000\ndjport2=9000\n", {{"djport", "9500"}, {"djport2", "8001"}}, ""},
        {"djport=8000\n", {{"djport2", "8002"}}, ""},
        {"adminport=8002\n", {{"flashpolicyserverport", "0"}, {"djport", "0"}}, ""},
    };
    for (const auto& c : cases)
    {
        configFiles fresh;
        fresh.load(c.file);
        const std::string before = fresh.text("djport") + fresh.text("djport2") + fresh.text("adminport");
        const std::string thrown = thrownText([&] { fresh.cfg.setOption(c.request, config::changeOrigin::network); });
        if (c.error.empty())
        {
            EXPECT_EQ(thrown, "(nothing thrown)") << c.file;
            // An accepted row leaves its codes in the queue, as posted() is not called for it.
            // These rows therefore stand last in the table; a refused row after them would find
            // their codes.
            continue;
        }
        EXPECT_EQ(thrown, "The value for option " + c.error) << c.file;
        EXPECT_EQ(fresh.text("djport") + fresh.text("djport2") + fresh.text("adminport"), before) << c.error;
        EXPECT_EQ(posted(), std::vector<int>{}) << c.error;
    }
}

TEST_F(OptionAccess, ABadPairChangesNothing)
{
    struct row
    {
        optionValues values;
        std::string error;
    };
    // adminport sorts before each of the bad names, so a setOption that applied pairs one by one
    // would already have stored 8080 and posted a code. The explicit length 8 keeps the NUL byte
    // inside the text, and 4083 letters are one more than the next test shows to fit.
    const row rows[] = {
        {{{"adminport", "8080"}, {"zzz", "1"}}, "Unknown option zzz"},
        {{{"adminport", "8080"}, {"serverport", "1"}}, "The option serverport is not a standard option"},
        {{{"adminport", "8080"}, {"djlogin", "x"}}, "The option djlogin is not a standard option"},
        {{{"adminport", "8080"}, {"streamtitle", "two\nlines"}},
         "The value for option streamtitle is refused: it holds a line break or NUL byte, or is longer than "
         "a "
         "config line"},
        {{{"adminport", "8080"}, {"streamtitle", "carriage\rreturn"}},
         "The value for option streamtitle is refused: it holds a line break or NUL byte, or is longer than "
         "a "
         "config line"},
        {{{"adminport", "8080"}, {"streamtitle", uniString::utf8("nul\0byte", 8)}},
         "The value for option streamtitle is refused: it holds a line break or NUL byte, or is longer than "
         "a "
         "config line"},
        {{{"adminport", "8080"}, {"streamtitle", std::string(4083, 'a')}},
         "The value for option streamtitle is refused: it holds a line break or NUL byte, or is longer than "
         "a "
         "config line"},
    };
    for (const row& r : rows)
    {
        configFiles fresh;
        try
        {
            fresh.cfg.setOption(r.values);
            ADD_FAILURE() << "no error for " << r.error;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ(std::string(e.what()), r.error);
        }
        EXPECT_EQ(fresh.cfg.adminport(), 0) << r.error;
        EXPECT_EQ(posted(), std::vector<int>{}) << r.error;
        EXPECT_FALSE(restartPendingFlag) << r.error;
    }
}

// The accepted side of the length limit: 12 characters for the name and equals sign, 4082 for the
// value and one for the line feed make 4095.
TEST_F(OptionAccess, TheLongestValueThatFitsOnALineIsTaken)
{
    // "streamtitle=" + value + "\n" fills the reader's piece exactly.
    const std::string value(4082, 'a');
    files.load("");
    files.cfg.setOption({{"streamtitle", value}});
    EXPECT_EQ(current("streamtitle"), value);
}

// The formatter runs for each name asked for, and its results are joined with no separator.
// calendarfile is not in the loaded file, so its default is shown.
TEST_F(OptionAccess, GetOptionFormatsEveryName)
{
    files.load("adminport=8080\n");
    const uniString::utf8 text =
        files.cfg.getOption({"adminport", "calendarfile"},
                            [](const config::optionMap::value_type& option, const uniString::utf8& v)
                            { return "<" + option.first + ">" + v + "</" + option.first + ">"; });
    EXPECT_EQ(text, "<adminport>8080</adminport><calendarfile>calendar.xml</calendarfile>");
    // bitrate is a known option but has numbered instances, and getOption refuses it just as it
    // refuses an unknown name.
    EXPECT_THROW(files.cfg.getOption({"bitrate"}, {}), std::runtime_error);
    EXPECT_THROW(files.cfg.getOption({"nothing"}, {}), std::runtime_error);
}

// A change without a current queue is still stored. adminport is used because it posts a code when
// a queue is set.
TEST_F(OptionAccess, NotifiersStayQuietWithoutAQueue)
{
    setCurrentCommandQueue(nullptr);
    files.cfg.setOption({{"adminport", "1"}});
    EXPECT_EQ(files.cfg.adminport(), 1);
    EXPECT_EQ(posted(), std::vector<int>{});
}

// The switch goes past the notifiers: unlike a change of capturechannels, which posts 2, it leaves
// the queue empty.
TEST_F(OptionAccess, CaptureSwitchStoresWithoutNotifying)
{
    files.cfg.enableCapture();
    EXPECT_TRUE(files.cfg.capture());
    files.cfg.disableCapture();
    EXPECT_FALSE(files.cfg.capture());
    EXPECT_EQ(posted(), std::vector<int>{});
    EXPECT_FALSE(restartPendingFlag);
}

} // namespace
