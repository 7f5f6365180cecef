/*
 * Reduces a server's error reply to the part that stays the same between tries. The text is first
 * put into printable form, then cut at the printed line breaks, and the lines whose header name is
 * in a fixed list are left out.
 */
#include "sources/relay/serverText.h"

#include "runtime/text/logSafeText.h"
#include "runtime/text/stringUtil.h"

#include <array>
#include <string_view>

namespace
{
// The printable form of CR LF.
constexpr std::string_view lineBreak = "\\r\\n";

// Kept in lower case, because the name taken from a line is lowered before the comparison.
constexpr std::array<std::string_view, 6> volatileHeaders = {"date",          "expires", "last-modified",
                                                             "age",           "set-cookie",
                                                             "x-request-id"};

bool isVolatileHeaderLine(const std::string& line)
{
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos)
    {
        return false;
    }
    const std::string name = toLower(stripWhitespace(line.substr(0, colon)));
    for (const std::string_view header : volatileHeaders)
    {
        if (name == header)
        {
            return true;
        }
    }
    return false;
}
} // namespace

std::string printableServerText(const std::string& text)
{
    return logSafeText(text);
}

std::string lastingErrorText(const std::string& printableError)
{
    std::string kept;
    std::size_t start = 0;
    bool first = true;
    for (;;)
    {
        // For example "HTTP/1.0 404\r\nDate: x\r\nServer: y" becomes "HTTP/1.0 404\r\nServer: y".
        // The search is for four printed characters, so a text with real CR LF bytes counts as one
        // line.
        const std::size_t end = printableError.find(lineBreak, start);
        const std::string line =
            printableError.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // The status line is never dropped, whatever it looks like.
        if (first || !isVolatileHeaderLine(line))
        {
            kept += line;
            // A last line without a break gets none added.
            if (end != std::string::npos)
            {
                kept += lineBreak;
            }
        }
        first = false;
        if (end == std::string::npos)
        {
            return kept;
        }
        start = end + lineBreak.size();
    }
}
