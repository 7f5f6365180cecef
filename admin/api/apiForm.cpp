#include "admin/api/apiForm.h"

#include "runtime/text/stringUtil.h"
#include "runtime/text/urlUtil.h"

#include <exception>
#include <vector>

namespace
{

std::string upToNul(const std::string& text)
{
    return text.substr(0, text.find('\0'));
}

} // namespace

bool parseApiForm(const std::string& body, apiParameters& parameters, std::string& badPiece)
{
    for (const std::string& piece : tokenize(body, '&'))
    {
        const std::vector<std::string> parts = tokenize(piece, '=');
        if (parts.empty() || parts.size() > 2)
        {
            badPiece = piece;
            return false;
        }
        try
        {
            const std::string name = upToNul(urlUtil::unescape(parts[0]));
            const std::string value =
                parts.size() == 2 ? upToNul(urlUtil::unescape(parts[1])) : std::string();
            parameters[uniString::utf8(name)] = uniString::utf8(value);
        }
        catch (const std::exception&)
        {
            badPiece = piece;
            return false;
        }
    }
    return true;
}

uniString::utf8 getParam(const apiParameters& parameters, const uniString::utf8& name)
{
    const auto found = parameters.find(name);
    return found == parameters.end() ? uniString::utf8() : found->second;
}
