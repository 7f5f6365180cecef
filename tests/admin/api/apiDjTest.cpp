// The DJ account operations and the DJ commands over an account store that
// behaves as the DJ manager does, called the way the API dispatcher calls
// them; the calendar is a real one.
#include "admin/api/apiOperations.h"
#include "config/access/config.h"
#include "config/access/restartPending.h"
#include "control/calendar/calendarManager.h"
#include "control/calendar/djControl.h"
#include "net/http/httpServer_RequestEntry.h"
#include "runtime/buffers/refPtr.h"

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

// Keeps the accounts in a map and writes bans, unbans and disables as text into a list, so a test
// can compare both the state left behind and the order of the calls. Refusals come in two ways:
// adding, modifying and unbanning throw std::runtime_error, and the tests expect the same wording
// in the error element, while banning only returns false.
class accountStore : public djControl
{
public:
    bool exists(const uniString::utf8& name) override { return accounts.count(name) != 0; }
    // The flag is ignored and no account changes; the answer only tells whether the name is known.
    bool enableDJ(const uniString::utf8& name, bool) override { return exists(name); }
    void disableDJ(const uniString::utf8& name) override { calls.push_back("disable " + name.toStdString()); }
    void banActiveDJ(int seconds) override { calls.push_back("ban active " + std::to_string(seconds)); }
    // Sets no ban time on the account. The result is true for a name on air even when its account
    // is gone, and false for a name that is neither; the kick test expects an empty success reply
    // in both cases.
    bool banDJLocked(const uniString::utf8& name, int seconds) override
    {
        // Recorded before the name is looked up, so a ban for an unknown name still shows up in
        // the list, as "ban amy 900" does in the kick test.
        calls.push_back("ban " + name.toStdString() + " " + std::to_string(seconds));
        return exists(name) || name == onAir;
    }
    void unbanDJ(const uniString::utf8& name) override
    {
        // Recorded before the check that may throw, so the test can see that an unkick for an
        // unknown name got this far although its reply is an error.
        calls.push_back("unban " + name.toStdString());
        if (!exists(name))
        {
            throw std::runtime_error("DJ " + name.toStdString() + " was not found");
        }
        accounts.at(name).banUntil = 0;
    }
    void addDJ(const uniString::utf8& name, const uniString::utf8& password, int priority) override
    {
        // An existing account is refused, never overwritten; the test that adds "bob" again relies
        // on his priority 3 and his password staying as they were.
        if (exists(name))
        {
            throw std::runtime_error("DJ `" + name.toStdString() + "' already exists");
        }
        // The record takes the priority first, while this method gets it last. The name is stored
        // in the record as well as in the key, because listings hand out the records without their
        // keys.
        accounts[name] = djInfo(priority, name, password);
    }
    void modifyDJ(const uniString::utf8& name, const uniString::utf8& password, int priority) override
    {
        // Without this check the operator[] below would quietly create an account for an unknown
        // name instead of reporting it.
        if (!exists(name))
        {
            throw std::runtime_error("DJ `" + name.toStdString() + "' could not be found");
        }
        accounts[name].password = password;
        accounts[name].priority = priority;
    }
    // Erasing an unknown name does nothing and throws nothing, so the expected "does not exist"
    // error has to come from the operation that calls this, not from the store.
    void deleteDJ(const uniString::utf8& name) override { accounts.erase(name); }
    // Clears ended bans in the returned copies only; the stored accounts keep their old times. A
    // ban that ended ten seconds ago is listed with 0, one ending in 2090 keeps its time, and 0
    // itself means no ban.
    std::vector<djInfo> getDJListClearExpiredBans() override
    {
        std::vector<djInfo> list;
        for (const auto& [name, info] : accounts)
        {
            list.push_back(info);
            if (list.back().banUntil != 0 && list.back().banUntil < std::time(nullptr))
            {
                list.back().banUntil = 0;
            }
        }
        return list;
    }

    // Keyed by account name. The map's sorted order is also the order of the listing, which is why
    // "a&b" is expected before "bob".
    std::map<uniString::utf8, djInfo> accounts;
    // The DJ on air; its account may be gone.
    uniString::utf8 onAir;
    // One line per call, oldest first, such as "ban bob 3600". Adding, modifying and deleting
    // leave no line here; their effect is checked in the accounts.
    std::vector<std::string> calls;
};

// Cuts the headers off the response text by skipping the four characters of the first blank line.
// Text without a blank line gives an empty string, so the comparison in the test fails instead of
// substr throwing.
std::string replyBody(httpServer_RequestEntry& request)
{
    const std::string& text = request.responseText();
    const std::size_t end = text.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : text.substr(end + 4);
}

