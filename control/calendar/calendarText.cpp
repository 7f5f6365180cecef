#include "control/calendar/calendarText.h"

#include "runtime/text/stringUtil.h"

#include <cctype>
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

// The whole text as atoi reads a number (leading blanks, a sign, then digits
// to the end); false when atoi would stop early or find no digit, so that
// the value read is the value written. A number too long for 64 bits reads
// as one beyond every range checked here.
bool wholeNumber(const std::string& text, long long& value)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0)
    {
        ++i;
    }
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
    {
        ++i;
    }
    if (i == text.size())
    {
        return false;
    }
    constexpr long long beyond = 1000000000000000000LL;
    long long magnitude = 0;
    for (; i < text.size(); ++i)
    {
        if (text[i] < '0' || text[i] > '9')
        {
            return false;
        }
        magnitude = magnitude >= beyond / 10 ? beyond : magnitude * 10 + (text[i] - '0');
    }
    value = negative ? -magnitude : magnitude;
    return true;
}

// The pieces of the text between separators, as the calendar reads them
// (empty pieces dropped), when there are exactly three and each is a whole
// number.
bool threeNumbers(const std::string& text, char separator, long long (&numbers)[3])
{
    const std::vector<std::string> pieces = tokenize(text, separator);
    if (pieces.size() != 3)
    {
        return false;
    }
    for (std::size_t i = 0; i < 3; ++i)
    {
        if (!wholeNumber(pieces[i], numbers[i]))
        {
            return false;
        }
    }
    return true;
}

} // namespace

bool isTimeOfDayText(const std::string& text)
{
    long long t[3] = {};
    return threeNumbers(text, ':', t) && t[0] >= 0 && t[0] < 24 && t[1] >= 0 && t[1] < 60 && t[2] >= 0 &&
           t[2] < 60;
}

bool isDurationText(const std::string& text)
{
    long long t[3] = {};
    return threeNumbers(text, ':', t) && t[0] >= 0 && t[1] >= 0 && t[2] >= 0 && t[0] <= INT_MAX &&
           t[1] <= INT_MAX && t[2] <= INT_MAX && t[0] * 3600 + t[1] * 60 + t[2] <= INT_MAX;
}

bool isRepeatText(const std::string& text)
{
    long long mask = 0;
    return wholeNumber(text, mask) && mask >= 0 && mask <= 255;
}

bool isDateText(const std::string& text)
{
    long long d[3] = {};
    if (!threeNumbers(text, '/', d))
    {
        return false;
    }
    const long long year = d[0];
    const long long month = d[1];
    const long long day = d[2];
    if (year < 1900 || year > 9999 || month < 1 || month > 12 || day < 1)
    {
        return false;
    }
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return day <= days[month - 1] + (month == 2 && leap ? 1 : 0);
}

bool isPriorityText(const std::string& text)
{
    long long priority = 0;
    return wholeNumber(text, priority) && priority >= INT_MIN && priority <= INT_MAX;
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
