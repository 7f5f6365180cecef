#include "admin/api/apiForm.h"

#include "runtime/text/stringUtil.h"
#include "runtime/text/urlUtil.h"

#include <exception>
#include <stdexcept>
#include <vector>

namespace
{

// A NUL byte would cut the text wherever it reaches a C string (a file
// name, a config line): what was checked would not be what is used, so a
// piece that holds one is refused whole instead of cut.
std::string withoutNul(const std::string& text)
{
    if (text.find('\0') != std::string::npos)
    {
        throw std::invalid_argument("NUL byte");
    }
    return text;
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
            const std::string name = withoutNul(urlUtil::unescape(parts[0]));
            const std::string value =
                parts.size() == 2 ? withoutNul(urlUtil::unescape(parts[1])) : std::string();
            // A second "op" or "seq" (or any name) would leave it to the
            // order of the pieces which one counts, and what one reader of
            // the body checked would not be what another one acts on.
            if (!parameters.emplace(uniString::utf8(name), uniString::utf8(value)).second)
            {
                badPiece = "repeated parameter " + name;
                return false;
            }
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