// The sequence number is fixed at 4 and has to match the one that run() puts into each request.
std::string reply(const std::string& content)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<response seq=\"4\">\n" + content + "</response>\n";
}

// The error element of the text, with its apostrophes escaped.
std::string error(const std::string& text)
{
    std::string escaped;
    for (char c : text)
    {
        // Only apostrophes are replaced. Expected texts with double quotes must bring them already
        // escaped, as the rows with &quot;abc&quot; do; a plain quote here would never match the
        // reply.
        escaped += c == '\'' ? std::string("&apos;") : std::string(1, c);
    }
    return reply("<error>" + escaped + "</error>\n");
}

// A handler is always called with a status source, so the DJ operations get one that reports an
// empty source and no endpoints.
class noStatus : public apiStatusSource
{
public:
    activeSourceStatus activeSource() override { return {}; }
    std::vector<endpointStatus> runningEndpoints() override { return {}; }
};

// Points the global DJ control and calendar at its own members, so the operations work on objects
// the test can inspect. Each test gets a new fixture and starts with "bob" as its only account and
// an empty call list.
class ApiDj : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The configuration and the restart flag are global and outlive a single test, so
        // leftovers from an earlier one are cleared before the first request.
        gConfig.clearAll();
        restartPendingFlag = false;
        theDjControl.set(&store);
        theCalendarManager.set(&calendar);
        store.accounts["bob"] = djInfo(3, "bob", "secret-bob");
    }
    void TearDown() override
    {
        // Both globals are detached here because the store and the calendar are destroyed with the
        // fixture; later users would otherwise reach dead objects.
        theDjControl.set(nullptr);
        theCalendarManager.set(nullptr);
        gConfig.clearAll();
    }

    // Runs the operation named in the parameters with seq 4.
    std::string run(apiParameters parameters)
    {
        // The parameters are passed by value, so adding the sequence number leaves the caller's
        // table row as it was.
        parameters["seq"] = "4";
        // The request is reference counted and this handle keeps it alive until its response text
        // has been read.
        refPtr<httpServer_RequestEntry> request(new httpServer_RequestEntry());
        const apiHandler handler = findApiHandler(parameters["op"]);
        EXPECT_NE(handler, nullptr);
        // The handlers return false here for refused requests as well as for successful ones, so
        // the outcome can be read only from the body.
        EXPECT_FALSE(handler(parameters, *request, status));
        return replyBody(*request);
    }

    accountStore store;
    calendarManager calendar;
    noStatus status;
};

// The account made in SetUp as a listing shows it: not enabled, without a ban element because its
// ban time is 0, and without the password.
const std::string bobElement =
    "<dj>\n<name>bob</name>\n<priority>3</priority>\n<enabled>0</enabled>\n</dj>\n";

TEST_F(ApiDj, ListsAccountsWithoutTheirPasswords)
{
    // The ampersand checks that names are escaped. Both passwords contain "secret", so the single
    // search further down covers the two accounts.
    store.accounts["a&b"] = djInfo(1, "a&b", "secret-ab");
    const std::string all = run({{"op", "listdjs"}});
    EXPECT_EQ(all, reply("<data>\n<djlist>\n<dj>\n<name>a&amp;b</name>\n<priority>1</priority>\n"
                         "<enabled>0</enabled>\n</dj>\n" +
                         bobElement + "</djlist>\n</data>\n"));
    EXPECT_EQ(all.find("secret"), std::string::npos);
    EXPECT_EQ(run({{"op", "listdjs"}, {"name", "bob"}}),
              reply("<data>\n<djlist>\n" + bobElement + "</djlist>\n</data>\n"));
    // Filtering by an unknown name gives an empty list and no error.
    EXPECT_EQ(run({{"op", "listdjs"}, {"name", "nobody"}}), reply("<data>\n<djlist>\n</djlist>\n</data>\n"));
}

