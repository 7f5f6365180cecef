#include "control/calendar/calendarText.h"

#include "runtime/text/stringUtil.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace
{

// The piece read as atoi reads it (blanks, a sign, digits up to the first
// other byte) plus the shift, refused when either does not fit an int: a
// wrapped value would be another date or time, or undefined arithmetic.
int fieldValue(const std::string& piece, long long shift, const char* what, const std::string& text)
{
    errno = 0;
    const long long value = std::strtoll(piece.c_str(), nullptr, 10);
    const bool fits = errno != ERANGE && value >= INT_MIN && value <= INT_MAX && value + shift >= INT_MIN &&
                      value + shift <= INT_MAX;
    if (!fits)
    {
        throw std::runtime_error(std::string("The ") + what + " " + text + " is out of range");
    }
    return static_cast<int>(value + shift);
}

bool allDigits(const std::string& text, std::size_t longest)
{
    if (text.empty() || text.size() > longest)
    {
        return false;
    }
    for (const char c : text)
    {
        if (c < '0' || c > '9')
        {
            return false;
        }
    }
    return true;
}

// The three pieces of hours:minutes:seconds as numbers; false unless the
// text is exactly that, each piece digits only.
bool strictPieces(const std::string& text, long long& hours, long long& minutes, long long& seconds)
{
    const std::size_t first = text.find(':');
    const std::size_t second = first == std::string::npos ? first : text.find(':', first + 1);
    if (second == std::string::npos || text.find(':', second + 1) != std::string::npos)
    {
        return false;
    }
    const std::string h = text.substr(0, first);
    const std::string m = text.substr(first + 1, second - first - 1);
    const std::string s = text.substr(second + 1);
    // Ten digits of hours already pass any int count of seconds.
    if (!allDigits(h, 10) || !allDigits(m, 2) || !allDigits(s, 2))
    {
        return false;
    }
    hours = std::stoll(h);
    minutes = std::stoll(m);
    seconds = std::stoll(s);
    return true;
}

} // namespace

bool isTimeOfDayText(const std::string& text)
{
    long long hours = 0;
    long long minutes = 0;
    long long seconds = 0;
    return strictPieces(text, hours, minutes, seconds) && hours < 24 && minutes < 60 && seconds < 60;
}

bool isDurationText(const std::string& text)
{
    long long hours = 0;
    long long minutes = 0;
    long long seconds = 0;
    return strictPieces(text, hours, minutes, seconds) && hours * 3600 + minutes * 60 + seconds <= INT_MAX;
}

bool isRepeatText(const std::string& text)
{
    return allDigits(text, 3) && std::stoi(text) <= 255;
}

bool isDateText(const std::string& text)
{
    const std::size_t first = text.find('/');
    const std::size_t second = first == std::string::npos ? first : text.find('/', first + 1);
    if (second == std::string::npos || text.find('/', second + 1) != std::string::npos)
    {
        return false;
    }
    const std::string y = text.substr(0, first);
    const std::string m = text.substr(first + 1, second - first - 1);
    const std::string d = text.substr(second + 1);
    if (y.size() != 4 || !allDigits(y, 4) || !allDigits(m, 2) || !allDigits(d, 2))
    {
        return false;
    }
    const int year = std::stoi(y);
    const int month = std::stoi(m);
    const int day = std::stoi(d);
    if (year < 1900 || month < 1 || month > 12 || day < 1)
    {
        return false;
    }
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return day <= days[month - 1] + (month == 2 && leap ? 1 : 0);
}

bool isPriorityText(const std::string& text)
{
    return allDigits(text, 10) && std::stoll(text) <= INT_MAX;
}

bool parseYYYYMMDD(std::tm& date, const std::string& text)
{
    date = std::tm{};
    const std::vector<std::string> pieces = tokenize(text, '/');
    if (pieces.size() != 3)
    {
        return false;
    }
    date.tm_year = fieldValue(pieces[0], -1900, "date", text);
    date.tm_mon = fieldValue(pieces[1], -1, "date", text);
    date.tm_mday = fieldValue(pieces[2], 0, "date", text);
    date.tm_isdst = -1;
    return true;
}

bool parseHHMMSS(std::tm& time, const std::string& text)
{
    const std::vector<std::string> pieces = tokenize(text, ':');
    if (pieces.size() != 3)
    {
        return false;
    }
    const int hour = fieldValue(pieces[0], 0, "time", text);
    const int minute = fieldValue(pieces[1], 0, "time", text);
    time.tm_sec = fieldValue(pieces[2], 0, "time", text);
    time.tm_hour = hour;
    time.tm_min = minute;
    return true;
}

std::string tmToYYYYMMDD(const std::tm& date)
{
    char text[64];
    std::snprintf(text, sizeof text, "%04d/%02d/%02d", date.tm_year + 1900, date.tm_mon + 1, date.tm_mday);
    return text;
}

std::string tmToHHMMSS(const std::tm& time)
{
    char text[64];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", time.tm_hour, time.tm_min, time.tm_sec);
    return text;
}

std::string secondsToHHMMSS(int seconds)
{
    char text[64];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", seconds / 3600, (seconds % 3600) / 60, seconds % 60);
    return text;
}

std::string dumpTm(const std::tm& t)
{
    return "year:" + tos(t.tm_year) + ",mon:" + tos(t.tm_mon) + ",mday:" + tos(t.tm_mday) +
           ",hour:" + tos(t.tm_hour) + ",min:" + tos(t.tm_min) + ",sec:" + tos(t.tm_sec) +
           ",isdst:" + tos(t.tm_isdst) + ",wday:" + tos(t.tm_wday) + ",yday:" + tos(t.tm_yday);
}

int parseFlag(const std::string& text)
{
    if (text == "1")
    {
        return 1;
    }
    if (text == "0")
    {
        return 0;
    }
    return 2;
}

std::string flagText(int flag)
{
    return flag == 1 ? "1" : flag == 0 ? "0" : "inherit";
}

int compareDates(const std::tm& a, const std::tm& b)
{
    if (a.tm_year != b.tm_year)
    {
        return a.tm_year < b.tm_year ? -1 : 1;
    }
    if (a.tm_mon != b.tm_mon)
    {
        return a.tm_mon < b.tm_mon ? -1 : 1;
    }
    if (a.tm_mday != b.tm_mday)
    {
        return a.tm_mday < b.tm_mday ? -1 : 1;
    }
    return 0;
}
