/*
 * Supplies the logging options and takes the config file name off the arguments, through one
 * shared instance built on first use.
 */
#include "control/configStandIn.h"

std::vector<uniString::utf8> configStandIn::loadFromArgs(const std::vector<uniString::utf8>& args)
{
    // With no arguments, begin() + 1 would pass the end.
    if (args.empty())
    {
        return {};
    }
    return std::vector<uniString::utf8>(args.begin() + 1, args.end());
}

uniString::utf8 configStandIn::effectiveLogFile() const
{
    return log ? logfile : uniString::utf8();
}

bool configStandIn::screenAndFileLog() const
{
    return screenlog && log;
}

configStandIn& processConfig()
{
    static configStandIn instance;
    return instance;
}
