/*
 * Takes a relay URL apart into host, port and path, and refuses those that cannot be fetched. The
 * constructor does the splitting and throws on blanks, control bytes and ports out of range.
 * checkedRelayEntry adds the stricter tests on scheme, host and port text, and relies on the
 * constructor's host to find where the port should begin.
 */
#include "sources/relay/relayEntry.h"

#include "runtime/text/stringUtil.h"

#include <cctype>
#include <stdexcept>

namespace
{
constexpr int defaultPort = 8000;
constexpr long largestPort = 65535;

// Letters, digits, "+", "-" and "." after a letter: what may stand before "://".
bool looksLikeScheme(const std::string& text)
{
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0])))
    {
        return false;
    }
    for (const char c : text)
    {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
        {
            return false;
        }
    }
    return true;
}

bool blankOrControl(char c)
{
    // Without the cast, bytes from 0x80 up could be negative where char is signed, and would pass
    // for control bytes.
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F;
}
} // namespace

relayEntry::relayEntry(const std::string& text, int priority) : url(text), port(defaultPort), priority(priority)
{
    std::string rest = stripWhitespace(text);
    if (rest.empty())
    {
        throw std::runtime_error("Url is empty");
    }
    for (const char c : rest)
    {
        // Such a URL would change the request line the relay sends.
        if (blankOrControl(c))
        {
            throw std::runtime_error("Url holds blanks or control bytes");
        }
    }
    const std::string scheme = "http://";
    if (rest.compare(0, scheme.size(), scheme) == 0)
    {
        rest.erase(0, scheme.size());
    }
    // The host ends at the first of these, so "radio:8001/live" gives "radio" and leaves the scan
    // below at the colon.
    std::size_t at = rest.find_first_of(":/?");
    host = rest.substr(0, at == std::string::npos ? rest.size() : at);
    at = at == std::string::npos ? rest.size() : at;

    long number = 0;
    bool digits = false;
    for (; at < rest.size(); ++at)
    {
        const char c = rest[at];
        if (c >= '0' && c <= '9')
        {
            digits = true;
            // Past the largest port the value is refused anyway: stop growing.
            if (number <= largestPort)
            {
                // The check comes before the step, so the value never exceeds 655359 however many
                // digits follow, and is still seen to be too large.
                number = number * 10 + (c - '0');
            }
        }
        else if (c == ':' && !digits)
        {
            continue;
        }
        else
        {
            break;
        }
    }
    if (digits)
    {
        if (number < 1 || number > largestPort)
        {
            throw std::runtime_error("Url port out of range (1-65535): " + text);
        }
        port = static_cast<int>(number);
    }
    // Whatever stopped the port scan begins the path, so "radio/8001" keeps the default port and
    // gets the path "/8001".
    path = rest.substr(at);
    if (path.empty())
    {
        path = "/";
    }
}

relayEntry checkedRelayEntry(const std::string& text, int priority)
{
    const std::string trimmed = stripWhitespace(text);
    const std::size_t schemeEnd = trimmed.find("://");
    const bool hasScheme = schemeEnd != std::string::npos && looksLikeScheme(trimmed.substr(0, schemeEnd));
    if (hasScheme && trimmed.compare(0, schemeEnd, "http") != 0)
    {
        throw std::runtime_error("Url scheme " + trimmed.substr(0, schemeEnd) +
                                 ":// cannot be relayed (only http://): " + text);
    }
    relayEntry entry(text, priority);
    if (entry.host.empty())
    {
        throw std::runtime_error("Url names no host: " + text);
    }
    const std::string rest = hasScheme ? trimmed.substr(schemeEnd + 3) : trimmed;
    const std::size_t colon = entry.host.size();
    // The constructor alone would read "radio:/live" as the default port and "/live"; here the
    // missing number is an error.
    if (colon + 1 < rest.size() && rest[colon] == ':' && (rest[colon + 1] < '0' || rest[colon + 1] > '9'))
    {
        throw std::runtime_error("Url port is not a number: " + text);
    }
    return entry;
}

std::string relayEntry::displayText() const
{
    return "http://" + host + ":" + tos(port) + path + " (" + tos(priority) + ")";
}
