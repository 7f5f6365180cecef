/*
 * Exercises changing and reading options by name on a live config. setOption checks every pair
 * before it stores one; immediate options then take their value and may post codes to the current
 * command queue, while deferred ones keep the running value, hold the new one as pending and raise
 * restartPendingFlag. The fixture installs its own queue for each test, and posted() empties it,
 * so a check sees only the codes since the last call.
 */
#include "config/restartPending.h"
#include "tests/config/configTestSupport.h"

#include "runtime/commandQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using configTest::configFiles;
using optionValues = std::map<uniString::utf8, uniString::utf8>;

// A command queue that the change notifiers post to for one test.
class OptionAccess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The queue pointer and the restart flag are global, so both are set before each test and
        // reset after it. The pointer must not outlive the queue, which is a member of this
        // fixture.
        setCurrentCommandQueue(&queue);
        restartPendingFlag = false;
    }
    void TearDown() override
    {
        setCurrentCommandQueue(nullptr);
        restartPendingFlag = false;
    }

    // A pop of 0 means the queue is empty, so 0 cannot serve as a code. Reading the codes also
    // removes them.
    std::vector<int> posted()
    {
        std::vector<int> codes;
        for (int code = queue.pop(); code != 0; code = queue.pop())
        {
            codes.push_back(code);
        }
        return codes;
    }

    // Returns what getOption reports, which for a deferred option is the pending value and not the
    // one the typed getter gives.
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
    optionValues values;
    std::vector<int> codes;
};

// Codes are posted once per call and not once per option: three capture settings give a single 2.
// Their order follows neither the option names nor the numbers: adminport sorts ahead of djport,
// yet djport's 4 comes before adminport's 3. A shuffle change is stored but posts nothing.
TEST_F(OptionAccess, ImmediateChangesPostTheirCodesInAFixedOrder)
{
    const codeCase cases[] = {
        {{{"flashpolicyfile", "other.xml"}}, {8, 3}},
        {{{"capturechannels", "1"}}, {2}},
        {{{"capturedevice", "/dev/dsp1"}, {"captureinput", "line"}, {"capturesamplerate", "48000"}}, {2}},
        {{{"shuffle", "0"}}, {}},
        {{{"adminport", "8080"}, {"djport", "8000"}}, {4, 3}},
        {{{"vuimagedirectory", "vu/"}, {"vuimagesuffix", "gif"}}, {5}},
        {{{"djport", "1"}, {"djport2", "2"}}, {4}},
        {{{"serverintrofile", "i.mp3"},
          {"serverbackupfile", "b.mp3"},
          {"capturereplaygain", "1"},
          {"djreplaygain", "2"},
          {"flashpolicyserverport", "843"}},
         {10, 9, 7, 6, 8}},
    };
    for (const codeCase& c : cases)
    {
        // Changes are measured against the defaults, so a value left by an earlier case could turn
        // a change into no change. The queue is shared, and posted() empties it between cases.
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
    // Both values equal the defaults, 0 and 1, so neither counts as a change.
    files.cfg.setOption({{"adminport", "0"}, {"shuffle", "1"}});
    EXPECT_EQ(posted(), std::vector<int>{});
    // This is a real change, but shuffle has no code to post, so the getter is what proves it.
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

    // Cleared by hand to show whether the next call raises it again. That call compares with the
    // running value, Old, and not with the pending New.
    restartPendingFlag = false;
    files.cfg.setOption({{"streamtitle", "Old"}});
    EXPECT_FALSE(restartPendingFlag) << "the live text: nothing to do";
    EXPECT_EQ(current("streamtitle"), "New") << "the pending value stays";
}

TEST_F(OptionAccess, ABadPairChangesNothing)
{
    struct row
    {
        optionValues values;
        std::string error;
    };
    // In each row adminport sorts ahead of the bad name, so storing pairs while checking them
    // would leave 8080 behind. serverport and djlogin exist but lie outside group 0. The NUL case
    // passes its length, 3 + 1 + 4 = 8, because a plain literal would end at the NUL. The last
    // title needs 12 + 4083 + 1 = 4096 characters with its name and newline, one more than fits.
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
            // Records the failure without throwing, so the checks below the catch still run.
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

TEST_F(OptionAccess, TheLongestValueThatFitsOnALineIsTaken)
{
    // "streamtitle=" + value + "\n" fills the reader's piece exactly.
    const std::string value(4082, 'a');
    files.load("");
    files.cfg.setOption({{"streamtitle", value}});
    // streamtitle is deferred, so the new value is visible through getOption and not yet through
    // its getter.
    EXPECT_EQ(current("streamtitle"), value);
}

TEST_F(OptionAccess, GetOptionFormatsEveryName)
{
    // Only adminport is set, so calendarfile shows its default. The pieces are joined in the order
    // asked for, with nothing between them.
    files.load("adminport=8080\n");
    const uniString::utf8 text =
        files.cfg.getOption({"adminport", "calendarfile"},
                            [](const config::optionMap::value_type& option, const uniString::utf8& v)
                            { return "<" + option.first + ">" + v + "</" + option.first + ">"; });
    EXPECT_EQ(text, "<adminport>8080</adminport><calendarfile>calendar.xml</calendarfile>");
    // bitrate is a per-endpoint option and nothing is no option at all. The formatter passed is
    // empty, so the names have to be refused before any formatting.
    EXPECT_THROW(files.cfg.getOption({"bitrate"}, {}), std::runtime_error);
    EXPECT_THROW(files.cfg.getOption({"nothing"}, {}), std::runtime_error);
}

TEST_F(OptionAccess, NotifiersStayQuietWithoutAQueue)
{
    // The value must still be stored when there is nowhere to post, and the fixture's queue must
    // stay empty.
    setCurrentCommandQueue(nullptr);
    files.cfg.setOption({{"adminport", "1"}});
    EXPECT_EQ(files.cfg.adminport(), 1);
    EXPECT_EQ(posted(), std::vector<int>{});
}

// capture is marked as deferred in the option table, yet these two calls change the running value
// at once, without the restart flag or a code.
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