TEST_F(ApiDj, ShowsABanThatHasNotEndedInLocalTime)
{
    // The fields of std::tm are offset: years count from 1900 and months from 0, so 2090 is stored
    // as 190 and month 6 is July, which the reply must show as 7.
    std::tm later{};
    later.tm_year = 2090 - 1900;
    later.tm_mon = 6;
    later.tm_mday = 9;
    later.tm_hour = 8;
    later.tm_min = 7;
    later.tm_sec = 6;
    // A negative value lets mktime work out whether daylight saving time applies on that day. A
    // fixed 0 could shift the hour in a zone that has it in July, and the reply would then not
    // show 8.
    later.tm_isdst = -1;
    store.accounts["bob"].banUntil = std::mktime(&later);
    store.accounts["old"] = djInfo(1, "old", "p");
    store.accounts["old"].banUntil = std::time(nullptr) - 10;
    const std::string body = run({{"op", "listdjs"}});
    EXPECT_NE(body.find("<enabled>0</enabled>\n<banned>\n<year>2090</year>\n<month>7</month>\n<day>9</day>\n"
                        "<hour>8</hour>\n<minute>7</minute>\n<second>6</second>\n</banned>\n</dj>\n"),
              std::string::npos)
        << body;
    // The search starts at the name "old", which sorts after "bob", so bob's own ban element lies
    // before the start and cannot be found by mistake.
    EXPECT_EQ(body.find("<banned>", body.find("<name>old</name>")), std::string::npos) << body;
}

// One request and the full body expected for it. The sequence number is left out of the parameters
// because run() adds it.
struct accountCase
{
    apiParameters parameters;
    std::string reply;
};

TEST_F(ApiDj, AccountChangesCheckEverythingBeforeChangingAnything)
{
    // Each row must be refused. Together they cover missing fields, names with forbidden
    // characters or a leading dot, an overlong name, line breaks, invalid UTF-8 and priorities
    // that are not whole numbers or do not fit the range, such as 99999999999999. All rows share
    // one store, so a change that slipped through would also show in the checks after the loop.
    const accountCase cases[] = {
        {{{"op", "adddj"}, {"password", "p"}, {"priority", "1"}}, error("Name is missing")},
        {{{"op", "adddj"}, {"name", "amy"}, {"priority", "1"}}, error("Password is missing")},
        {{{"op", "adddj"}, {"name", "amy"}, {"password", "p"}}, error("Priority is missing")},
        {{{"op", "adddj"}, {"name", "bob"}, {"password", "p"}, {"priority", "1"}},
         error("DJ `bob' already exists")},
        {{{"op", "adddj"}, {"name", "../amy"}, {"password", "p"}, {"priority", "1"}},
         error("Name may hold only letters, digits, '_', '.' and '-' and may not start with '.'")},
        {{{"op", "adddj"}, {"name", ".amy"}, {"password", "p"}, {"priority", "1"}},
         error("Name may hold only letters, digits, '_', '.' and '-' and may not start with '.'")},
        {{{"op", "adddj"}, {"name", "a my"}, {"password", "p"}, {"priority", "1"}},
         error("Name may hold only letters, digits, '_', '.' and '-' and may not start with '.'")},
        {{{"op", "adddj"}, {"name", std::string(500000, 'a')}, {"password", "p"}, {"priority", "1"}},
         error("The value for name is refused: it holds a line break or NUL byte, or is longer than a "
               "config line")},
        {{{"op", "adddj"}, {"name", "amy"}, {"password", "p"}, {"priority", "abc"}},
         error("The value for priority is refused: it must be a whole number, not &quot;abc&quot;")},
        {{{"op", "adddj"}, {"name", "amy"}, {"password", "p"}, {"priority", "12abc"}},
         error("The value for priority is refused: it must be a whole number, not &quot;12abc&quot;")},
        {{{"op", "adddj"}, {"name", "amy"}, {"password", "p"}, {"priority", "99999999999999"}},
         error("The value for priority is refused: it must lie between -2147483648 and 2147483647, not "
               "99999999999999")},
        {{{"op", "adddj"}, {"name", "amy"}, {"password", "p\r\nx"}, {"priority", "1"}},
         error("The value for password is refused: it holds a line break or NUL byte, or is longer than a "
               "config line")},
        {{{"op", "modifydj"}, {"name", "bob"}, {"password", "new\n"}, {"priority", "1"}},
         error("The value for password is refused: it holds a line break or NUL byte, or is longer than a "
               "config line")},
        {{{"op", "modifydj"}, {"name", "bob"}, {"password", "\xFF"}, {"priority", "1"}},
         error("The value for password is refused: it is not valid UTF-8")},
        {{{"op", "modifydj"}, {"name", "bob"}, {"password", "new"}, {"priority", "2.5"}},
         error("The value for priority is refused: it must be a whole number, not &quot;2.5&quot;")},
        {{{"op", "modifydj"}, {"name", "bob"}, {"priority", "9"}}, error("Password is missing")},
        {{{"op", "modifydj"}, {"name", "amy"}, {"password", "p"}, {"priority", "1"}},
         error("DJ `amy' could not be found")},
        {{{"op", "deletedj"}}, error("Name is missing")},
        {{{"op", "deletedj"}, {"name", "amy"}}, error("deleteDJ `amy' does not exist.")},
    };
    for (const accountCase& c : cases)
    {
        EXPECT_EQ(run(c.parameters), c.reply) << c.parameters.at("op").toStdString();
    }
    // The size is asserted first because the operator[] in the next check would insert an empty
    // "bob" if the account had gone.
    ASSERT_EQ(store.accounts.size(), 1u);
    EXPECT_EQ(store.accounts["bob"], djInfo(3, "bob", "secret-bob"));
}

