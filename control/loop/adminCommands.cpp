/*
 * Turns the text arguments of admin commands into bounded numbers and builds the fixed and error
 * replies. Both number readers go through readInteger, which moves a position forward, and end in
 * clampToInt, so unreadable or huge input yields a usable value instead of an error.
 */
#include "control/loop/adminCommands.h"

#include "runtime/text/stringUtil.h"

#include <climits>
#include <cstdlib>

namespace
{

// Reads one integer the way "%d" does (leading blanks, an optional sign,
// digits) from text at pos; false when there is none. Out-of-range values
// are clamped instead of overflowing.
bool readInteger(const std::string& text, std::size_t& pos, long long& value)
{
    const char* begin = text.c_str() + pos;
    char* end = nullptr;
    const long long read = std::strtoll(begin, &end, 10);
    // No digits were found; value and pos stay untouched, so the caller's defaults hold.
    if (end == begin)
    {
        return false;
    }
    value = read;
    pos += static_cast<std::size_t>(end - begin);
    return true;
}

long long clampToInt(long long value)
{
    return value > INT_MAX ? INT_MAX : (value < INT_MIN ? INT_MIN : value);
}

} // namespace

const std::string& okPage()
{
    static const std::string page = "<html><body>OK</body></html>";
    return page;
}

int kickDurationSeconds(const std::string& text)
{
    constexpr long long weights[] = {3600, 60, 1};
    // Bounding each field first keeps the sum far inside long long: 1000000000 * 3600 is 3.6e12.
    constexpr long long limit = 1000000000LL;
    long long total = 0;
    std::size_t pos = 0;
    for (std::size_t i = 0; i < 3; ++i)
    {
        // The colon is consumed here. Fields count from the left, so "1:30" gives 3600 + 1800 =
        // 5400 and a bare "90" means 90 hours, 324000 seconds.
        if (i > 0 && (pos >= text.size() || text[pos++] != ':'))
        {
            break;
        }
        long long value = 0;
        if (!readInteger(text, pos, value))
        {
            break;
        }
        value = value > limit ? limit : (value < -limit ? -limit : value);
        total += value * weights[i];
    }
    return static_cast<int>(clampToInt(total));
}

double timeShiftArgument(const std::string& text)
{
    std::size_t pos = 0;
    long long value = 0;
    return readInteger(text, pos, value) ? static_cast<double>(clampToInt(value)) : 0.0;
}

std::string queryParameterOr(const httpServer_RequestEntry& request, const std::string& name,
                             const std::string& fallback)
{
    const auto& parameters = request.queryParameters();
    const auto it = parameters.find(uniString::utf8(name));
    return it == parameters.end() ? fallback : it->second.toStdString();
}

void sendErrorReply(httpServer_RequestEntry& request, int status, const std::string& reason,
                    const std::string& body)
{
    // The text must be complete before responseReady announces it.
    request.responseText() = httpServer_RequestEntry::responseHead("HTTP/1.1 " + tos(status) + " " + reason,
                                                                   "text/plain", body.size()) +
                             body;
    request.responseReady();
}
