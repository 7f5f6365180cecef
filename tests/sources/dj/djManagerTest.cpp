// The DJ manager's permission decisions, stop requests, bans and accounts.
#include "sources/dj/djManager.h"

#include "tests/sources/configScope.h"
#include "runtime/logging/message.h"
#include "runtime/logging/processLogger.h"
#include "tests/support/logCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>

namespace
{

using uniString::utf8;

// The name comes first here, whereas the djInfo constructor takes the priority first. The account
// is switched on directly, without the calendar, and a banUntil of 0 means no ban.
djInfo account(const char* name, const char* password, int priority, bool enabled, std::time_t banUntil = 0)
{
    djInfo dj(priority, name, password);
    dj.enabled = enabled;
    dj.banUntil = banUntil;
    dj.archive = true;
    return dj;
}

// One row of the decision table: the caller's account and the password it presents, the situation
// on air, and the answer with its side effects. The account "other" is in the list for every row;
// otherActive decides whether it is also on air.
struct permissionCase
{
    const char* label;
    djInfo caller;
    const char* presentedPassword;
    bool otherActive;
    int otherPriority;
    bool transitions;
    int expected;
    // Looked at only in rows with otherActive set, since without a DJ on air there is nobody to
    // stop.
    bool otherToldToStop;
    // Why a denial was logged; empty when not denied.
    const char* reason = "";
    // A failed login for the throttle: only a wrong password (or name) is,
    // not a right one refused for the account's state or for who is on air.
    bool guess = false;
};

class DjManagerPermission : public ::testing::TestWithParam<permissionCase>
{
};

// Puts "other" on air if the row asks for it, lets the caller ask once, and then checks the
// answer, the reason, the failed-login mark and what the request did to the DJ on air.
TEST_P(DjManagerPermission, FollowsTheDecisionTable)
{
    const permissionCase& c = GetParam();
    djManager manager;
    std::map<utf8, djInfo> accounts;
    accounts["other"] = account("other", "o-pass", c.otherPriority, true);
    // ghost is the one name kept out of the list, which is how the "no account" row gets a caller
    // the manager does not know.
    if (c.caller.name != utf8("ghost"))
    {
        accounts[c.caller.name] = c.caller;
    }
    manager.setDJList(accounts);
    bool archive = false;
    if (c.otherActive)
    {
        // This has to come before transitions are held, because a request made while they are held
        // gets wait instead of granted and the row would have nobody on air.
        ASSERT_EQ(manager.runPermission("other", "o-pass", "10.0.0.1", 4000, archive), djManager::granted);
    }
    if (!c.transitions)
    {
        manager.disallowTransitions();
    }
    archive = false;
    // The text put in beforehand shows that the call overwrites the reason even when it denies
    // nothing: a granted or waiting row expects an empty string here.
    std::string reason = "left over";
    // Starts as the opposite of what the row expects, so the check fails if the call leaves the
    // flag unwritten. With guess true it begins as true and must come back false.
    bool right = c.guess;
    EXPECT_EQ(manager.runPermission(c.caller.name, c.presentedPassword, "10.0.0.2", 5000, archive, reason, &right),
              c.expected)
        << c.label;
    EXPECT_EQ(!right, c.guess) << c.label;
    if (std::string(c.label).rfind("banned", 0) == 0)
    {
        // The seconds left tick away while the test runs.
        EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << c.label << ": " << reason;
    }
    else
    {
        EXPECT_EQ(reason, c.reason) << c.label;
    }
    if (c.otherActive)
    {
        // continuePermission answers true when the DJ has to stop. A denied newcomer must leave
        // the answer at false; one told to wait because it outranks the DJ on air must turn it to
        // true.
        EXPECT_EQ(manager.continuePermission("other", "", "mpeg"), c.otherToldToStop) << c.label;
    }
    else
    {
        // Being told to wait reserves nothing: with transitions held the caller gets wait and
        // still nobody is on air.
        EXPECT_EQ(manager.isDJActive(), c.expected == djManager::granted) << c.label;
    }
}

const std::time_t future = std::time(nullptr) + 3600;
const std::time_t past = std::time(nullptr) - 10;

// Two things are easy to break here. A disabled or banned account reports that state as the reason
// even when the password is wrong too, yet the wrong password still counts as a guess. And
// priority must be strictly greater to take over: 5 against 5 is denied, while 6 against 5 waits
// and stops the other DJ.
INSTANTIATE_TEST_SUITE_P(
    Cases, DjManagerPermission,
    ::testing::Values(permissionCase{"no account", djInfo(5, "ghost", "x"), "x", false, 1, true,
                                     djManager::denied, false, "no such account", true},
                      permissionCase{"disabled", account("dj", "pw", 5, false), "pw", false, 1, true,
                                     djManager::denied, false, "no calendar slot enables the account now"},
                      permissionCase{"disabled, wrong password", account("dj", "pw", 5, false), "bad", false, 1,
                                     true, djManager::denied, false, "no calendar slot enables the account now",
                                     true},
                      permissionCase{"banned", account("dj", "pw", 5, true, future), "pw", false, 1, true,
                                     djManager::denied, false, "banned for another "},
                      permissionCase{"banned, wrong password", account("dj", "pw", 5, true, future), "bad",
                                     false, 1, true, djManager::denied, false, "banned for another ", true},
                      permissionCase{"expired ban", account("dj", "pw", 5, true, past), "pw", false, 1, true,
                                     djManager::granted, false},
                      permissionCase{"wrong password", account("dj", "pw", 5, true), "pW", false, 1, true,
                                     djManager::denied, false, "wrong password", true},
                      permissionCase{"password prefix", account("dj", "pw", 5, true), "p", false, 1, true,
                                     djManager::denied, false, "wrong password", true},
                      permissionCase{"empty account password", account("dj", "", 5, true), "", false, 1, true,
                                     djManager::denied, false, "the account has no password", true},
                      permissionCase{"equal priority on air", account("dj", "pw", 5, true), "pw", true, 5,
                                     true, djManager::denied, false,
                                     "DJ other of equal or greater priority is on air"},
                      permissionCase{"greater priority on air", account("dj", "pw", 5, true), "pw", true, 9,
                                     true, djManager::denied, false,
                                     "DJ other of equal or greater priority is on air"},
                      permissionCase{"lower priority on air", account("dj", "pw", 6, true), "pw", true, 5,
                                     true, djManager::wait, true},
                      permissionCase{"nobody on air", account("dj", "pw", 1, true), "pw", false, 1, true,
                                     djManager::granted, false},
                      permissionCase{"transitions held", account("dj", "pw", 1, true), "pw", false, 1, false,
                                     djManager::wait, false}),
    [](const ::testing::TestParamInfo<permissionCase>& info)
    {
        // GoogleTest accepts only letters, digits and underscores in a test name and needs the
        // names to be unique, so the labels must still differ after the replacement: "disabled,
        // wrong password" becomes disabled__wrong_password.
        std::string name = info.param.label;
        for (char& ch : name)
        {
            // The cast is needed because std::isalnum is undefined for negative values, which a
            // plain char can hold.
            if (!std::isalnum(static_cast<unsigned char>(ch)))
            {
                ch = '_';
            }
        }
        return name;
    });

// Starts each test with two enabled accounts, low with priority 1 and high with priority 9, and
// nobody on air.
class DjManager : public ::testing::Test
{
protected:
    DjManager()
    {
        std::map<utf8, djInfo> accounts;
        accounts["low"] = account("low", "l", 1, true);
        accounts["high"] = account("high", "h", 9, true);
        manager.setDJList(accounts);
    }

