/*
 * Picks the config file to load, either from the first program argument or by asking on an input
 * stream. The menu lists the *.conf files of the current folder, and the answer is a one-digit
 * index into that list, which goes to loadConfigFile.
 */
#include "config/access/config.h"

#include "runtime/files/fileUtil.h"
#include "runtime/logging/processLogger.h"
#include "runtime/service/serviceMain.h"
#include "runtime/text/stringUtil.h"

#include <algorithm>
#include <iostream>
#include <string>

namespace
{

// At most 10, because a choice is read as a single digit, 0 to 9. The notice about the first 10
// files spells the number out and must change with it.
constexpr std::size_t shownFiles = 10;

void info(const uniString::utf8& text)
{
    processLog(makeInfoMessage(text));
}

} // namespace

// Consumes the first argument as the config file path and returns the rest for the caller; with no
// arguments nothing is loaded.
std::vector<uniString::utf8> config::loadFromArgs(const std::vector<uniString::utf8>& args)
{
    if (args.empty())
    {
        return {};
    }
    loadConfigFile(args[0]);
    return std::vector<uniString::utf8>(args.begin() + 1, args.end());
}

bool config::chooseConfigFile()
{
    return chooseConfigFile(std::cin);
}

bool config::chooseConfigFile(std::istream& input)
{
    if (daemonFlag)
    {
        return false;
    }
    // The installation defaults file holds the secrets the station configs
    // share; loading it as a station would run one with no settings at all.
    std::vector<std::string> names = fileUtil::expandWildcard("./*.conf");
    // The "./" is needed for the match, as the names carry the prefix of the wildcard pattern.
    names.erase(std::remove(names.begin(), names.end(), std::string("./") + defaultsFileName), names.end());
    if (names.empty())
    {
        processLog(makeErrorMessage("[CONFIG] Aborting as no config files (*.conf) could be found."));
        return false;
    }
    info("");
    info("[CONFIG] Choose one of the detected config file(s) to load or");
    info("[CONFIG] enter `x' to close this instance of the Quorvale:");
    info("[CONFIG] Note: Press `Enter' after choosing the config file.");
    if (names.size() > shownFiles)
    {
        info("[CONFIG]       Only the first 10 config files detected will be shown.");
    }
    info("");
    const std::size_t choices = std::min(names.size(), shownFiles);
    for (std::size_t i = 0; i < choices; ++i)
    {
        // Drops the leading "./" for display only; loading uses the full name.
        info("[CONFIG]  [" + tos(i) + "]  :  " + names[i].substr(2));
    }
    info("");

    std::string word;
    while (input >> word)
    {
        const char first = word[0];
        if (first == 'x')
        {
            processLog(makeErrorMessage("[CONFIG] Aborting at user request."));
            return false;
        }
        // With 3 files listed, "2" loads names[2], while "3" falls through to the message and
        // another try.
        if (isDigitChar(first) && static_cast<std::size_t>(first - '0') < choices)
        {
            return loadConfigFile(names[static_cast<std::size_t>(first - '0')]);
        }
        info("[CONFIG] You have entered an invalid option. Please enter a number matching the config file "
             "required.");
    }
    // Reached when the input ends without a valid choice.
    return false;
}
