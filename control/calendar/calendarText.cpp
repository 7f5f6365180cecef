#include "control/calendar/calendarText.h"

#include "runtime/text/stringUtil.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

bool parseYYYYMMDD(std::tm& date, const std::string& text)
{
    date = std::tm{};
    const std::vector<std::string> pieces = tokenize(text, '/');
    if (pieces.size() != 3)
    {
        return false;
    }
    date.tm_year = std::atoi(pieces[0].c_str()) - 1900;
    date.tm_mon = std::atoi(pieces[1].c_str()) - 1;
    date.tm_mday = std::atoi(pieces[2].c_str());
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
    time.tm_hour = std::atoi(pieces[0].c_str());
    time.tm_min = std::atoi(pieces[1].c_str());
    time.tm_sec = std::atoi(pieces[2].c_str());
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
