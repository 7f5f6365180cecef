// listdjs, adddj, modifydj and deletedj: the DJ accounts of the running
// cycle's DJ manager. No reply ever carries a password.
#include "admin/api/apiOperations.h"
#include "admin/api/apiReply.h"
#include "admin/api/xmlText.h"
#include "config/access/config.h"
#include "control/calendar/calendarManager.h"
#include "control/calendar/djControl.h"
#include "runtime/text/stringUtil.h"

#include <ctime>
#include <stdexcept>
#include <string>

namespace
{

djControl& requireDjManager()
{
    djControl* dj = theDjControl.get();
    if (dj == nullptr)
    {
        throw std::runtime_error("The DJ manager is not part of this build");
    }
    return *dj;
}

// Login names reach file names (recordings) and log lines, so they keep to
// a safe set of characters.
void checkLoginName(const uniString::utf8& name)
{
    bool valid = !name.empty() && name[0] != '.';
    for (unsigned char c : name)
    {
        valid = valid && (isDigitChar(static_cast<char>(c)) || (c >= 'A' && c <= 'Z') ||
                          (c >= 'a' && c <= 'z') || c == '_' || c == '.' || c == '-');
    }
    if (!valid)
    {
        throw std::runtime_error(
            "Name may hold only letters, digits, '_', '.' and '-' and may not start with '.'");
    }
}

// An account goes to the config file as djlogin_N, djpassword_N and
// djpriority_N lines, so each value keeps to what those lines take: a name
// or password too long for a line, or a password with a line break, would
// leave the account out of the file, a priority that is not a whole number
// would be read as another one.
void checkAccountValue(const char* field, const char* option, const uniString::utf8& value)
{
    const std::string problem = storedValueProblem(uniString::utf8(option) + "_" + tos(config::maxInstance),
                                                   gConfig.options().at(option).rules, value);
    if (!problem.empty())
    {
        throw std::runtime_error(std::string("The value for ") + field + " is refused: " + problem);
    }
}

struct accountParameters
{
    uniString::utf8 name;
    uniString::utf8 password;
    int priority = 0;
};

// The three checks in their order, then the name rule; nothing is changed
// before all of them passed.
accountParameters readAccount(const apiParameters& parameters)
{
    accountParameters account;
    account.name = getParam(parameters, "name");
    account.password = getParam(parameters, "password");
    const uniString::utf8 priority = getParam(parameters, "priority");
    if (account.name.empty())
    {
        throw std::runtime_error("Name is missing");
    }
    if (account.password.empty())
    {
        throw std::runtime_error("Password is missing");
    }
    if (priority.empty())
    {
        throw std::runtime_error("Priority is missing");
    }
    checkLoginName(account.name);
    checkAccountValue("name", "djlogin", account.name);
    checkAccountValue("password", "djpassword", account.password);
    checkAccountValue("priority", "djpriority", priority);
    account.priority = leadingInt(priority);
    return account;
}

std::string bannedElement(std::time_t banUntil)
{
    std::tm t{};
    localtime_r(&banUntil, &t);
    return "<banned>\n" + xmlTag("year", t.tm_year + 1900) + "\n" + xmlTag("month", t.tm_mon + 1) + "\n" +
           xmlTag("day", t.tm_mday) + "\n" + xmlTag("hour", t.tm_hour) + "\n" + xmlTag("minute", t.tm_min) +
           "\n" + xmlTag("second", t.tm_sec) + "\n</banned>\n";
}

std::string accountElement(const djInfo& dj)
{
    std::string text = "<dj>\n" + xmlTag("name", dj.name) + "\n" + xmlTag("priority", dj.priority) + "\n" +
                       xmlTag("enabled", dj.enabled) + "\n";
    if (dj.banUntil != 0)
    {
        text += bannedElement(dj.banUntil);
    }
    return text + "</dj>\n";
}

} // namespace

bool API_listdjs(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource&)
{
    return framedOperation("listdjs", parameters, request,
                           [&]
                           {
                               const uniString::utf8 only = getParam(parameters, "name");
                               std::string text = "<data>\n<djlist>\n";
                               for (const djInfo& dj : requireDjManager().getDJListClearExpiredBans())
                               {
                                   if (only.empty() || dj.name == only)
                                   {
                                       text += accountElement(dj);
                                   }
                               }
                               return text + "</djlist>\n</data>\n";
                           });
}

bool API_adddj(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource&)
{
    return framedOperation("adddj", parameters, request,
                           [&]
                           {
                               const accountParameters account = readAccount(parameters);
                               requireDjManager().addDJ(account.name, account.password, account.priority);
                               return std::string();
                           });
}

bool API_modifydj(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource&)
{
    return framedOperation("modifydj", parameters, request,
                           [&]
                           {
                               const accountParameters account = readAccount(parameters);
                               requireDjManager().modifyDJ(account.name, account.password, account.priority);
                               return std::string();
                           });
}

bool API_deletedj(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource&)
{
    return framedOperation("deletedj", parameters, request,
                           [&]
                           {
                               const uniString::utf8 name = getParam(parameters, "name");
                               if (name.empty())
                               {
                                   throw std::runtime_error("Name is missing");
                               }
                               djControl& dj = requireDjManager();
                               // The account is checked first, so a mistyped name
                               // leaves the calendar's DJ events alone.
                               if (!dj.exists(name))
                               {
                                   throw std::runtime_error("deleteDJ `" + name.toStdString() +
                                                            "' does not exist.");
                               }
                               theCalendarManager.require().removeDJEvents(name);
                               dj.deleteDJ(name);
                               return std::string();
                           });
}
