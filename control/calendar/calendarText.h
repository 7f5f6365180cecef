#pragma once
// The text forms of the calendar's dates, times and flags, shared by the
// calendar file, the admin API and the events. Nothing here checks ranges:
// 25:61:00 is a time and 2011/7/9 a date; a text with the wrong number of
// pieces is no date or time at all. Only numbers that do not fit are refused.
// Threading: reentrant.

#include <ctime>
#include <string>

// YYYY/MM/DD. Clears the whole struct first; false (leaving it cleared)
// unless the text has exactly three '/'-separated pieces. Throws
// std::runtime_error for a piece that does not fit the struct's int field.
bool parseYYYYMMDD(std::tm& date, const std::string& text);
// HH:MM:SS into the hour, minute and second fields only; false (changing
// nothing) unless the text has exactly three ':'-separated pieces. Throws
// std::runtime_error (changing nothing) for a piece that does not fit an int.
bool parseHHMMSS(std::tm& time, const std::string& text);

// The forms new events are given in by the admin API: what the reading
// above takes, as long as it keeps what was written. The pieces are split as
// the reading splits them (empty pieces dropped, so /2011//07/09/ is a
// date), and each must be a whole number as atoi reads it (blanks and a sign
// before the digits, nothing after), so that no text is read as something
// else (2011-07-09 as no date, abc as 0, 62abc as 62).
// A time of day: 00:00:00 to 23:59:59.
bool isTimeOfDayText(const std::string& text);
// A length of time whose seconds fit an int; minutes and seconds may pass
// 59 (00:90:00 is an hour and a half).
bool isDurationText(const std::string& text);
// A repeat mask: 0 to 255, the weekday bits and the time-periodic bit.
bool isRepeatText(const std::string& text);
// A day of the calendar: a year from 1900 to 9999, a month from 1 to 12
// and a day that month has (29 February in leap years only).
bool isDateText(const std::string& text);
// An event priority: any number an int holds.
bool isPriorityText(const std::string& text);

std::string tmToYYYYMMDD(const std::tm& date);
std::string tmToHHMMSS(const std::tm& time);
// Hours grow past two digits for 100 hours or more.
std::string secondsToHHMMSS(int seconds);
// The raw fields for debug lines: "year:111,mon:6,...".
std::string dumpTm(const std::tm& t);

// "1" is 1, "0" is 0, anything else 2 (inherit); and back.
int parseFlag(const std::string& text);
std::string flagText(int flag);

// Dates compared by year, month and day as stored.
int compareDates(const std::tm& a, const std::tm& b);