TEST_F(ApiDj, AddAndModifyTakeWholeNumbersAsThePriority)
{
    // The name uses a digit, an underscore, a dot and a hyphen, each of which is allowed; a dot is
    // refused only in first place.
    EXPECT_EQ(run({{"op", "adddj"}, {"name", "amy_2.x-y"}, {"password", "p"}, {"priority", "12"}}),
              reply(""));
    EXPECT_EQ(store.accounts.at("amy_2.x-y").priority, 12);
    // This priority is the lowest value the range check accepts, so the limit itself has to pass.
    EXPECT_EQ(run({{"op", "modifydj"}, {"name", "bob"}, {"password", "new"}, {"priority", "-2147483648"}}),
              reply(""));
    EXPECT_EQ(store.accounts.at("bob").priority, -2147483648);
    EXPECT_EQ(store.accounts.at("bob").password, "new");
}

TEST_F(ApiDj, DeleteRemovesTheAccountAndOnlyItsCalendarEvents)
{
    // Bob's event is added first, and the final check looks for it under number 1. The other two
    // belong to names without an account.
    calendar.addDJEvent({}, "", "bob");
    calendar.addDJEvent({}, "", "amy");
    calendar.addDJEvent({}, "", "carl");
    // A name without an account touches no event.
    EXPECT_EQ(run({{"op", "deletedj"}, {"name", "amy"}}), error("deleteDJ `amy' does not exist."));
    // The refused delete must leave all three events, including the one that belongs to "amy".
    EXPECT_EQ(calendar.eventStates().size(), 3u);
    EXPECT_EQ(run({{"op", "deletedj"}, {"name", "bob"}}), reply(""));
    EXPECT_EQ(store.accounts.count("bob"), 0u);
    const auto states = calendar.eventStates();
    EXPECT_EQ(states.size(), 2u);
    EXPECT_EQ(states.count(1), 0u);
}

TEST_F(ApiDj, KickAndUnkickReachTheDjManager)
{
    store.onAir = "gone";
    // Without a name the kick goes to the DJ on air, and without a duration it lasts 900 seconds.
    // Durations are read as hours, minutes and seconds: "0:0:30" becomes 30 and "1:00:00" becomes
    // 3600.
    const accountCase cases[] = {
        {{{"op", "kickdj"}}, reply("")},
        {{{"op", "kickdj"}, {"duration", "0:0:30"}}, reply("")},
        {{{"op", "kickdj"}, {"name", "bob"}, {"duration", "1:00:00"}}, reply("")},
        {{{"op", "kickdj"}, {"name", "amy"}}, reply("")},
        // Stopped on air though no longer an account: a success.
        {{{"op", "kickdj"}, {"name", "gone"}}, reply("")},
        {{{"op", "unkickdj"}, {"name", "bob"}}, reply("")},
        {{{"op", "unkickdj"}, {"name", "amy"}}, error("DJ amy was not found")},
    };
    for (const accountCase& c : cases)
    {
        EXPECT_EQ(run(c.parameters), c.reply);
    }
    // Compares the order as well as the content. The failed unkick of "amy" is part of the list,
    // since the store notes a call before it throws.
    EXPECT_EQ(store.calls,
              (std::vector<std::string>{"ban active 900", "ban active 30", "ban bob 3600", "ban amy 900", "ban gone 900", "unban bob",
                                        "unban amy"}));
}

TEST_F(ApiDj, WithoutADjManagerEveryAccountOperationSaysSo)
{
    // Undoes what SetUp installed. The loop then sends the same full set of parameters to each
    // operation, so a missing field cannot be the reason for the error.
    theDjControl.set(nullptr);
    for (const char* op : {"listdjs", "adddj", "modifydj", "deletedj"})
    {
        EXPECT_EQ(run({{"op", op}, {"name", "bob"}, {"password", "p"}, {"priority", "1"}}),
                  error("The DJ manager is not part of this build"))
            << op;
    }
}

} // namespace
