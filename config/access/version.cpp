/*
 * Builds the dotted version text from its numeric parts once, on the first call, and hands out
 * copies of it afterwards.
 */
#include "config/access/version.h"

#include "runtime/text/stringUtil.h"

namespace
{

constexpr int versionParts[] = {2, 0, 0, 51};

} // namespace

uniString::utf8 getVersionString()
{
    static const uniString::utf8 text = []
    {
        std::string joined;
        for (int part : versionParts)
        {
            if (!joined.empty())
            {
                joined += ".";
            }
            joined += tos(part);
        }
        return uniString::utf8(joined);
    }();
    return text;
}

const uniString::utf8& getProgramName()
{
    static const uniString::utf8 name = "mirolane";
    return name;
}

uniString::utf8 getBannerExtra()
{
    return {};
}
