/*
 * Turns the text of a server's reply header into decisions: go on, follow a redirect or fail, and
 * then which reader and decoder fit the stream. readRelayReplyStatus judges the first line,
 * relayRedirectLocation serves the redirect case, and readRelayReplyHeaders builds the map that
 * chooseRelayStream picks from. The functions keep no state between calls, and server text quoted
 * in an exception passes through printableServerText first.
 */
#include "sources/relay/relayReplyHeader.h"

#include "runtime/text/stringUtil.h"
#include "sources/relay/serverText.h"

#include <cstdlib>
#include <stdexcept>

namespace
{
constexpr long largestMetaInterval = 65536;
constexpr long largestKessabarMessage = 16377;

[[noreturn]] void refuse(const std::string& header)
{
    throw std::runtime_error(printableServerText(header));
}

std::string valueOf(const std::map<std::string, std::string>& headers, const std::string& name)
{
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

// Leading decimal digits as atoi reads them, without its overflow.
long leadingNumber(const std::string& text)
{
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
    {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+'))
    {
        negative = text[at] == '-';
        ++at;
    }
    long value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
    {
        // Once the value has nine digits further ones are skipped, so the result stays within
        // 999999999 and fits an int: 12345678901 gives 123456789.
        if (value < 100000000L)
        {
            value = value * 10 + (text[at] - '0');
        }
    }
    return negative ? -value : value;
}

// A number a server must give within [low, high]; empty means `absent`.
long boundedNumber(const std::string& name, const std::string& text, long absent, long low, long high)
{
    if (text.empty())
    {
        return absent;
    }
    bool digitsOnly = true;
    for (const char c : text)
    {
        digitsOnly = digitsOnly && c >= '0' && c <= '9';
    }
    // A sign, any other character or more than nine digits becomes -1, which is below the low
    // bound of 1 that both callers pass and so is refused. With the bounds 1 to 65536, 8192 is
    // returned while 70000 throws.
    const long value = digitsOnly && text.size() <= 9 ? std::strtol(text.c_str(), nullptr, 10) : -1;
    // Zero, also when written 00, counts as a missing header. This must come before the range
    // test, which would refuse it.
    if (value == 0)
    {
        return absent;
    }
    if (value < low || value > high)
    {
        throw std::runtime_error("Bad " + name + " " + printableServerText(text));
    }
    return value;
}

std::string withoutParameters(const std::string& type)
{
    return stripWhitespace(type.substr(0, type.find(';')));
}
} // namespace

// Skips the first word, which must begin with H or I, and judges only the first character of the
// second: both "HTTP/1.0 200 OK" and "ICY 200 OK" are accepted on their 2.
relayReplyStatus readRelayReplyStatus(const std::string& header)
{
    const std::size_t i = header.find_first_not_of(' ');
    if (i == std::string::npos || (header[i] != 'H' && header[i] != 'I'))
    {
        refuse(header);
    }
    const std::size_t j = header.find(' ', i);
    if (j == std::string::npos)
    {
        refuse(header);
    }
    const std::size_t k = header.find_first_not_of(' ', j);
    if (k == std::string::npos)
    {
        refuse(header);
    }
    if (header[k] == '2')
    {
        return relayReplyStatus::accepted;
    }
    if (header[k] == '3')
    {
        return relayReplyStatus::redirect;
    }
    refuse(header);
}

std::string relayRedirectLocation(const std::string& header)
{
    const std::size_t at = header.find("Location:");
    if (at == std::string::npos)
    {
        throw std::runtime_error("Redirect without a Location: " + printableServerText(header));
    }
    const std::size_t colon = header.find(':', at);
    const std::size_t end = header.find("\r\n", colon);
    return stripWhitespace(header.substr(colon + 1, end == std::string::npos ? std::string::npos : end - colon - 1));
}

std::map<std::string, std::string> readRelayReplyHeaders(const std::string& header)
{
    std::map<std::string, std::string> headers;
    const std::size_t statusEnd = header.find("\r\n");
    if (statusEnd == std::string::npos)
    {
        return headers;
    }
    const std::string text = toLower(header.substr(statusEnd + 2));
    std::size_t from = 0;
    while (from < text.size())
    {
        const std::size_t colon = text.find(':', from);
        // The blank line that ends a header has no colon after it, which ends the loop.
        if (colon == std::string::npos)
        {
            break;
        }
        const std::size_t end = text.find("\r\n", colon);
        if (end == std::string::npos)
        {
            break;
        }
        headers[stripWhitespace(text.substr(from, colon - from))] =
            stripWhitespace(text.substr(colon + 1, end - colon - 1));
        from = end + 2;
    }
    return headers;
}

// The comparison is exact, so the name must come lower-cased and without parameters, as
// readRelayReplyHeaders and withoutParameters leave it.
bool hasLiveRelayDecoder(const std::string& type)
{
    return type == "mpeg" || type == "mp3" || type == "aac" || type == "aacp";
}

relayStreamChoice chooseRelayStream(const std::map<std::string, std::string>& headers)
{
    const std::string contentType = valueOf(headers, "content-type");
    relayStreamChoice choice;
    // This test comes first because such a type also contains a slash and would otherwise be taken
    // for icy.
    if (contentType.find("misc/kessabar(") != std::string::npos)
    {
        choice.kind = relayStreamChoice::kessabar;
        const std::string average = valueOf(headers, "kessabar-avg-bitrate");
        // The average wins whenever its header is present, even with an empty value, which reads
        // as 0.
        choice.bitrate = static_cast<int>(
            leadingNumber(headers.count("kessabar-avg-bitrate") != 0 ? average : valueOf(headers, "kessabar-bitrate")));
        choice.largestMessage = static_cast<int>(
            boundedNumber("kessabar-max-msg", valueOf(headers, "kessabar-max-msg"), 0, 1, largestKessabarMessage));
        const std::size_t open = contentType.find('(');
        const std::size_t close = contentType.find(')', open);
        // "misc/kessabar(audio/aacp)" gives "audio/aacp" here and "aacp" after the slash. Without
        // a closing parenthesis the rest of the text is taken.
        std::string inner = contentType.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
        const std::size_t slash = inner.find('/');
        choice.type = withoutParameters(slash == std::string::npos ? inner : inner.substr(slash + 1));
    }
    else if (const std::size_t slash = contentType.find('/'); slash != std::string::npos)
    {
        choice.kind = relayStreamChoice::icy;
        choice.bitrate = static_cast<int>(leadingNumber(valueOf(headers, "icy-br")));
        choice.type = withoutParameters(contentType.substr(slash + 1));
        choice.metaInterval = static_cast<int>(
            boundedNumber("icy-metaint", valueOf(headers, "icy-metaint"), -1, 1, largestMetaInterval));
    }
    else
    {
        throw std::runtime_error("Unknown protocol " + printableServerText(contentType));
    }
    if (!hasLiveRelayDecoder(choice.type))
    {
        throw std::runtime_error("No relay decoder for type " + printableServerText(choice.type));
    }
    return choice;
}