    // Asks from a fixed address and port, which the takeover test reads back from getActiveDJ, and
    // drops the archive flag for tests that do not look at it.
    int ask(const char* name, const char* password)
    {
        bool archive = false;
        return manager.runPermission(name, password, "127.0.0.1", 1234, archive);
    }

    djManager manager;
};

TEST_F(DjManager, TheArchiveFlagIsHandedOutOnlyForAnExistingAccount)
{
    bool archive = true;
    manager.disableDJ("low");
    // The copy is taken after disableDJ, so writing it back keeps the account off and changes
    // nothing but the archive flag.
    djInfo low = manager.getDJInfo("low");
    low.archive = false;
    manager.setDJInfo("low", low);
    EXPECT_EQ(manager.runPermission("low", "l", "a", 1, archive), djManager::denied);
    EXPECT_FALSE(archive) << "a disabled account still tells its archive flag";
    // Set to true again so that an unknown name can be seen to leave it alone; the disabled
    // account above had to turn it to false.
    archive = true;
    EXPECT_EQ(manager.runPermission("nobody", "l", "a", 1, archive), djManager::denied);
    EXPECT_TRUE(archive) << "left untouched";
}

TEST_F(DjManager, AHigherPriorityDjTakesOverOnceTheActiveOneIsDoneAndTransitionsAllow)
{
    ASSERT_EQ(ask("low", "l"), djManager::granted);
    EXPECT_FALSE(manager.continuePermission("low", "", "mpeg"));
    // This request does two things: it answers wait, and it marks low to stop, which the next call
    // to continuePermission from low reports. The takeover then needs low to be done and
    // transitions to be allowed, in addition to asking again.
    EXPECT_EQ(ask("high", "h"), djManager::wait);
    EXPECT_TRUE(manager.continuePermission("low", "", "mpeg"));
    EXPECT_EQ(ask("high", "h"), djManager::wait) << "low has not gone yet";
    manager.djDone("low");
    manager.disallowTransitions();
    EXPECT_EQ(ask("high", "h"), djManager::wait) << "the decoder is still draining";
    manager.allowTransitions();
    EXPECT_EQ(ask("high", "h"), djManager::granted);
    djInfo active;
    std::string type;
    std::string address;
    int port = 0;
    EXPECT_TRUE(manager.getActiveDJ(active, type, address, port));
    EXPECT_EQ(active.name, utf8("high"));
    // low announced mpeg through continuePermission. The type must not carry over to high, which
    // has not made that call yet.
    EXPECT_EQ(type, "") << "no stream type until the new DJ's stream starts";
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_EQ(port, 1234);
}

// Equal priority under another name is denied, but the same name gets wait and ends its older
// connection, so a DJ whose old connection hangs can get back on.
TEST_F(DjManager, TheSameLoginAgainStopsTheFirstConnection)
{
    ASSERT_EQ(ask("high", "h"), djManager::granted);
    EXPECT_EQ(ask("high", "h"), djManager::wait);
    EXPECT_TRUE(manager.continuePermission("high", "", "mpeg"));
}

TEST_F(DjManager, BanDisableAndDeleteStopTheActiveDjButModifyAndUnbanDoNot)
{
    struct change
    {
        const char* label;
        // A plain function pointer is enough because the lambdas capture nothing; each one gets
        // the fresh manager of its round.
        void (*apply)(djManager&);
        bool stops;
    };
    const change changes[] = {
        {"ban", [](djManager& m) { m.banDJLocked("low", 60); }, true},
        {"ban active", [](djManager& m) { m.banActiveDJ(60); }, true},
        {"stop active", [](djManager& m) { m.stopActiveDJ(); }, true},
        {"disable", [](djManager& m) { m.disableDJ("low"); }, true},
        {"delete", [](djManager& m) { m.deleteDJ("low"); }, true},
        {"modify", [](djManager& m) { m.modifyDJ("low", "new", 3); }, false},
        {"unban", [](djManager& m) { m.unbanDJ("low"); }, false},
        {"other account", [](djManager& m) { m.disableDJ("high"); }, false},
    };
    for (const change& c : changes)
    {
        // A new manager for each change, since a ban, a deletion or a new password would otherwise
        // carry over into the next row.
        djManager m;
        std::map<utf8, djInfo> accounts;
        accounts["low"] = account("low", "l", 1, true);
        accounts["high"] = account("high", "h", 9, true);
        m.setDJList(accounts);
        bool archive = false;
        ASSERT_EQ(m.runPermission("low", "l", "a", 1, archive), djManager::granted) << c.label;
        c.apply(m);
        EXPECT_EQ(m.continuePermission("low", "", "mpeg"), c.stops) << c.label;
        // What the DJ step asks to know whether to drop what its decoder holds.
        EXPECT_EQ(m.toldToStop("low"), c.stops) << c.label;
        m.djDone("low");
        // The stop mark has to outlive djDone, because the decoder may ask only after the
        // connection has gone. It is cleared when the next DJ is granted, not before.
        EXPECT_EQ(m.toldToStop("low"), c.stops) << c.label << ", once done";
        EXPECT_FALSE(m.toldToStop("high")) << c.label;
        // The "other account" row has disabled high, so it is switched on again for all rows;
        // otherwise the request below would be denied there.
        ASSERT_TRUE(m.enableDJ("high", false));
        ASSERT_EQ(m.runPermission("high", "h", "a", 1, archive), djManager::granted) << c.label;
        EXPECT_FALSE(m.toldToStop("low")) << c.label << ": the next DJ starts afresh";
        EXPECT_FALSE(m.toldToStop("high")) << c.label;
    }
}

TEST_F(DjManager, ABanAnswersWhetherItBannedOrStoppedSomebody)
{
    ASSERT_EQ(ask("low", "l"), djManager::granted);
    // The accounts are replaced while the DJ is on air.
    std::map<utf8, djInfo> accounts;
    // The new list lacks low, which stays on air without an account. The ban must then still
    // report success, because it stops the DJ although there is no account to store a ban in.
    accounts["high"] = account("high", "h", 9, true);
    manager.setDJList(accounts);
    EXPECT_TRUE(manager.banDJLocked("low", 60)) << "on air without an account: stopped";
    EXPECT_TRUE(manager.continuePermission("low", "", "mpeg"));
    EXPECT_TRUE(manager.banDJLocked("high", 60)) << "an account";
    EXPECT_FALSE(manager.banDJLocked("nobody", 60));
}

// Walks through the state between a DJ's connection closing and its buffered show ending: djLeft
// enters it, leftDJ reports it together with whether the rest is to be cut, and djDone ends it.
TEST_F(DjManager, ADjWhoLeftStaysOnAirUntilDoneAndEveryNewcomerWaits)
{
    ASSERT_EQ(ask("low", "l"), djManager::granted);
    utf8 name;
    // Starts as true so that the false expected after djLeft must have been written by leftDJ.
    bool cut = true;
    EXPECT_FALSE(manager.leftDJ(name, cut));
    ASSERT_TRUE(manager.djLeft("low"));
    ASSERT_TRUE(manager.leftDJ(name, cut));
    EXPECT_EQ(name, utf8("low"));
    EXPECT_FALSE(cut);
    EXPECT_TRUE(manager.isDJActive());
    // Neither a DJ of higher priority nor the same DJ again cuts the show short.
    testSupport::logCapture log;
    {
        sourcesTest::configScope debug("djdebug=1\n");
        EXPECT_EQ(ask("high", "h"), djManager::wait);
        // While its connection is open, the same login would stop the older session. Once that DJ
        // has left, the same request only waits and the show plays on.
        EXPECT_EQ(ask("low", "l"), djManager::wait);
    }
    EXPECT_TRUE(log.waitFor("[DJMGR] No DJ currently active, but transitioning not yet allowed for `high'"));
    EXPECT_TRUE(manager.leftDJ(name, cut));
    EXPECT_FALSE(cut) << "a newcomer does not stop the show";
    // An operator's kick does.
    manager.banActiveDJ(60);
    ASSERT_TRUE(manager.leftDJ(name, cut));
    EXPECT_TRUE(cut);
    manager.djDone("low");
    EXPECT_FALSE(manager.leftDJ(name, cut));
    EXPECT_EQ(ask("high", "h"), djManager::granted);
    // A DJ told to stop before leaving has no show to play out; nor has
    // one that is not on air.
    manager.banActiveDJ(60);
    // high is still on air here but already told to stop, so djLeft refuses it. low has been done
    // for a while, and its refusal shows that a name not on air is turned down as well.
    EXPECT_FALSE(manager.djLeft("high"));
    EXPECT_FALSE(manager.djLeft("low"));
}

TEST_F(DjManager, AKickBansTheActiveDjForItsDuration)
{
    ASSERT_EQ(ask("low", "l"), djManager::granted);
    const std::time_t before = std::time(nullptr);
    manager.banActiveDJ(900);
    // The ban is set from a clock read between the two taken here, so the end is checked as a
    // range: at least 900 seconds after the first and at most 900 after the second.
    const std::time_t until = manager.getDJInfo("low").banUntil;
    EXPECT_GE(until, before + 900);
    EXPECT_LE(until, std::time(nullptr) + 900);
    manager.djDone("low");
    // Nobody is on air any more after djDone, so this denial can come only from the ban, which
    // unbanDJ then lifts.
    EXPECT_EQ(ask("low", "l"), djManager::denied);
    manager.unbanDJ("low");
    EXPECT_EQ(ask("low", "l"), djManager::granted);
}

// Unlike banActiveDJ, stopActiveDJ leaves the account untouched: banUntil stays 0 and the same
// login is granted as soon as the stopped session is done.
TEST_F(DjManager, AStoppedDjIsNotBannedAndMayComeBack)
{
    ASSERT_EQ(ask("low", "l"), djManager::granted);
    manager.stopActiveDJ();
    EXPECT_TRUE(manager.continuePermission("low", "", "mpeg"));
    manager.djDone("low");
    EXPECT_EQ(manager.getDJInfo("low").banUntil, 0);
    EXPECT_EQ(ask("low", "l"), djManager::granted);
}

TEST_F(DjManager, AnExpiredBanReadsZeroInTheListButStaysStoredUntilTheDjAsks)
{
    djInfo low = manager.getDJInfo("low");
    low.banUntil = std::time(nullptr) - 5;
    manager.setDJInfo("low", low);
    // The list comes sorted by name, so high is entry 0 and low is entry 1. The expired ban is
    // zeroed in the returned list only; the stored account keeps it until the granted request
    // below clears it.
    const auto list = manager.getDJListClearExpiredBans();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, utf8("high"));
    EXPECT_EQ(list[1].banUntil, 0);
    EXPECT_NE(manager.getDJInfo("low").banUntil, 0);
    EXPECT_EQ(ask("low", "l"), djManager::granted);
    EXPECT_EQ(manager.getDJInfo("low").banUntil, 0);
}

