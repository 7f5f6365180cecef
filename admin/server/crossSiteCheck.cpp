#include "admin/server/crossSiteCheck.h"

#include "runtime/text/stringUtil.h"

namespace
{

// Drops ":80" after an http host and ":443" after an https one, as the
// "host" header of a browser leaves them out.
std::string withoutDefaultPort(const std::string& scheme, const std::string& authority)
{
    const std::string defaultPort = scheme == "http" ? ":80" : (scheme == "https" ? ":443" : "");
    if (!defaultPort.empty() && authority.size() > defaultPort.size() &&
        authority.compare(authority.size() - defaultPort.size(), defaultPort.size(), defaultPort) == 0)
    {
        return authority.substr(0, authority.size() - defaultPort.size());
    }
    return authority;
}

bool namesThisServer(const std::string& url, const std::string& ownAuthority)
{
    const std::string authority = urlAuthority(url);
    return !authority.empty() && authority == ownAuthority;
}

} // namespace

std::string urlAuthority(const std::string& url)
{
    const std::size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos || schemeEnd == 0)
    {
        return std::string();
    }
    const std::string scheme = toLower(url.substr(0, schemeEnd));
    const std::size_t start = schemeEnd + 3;
    std::string authority = url.substr(start, url.find_first_of("/?#", start) - start);
    const std::size_t userEnd = authority.rfind('@');
    if (userEnd != std::string::npos)
    {
        authority.erase(0, userEnd + 1);
    }
    return withoutDefaultPort(scheme, toLower(authority));
}

bool isCrossSiteRequest(const httpServer_RequestEntry& request, const listenAuthority& ownAddress)
{
    const bool hasOrigin = request.hasHeader("origin");
    const bool hasReferer = request.hasHeader("referer");
    if (!hasOrigin && !hasReferer)
    {
        return false;
    }
    std::string own = toLower(stripWhitespace(request.getHeader("host")));
    if (own.empty())
    {
        own = ownAddress();
    }
    own = withoutDefaultPort("http", own);
    // An origin of "null" (a sandboxed or local page) names no host at all,
    // so it is refused like a foreign one.
    return (hasOrigin && !namesThisServer(request.getHeader("origin"), own)) ||
           (hasReferer && !namesThisServer(request.getHeader("referer"), own));
}

void sendCrossSiteRefusal(httpServer_RequestEntry& request)
{
    static const std::string body = "<html><head><title>Forbidden</title></head><body>Cross-site request "
                                    "refused</body></html>";
    request.responseText() =
        "HTTP/1.1 403 Forbidden\r\nContent-Type: text/html\r\nContent-Length: " + tos(body.size()) +
        "\r\n\r\n" + body;
    request.responseReady();
}
