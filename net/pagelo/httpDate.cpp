/*
 * Converts between HTTP date text and time_t. Parsing skips to the first digit, then walks
 * blank-separated tokens by position (day, month, year, time, zone), with the month and zone
 * lookups turning names into numbers. Fields start out at values the final range check refuses, so
 * a missing part fails there instead of passing as zero. Formatting goes the other way, in UTC or
 * in local time.
 */
#include "net/pagelo/httpDate.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
const char* const weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct zone
{
    const char* name;
    int offset;
};
// Offsets are seconds east of UTC, hence negative for the American zones.
const zone zones[] = {{"UT", 0},          {"GMT", 0},       {"EDT", -14400}, {"PST", -28800},
                      {"EST", -18000},    {"CDT", -18000},  {"MST", -25200}, {"PDT", -25200},
                      {"CST", -21600},    {"MDT", -21600}};

// The start of the next token after the run of blanks that follows the
// current one; null when none is left.
const char* nextToken(const char* p)
{
    while (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p)))
    {
        ++p;
    }
    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p)))
    {
        ++p;
    }
    return *p == '\0' ? nullptr : p;
}
} // namespace

// Compares three characters, case included, so "November" gives 10 just as "Nov" does. Months
// count from 0, as std::tm wants them; -1 means no match.
int httpDateMonth(const char* token)
{
    for (int m = 0; m < 12; ++m)
    {
        if (std::strncmp(token, months[m], 3) == 0)
        {
            return m;
        }
    }
    return -1;
}

int httpDateZoneOffset(const char* token)
{
    for (const zone& z : zones)
    {
        // Only the table name's length is compared, so "UTC" matches "UT".
        if (std::strncmp(token, z.name, std::strlen(z.name)) == 0)
        {
            return z.offset;
        }
    }
    // The tests run left to right and stop at the first non-digit, so a short token is not read
    // past its end.
    if ((token[0] == '+' || token[0] == '-') && std::isdigit(static_cast<unsigned char>(token[1])) &&
        std::isdigit(static_cast<unsigned char>(token[2])) && std::isdigit(static_cast<unsigned char>(token[3])) &&
        std::isdigit(static_cast<unsigned char>(token[4])))
    {
        const int hours = (token[1] - '0') * 10 + (token[2] - '0');
        const int minutes = (token[3] - '0') * 10 + (token[4] - '0');
        // For example, "+0530" gives 5 * 3600 + 30 * 60 = 19800, and "-0500" gives -18000.
        const int offset = hours * 3600 + minutes * 60;
        return token[0] == '-' ? -offset : offset;
    }
    return unknownHttpZone;
}

// Answers 0 for text it cannot read. "Sun, 06 Nov 1994 08:49:37 GMT" starts at "06", which passes
// over the weekday whether or not it is there.
std::time_t parseHttpDate(const char* text)
{
    const char* p = text;
    while (*p != '\0' && !std::isdigit(static_cast<unsigned char>(*p)))
    {
        ++p;
    }
    std::tm fields{};
    fields.tm_mday = std::atoi(p);
    fields.tm_mon = -1;
    fields.tm_year = -1;
    fields.tm_hour = -1;
    int offset = unknownHttpZone;
    int index = 0;
    // Text without a digit leaves no token; the day is then 0 and the check below refuses it.
    const char* token = *p == '\0' ? nullptr : p;
    while (token != nullptr && (token = nextToken(token)) != nullptr)
    {
        ++index;
        if (index == 1)
        {
            fields.tm_mon = httpDateMonth(token);
        }
        else if (index == 2)
        {
            // std::tm counts years from 1900, so 1994 is stored as 94; a two-digit year turns
            // negative and is refused.
            fields.tm_year = std::atoi(token) - 1900;
        }
        else if (index == 3)
        {
            fields.tm_hour = std::atoi(token);
            const char* colon = std::strchr(token, ':');
            // Minutes and seconds may be left out and then count as 0: "08:49" is read as
            // 08:49:00.
            fields.tm_min = colon ? std::atoi(colon + 1) : 0;
            const char* second = colon ? std::strchr(colon + 1, ':') : nullptr;
            fields.tm_sec = second ? std::atoi(second + 1) : 0;
        }
        else if (index == 4)
        {
            offset = httpDateZoneOffset(token);
        }
        else
        {
            // Text after the zone is reported but does not spoil the date; the fields read so far
            // are still checked and used.
            std::printf("Parsing error converting Date !\n");
            break;
        }
    }
    if (fields.tm_mday < 1 || fields.tm_mday > 31 || fields.tm_mon < 0 || fields.tm_mon > 11 ||
        fields.tm_year < 0 || fields.tm_year > 2000 || fields.tm_hour < 0 || fields.tm_hour > 23 ||
        fields.tm_min < 0 || fields.tm_min > 59 || fields.tm_sec < 0 || fields.tm_sec > 59 ||
        offset == unknownHttpZone)
    {
        std::printf("Invalid Date format!\n");
        return 0;
    }
    // The fields name a UTC moment once the zone is taken off; timegm reads
    // them without the local zone's rules getting in the way.
    return timegm(&fields) - offset;
}

// A nonzero gmt writes UTC, zero writes local time with its zone's abbreviation. The caller
// provides room for the whole text: the GMT form with a four-digit year takes 29 characters and
// the terminator.
char* formatHttpDate(std::time_t when, char* out, int gmt)
{
    std::tm parts{};
    const char* zoneName = "GMT";
    if (gmt != 0)
    {
        gmtime_r(&when, &parts);
    }
    else
    {
        localtime_r(&when, &parts);
        zoneName = parts.tm_zone != nullptr ? parts.tm_zone : "";
    }
    std::sprintf(out, "%s, %02d %s %d %02d:%02d:%02d %s", weekdays[parts.tm_wday], parts.tm_mday,
                 months[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec, zoneName);
    return out;
}