TEST_F(DjManager, CallsFromAnotherNameChangeNothing)
{
    ASSERT_EQ(ask("low", "l"), djManager::granted);
    // A caller that is not the DJ on air is told to stop, and its stream type must not replace the
    // active DJ's. Likewise djDone from another name must not end the session.
    EXPECT_TRUE(manager.continuePermission("high", "", "aacp"));
    manager.djDone("high");
    EXPECT_TRUE(manager.isDJActive());
    EXPECT_FALSE(manager.continuePermission("low", "", "mpeg"));
    djInfo active;
    std::string type;
    std::string address;
    int port = 0;
    manager.getActiveDJ(active, type, address, port);
    EXPECT_EQ(type, "mpeg");
}

TEST_F(DjManager, AccountErrorsCarryTheirTextsAndLeaveTheMapAlone)
{
    struct failing
    {
        void (*call)(djManager&);
        const char* text;
    };
    const failing cases[] = {
        {[](djManager& m) { m.addDJ("low", "x", 1); }, "DJ `low' already exists"},
        {[](djManager& m) { m.modifyDJ("nobody", "x", 1); }, "DJ `nobody' could not be found"},
        {[](djManager& m) { m.deleteDJ("nobody"); }, "deleteDJ `nobody' does not exist."},
        {[](djManager& m) { m.unbanDJ("nobody"); }, "DJ nobody was not found"},
        {[](djManager& m) { m.getDJInfo("nobody"); }, "getDJInfo `nobody' does not exist."},
        {[](djManager& m) { m.setDJInfo("nobody", djInfo()); }, "setDJInfo `nobody' does not exist."},
    };
    // All the failing calls run against the same manager, so the checks after the loop cover them
    // together: low still has its old password and there are still two accounts.
    for (const failing& f : cases)
    {
        try
        {
            f.call(manager);
            ADD_FAILURE() << "no exception for " << f.text;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(e.what(), f.text);
        }
    }
    EXPECT_EQ(manager.getDJInfo("low").password, utf8("l"));
    EXPECT_EQ(manager.getDJList().size(), 2u);
}

