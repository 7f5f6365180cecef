#include "admin/server/crossSiteCheck.h"

#include "runtime/text/stringUtil.h"

#include <climits>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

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

namespace
{

void sendForbidden(httpServer_RequestEntry& request, const std::string& body)
{
    request.responseText() =
        "HTTP/1.1 403 Forbidden\r\nContent-Type: text/html\r\nContent-Length: " + tos(body.size()) +
        "\r\n\r\n" + body;
    request.responseReady();
}

// The host part of a "host" header: without a port, a bracketed IPv6
// literal keeps its brackets.
std::string hostPart(const std::string& header)
{
    if (!header.empty() && header[0] == '[')
    {
        const std::size_t close = header.find(']');
        return close == std::string::npos ? std::string() : header.substr(0, close + 1);
    }
    const std::size_t colon = header.rfind(':');
    return colon == std::string::npos ? header : header.substr(0, colon);
}

bool isAddressLiteral(const std::string& host)
{
    in_addr v4{};
    in6_addr v6{};
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    {
        return ::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6) == 1;
    }
    return ::inet_pton(AF_INET, host.c_str(), &v4) == 1;
}

} // namespace

void sendCrossSiteRefusal(httpServer_RequestEntry& request)
{
    sendForbidden(request, "<html><head><title>Forbidden</title></head><body>Cross-site request "
                           "refused</body></html>");
}

void sendForeignHostRefusal(httpServer_RequestEntry& request)
{
    sendForbidden(request, "<html><head><title>Forbidden</title></head><body>This server does not serve "
                           "that host name</body></html>");
}

bool namesThisMachine(const std::string& hostHeader, const std::string& machineName)
{
    std::string host = toLower(hostPart(stripWhitespace(hostHeader)));
    if (!host.empty() && host.back() == '.')
    {
        host.pop_back();
    }
    if (host.empty())
    {
        return false;
    }
    if (isAddressLiteral(host) || host == "localhost")
    {
        return true;
    }
    std::string machine = toLower(machineName);
    if (!machine.empty() && machine.back() == '.')
    {
        machine.pop_back();
    }
    return !machine.empty() && (host == machine || host == machine.substr(0, machine.find('.')));
}

std::string machineHostName()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
    {
        return std::string();
    }
    return name;
}
