/*
 * Looks for a clash between the ports of one option and those of the other listening options.
 * sharedPortProblem has portsOf expand each option into its numbers, compares them pair by pair,
 * and reports the first match in the map's name order. Nothing is stored, so a value can be tested
 * before it is accepted.
 */
#include "config/options/ownPorts.h"

#include "config/options/optionText.h"

#include <vector>

namespace
{

struct listeningPort
{
    std::string label;
    int port;
};

std::vector<listeningPort> portsOf(const uniString::utf8& name, const optionHandler& handler,
                                   const std::map<uniString::utf8, uniString::utf8>& proposed)
{
    const auto given = proposed.find(name);
    // Either source goes through leadingInt, so proposed text such as "8000abc" counts as port
    // 8000 here.
    const int first = leadingInt(given != proposed.end() ? given->second : handler.storage->toString(0));
    std::vector<listeningPort> ports;
    // An empty list means that two options set to 0 never clash, and that no following port is
    // counted either.
    if (first == 0)
    {
        return ports;
    }
    // With portsTaken 2 and a first port of 8000 this yields 8000 under the option's own name and
    // 8001 under the name with " + 1".
    for (int k = 0; k < handler.rules.portsTaken; ++k)
    {
        ports.push_back({name.toStdString() + (k == 0 ? "" : " + " + std::to_string(k)), first + k});
    }
    return ports;
}

} // namespace

std::string sharedPortProblem(const std::map<uniString::utf8, optionHandler>& options,
                              const std::map<uniString::utf8, uniString::utf8>& proposed,
                              const uniString::utf8& name, bool djPortsTogether)
{
    const auto isDjPort = [](const uniString::utf8& option) { return option == "djport" || option == "djport2"; };
    const auto own = options.find(name);
    // An unknown name gets the same empty answer as an option without ports.
    if (own == options.end() || own->second.rules.portsTaken == 0)
    {
        return std::string();
    }
    const std::vector<listeningPort> mine = portsOf(name, own->second, proposed);
    for (const auto& [otherName, handler] : options)
    {
        // The option itself must be skipped, as its ports would always match their own.
        if (otherName == name || handler.rules.portsTaken == 0 ||
            (!djPortsTogether && isDjPort(name) && isDjPort(otherName)))
        {
            continue;
        }
        for (const listeningPort& theirs : portsOf(otherName, handler, proposed))
        {
            for (const listeningPort& port : mine)
            {
                if (port.port == theirs.port)
                {
                    const std::string which = port.label == name.toStdString() ? "" : " (" + port.label + ")";
                    return "port " + std::to_string(port.port) + which + " is taken by " + theirs.label;
                }
            }
        }
    }
    return std::string();
}