TEST_F(DjManager, NewAccountsStartDisabledAndTheCalendarEnablesThem)
{
    manager.addDJ("night", "n", 4);
    EXPECT_FALSE(manager.getDJInfo("night").enabled);
    EXPECT_EQ(ask("night", "n"), djManager::denied);
    // The return value tells whether the account exists, which is why the unknown name below
    // answers false instead of throwing as the other account calls do.
    EXPECT_TRUE(manager.enableDJ("night", false));
    EXPECT_FALSE(manager.enableDJ("nobody", true));
    EXPECT_EQ(ask("night", "n"), djManager::granted);
}

TEST_F(DjManager, TheDumpAndTheLogNeverShowAPassword)
{
    testSupport::logCapture log;
    {
        // djdebug=1 holds for this block and makes the manager log more, which is where a password
        // could slip out. Adding, modifying and a failed login each bring in a word the loop below
        // searches for.
        sourcesTest::configScope debug("djdebug=1\n");
        manager.addDJ("night", "secret-word", 4);
        manager.modifyDJ("night", "other-secret", 4);
        manager.setDJList(manager.getDJList());
        bool archive = false;
        manager.runPermission("night", "guess-word", "a", 1, archive);
    }
    bool dumped = false;
    for (const std::string& line : log.lines())
    {
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
        EXPECT_EQ(line.find("guess-word"), std::string::npos) << line;
        // The dump line must have been seen at least once, since an empty log would pass the two
        // searches above without proving anything.
        dumped = dumped || line.find("[DJMGR] night - L:night R:4 B:0 E:0 C:0") != std::string::npos;
    }
    EXPECT_TRUE(dumped);
}

// A refused address that asks again at once was one warning per ask: tens of
// thousands a minute while a DJ is on air.
TEST_F(DjManager, RefusalsAreLoggedAFewTimesASecondOverAllAddresses)
{
    testSupport::logCapture log;
    const auto started = std::chrono::steady_clock::now();
    int refused = 0;
    // Far more requests than can be admitted in the time the loop takes, all from one address;
    // only the number of refusals is kept.
    for (int i = 0; i < 20000; ++i)
    {
        refused += manager.admitLogin("10.9.9.9") ? 0 : 1;
    }
    // At most five tries pass at once, so the sixth in a row must be refused. The && chain stops
    // at the first refusal, and the address adds a second source of warnings to the same limit.
    EXPECT_FALSE(manager.admitLogin("10.9.9.8") && manager.admitLogin("10.9.9.8") &&
                 manager.admitLogin("10.9.9.8") && manager.admitLogin("10.9.9.8") &&
                 manager.admitLogin("10.9.9.8") && manager.admitLogin("10.9.9.8"));
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
    // A marker logged behind the refusals: once it shows up, the earlier lines have been written
    // and can be counted.
    processLog(makeInfoMessage("flood over"));
    ASSERT_TRUE(log.waitFor("I flood over"));
    ASSERT_GE(refused, 19990);
    const std::string refusal = "[DJMGR] Too many failed logins from 10.9.9.9; login refused for another ";
    EXPECT_GE(log.count('W', refusal), 1);
    // Three a second for the kind, over both addresses together.
    EXPECT_LE(log.count('W', refusal) +
                  log.count('W', "[DJMGR] Too many failed logins from 10.9.9.8; login refused for another "),
              3 * (seconds + 1))
        << "three a second";
}

} // namespace
