/*
 * Lets a test drive a real calendarManager with nothing behind it but memory. calendarRig owns the
 * manager and three fakes, and hands it their addresses through a calendarTargets. sliceAt sets
 * the moment and runs one timeSlice; what the events then ask for appears as text in the calls
 * list of the fake concerned, in call order. Each fake keeps its own list, so order between two
 * fakes is not recorded.
 */
#pragma once
// Stand-ins for the parts a calendar event acts on, each recording what it
// was asked, and a clock the test moves by hand.

#include "control/calendar/calendarEntry.h"
#include "control/calendar/calendarManager.h"

#include <ctime>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace calendarTest
{

// Local time of the given day and time of day.
inline std::time_t at(int year, int month, int day, int hour, int minute, int second = 0)
{
    std::tm t{};
    // tm_year counts from 1900 and tm_mon from 0, so at(2027, 1, 4, 8, 0) stores 127 and 0.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // -1 makes mktime work out whether daylight saving applies on that date; 0 would shift summer
    // moments by an hour in zones that have it.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

class fakeRelay : public relayControl
{
public:
    void addRelay(const std::string& url, int priority) override
    {
        // The throw comes before the push, so calls lists accepted adds only.
        if (url == refusedUrl)
        {
            throw std::runtime_error("Url is empty");
        }
        calls.push_back("add " + url + " " + std::to_string(priority));
    }
    void removeRelay(const std::string& url, int priority) override
    {
        calls.push_back("remove " + url + " " + std::to_string(priority));
    }

    std::string refusedUrl = "refused";
    std::vector<std::string> calls;
};

class fakeDj : public djControl
{
public:
    bool exists(const uniString::utf8& name) override { return accounts.count(name.toStdString()) != 0; }
    bool enableDJ(const uniString::utf8& name, bool archive) override
    {
        // Recorded before the lookup, so an unknown name still leaves an entry although false is
        // returned.
        calls.push_back("enable " + name.toStdString() + (archive ? " archive" : " live"));
        return exists(name);
    }
    void disableDJ(const uniString::utf8& name) override { calls.push_back("disable " + name.toStdString()); }
    void banActiveDJ(int seconds) override { calls.push_back("ban active " + std::to_string(seconds)); }
    bool banDJLocked(const uniString::utf8& name, int seconds) override
    {
        calls.push_back("ban " + name.toStdString() + " " + std::to_string(seconds));
        return exists(name);
    }
    void unbanDJ(const uniString::utf8& name) override { calls.push_back("unban " + name.toStdString()); }
    void addDJ(const uniString::utf8&, const uniString::utf8&, int) override {}
    void modifyDJ(const uniString::utf8&, const uniString::utf8&, int) override {}
    void deleteDJ(const uniString::utf8&) override {}
    std::vector<djInfo> getDJListClearExpiredBans() override { return {}; }

    std::set<std::string> accounts{"bob"};
    std::vector<std::string> calls;
};

class fakePlaylists : public calendarPlaylistTarget
{
public:
    bool activatePlaylist(int calendarId, const uniString::utf8& name, bool loop, int priority, bool shuffle,
                          int durationSeconds, std::time_t, bool quiet) override
    {
        calls.push_back("activate " + std::to_string(calendarId) + " " + name.toStdString() +
                        " loop=" + (loop ? "1" : "0") + " priority=" + std::to_string(priority) +
                        " shuffle=" + (shuffle ? "1" : "0") + " duration=" + std::to_string(durationSeconds));
        // The calls text leaves quiet out; this count is its only trace.
        quietCalls += quiet ? 1 : 0;
        // Runs after the call is recorded and before registered is read, so the hook sees its own
        // entry and can still change the answer.
        if (onActivate)
        {
            onActivate(calendarId);
        }
        return registered.count(name.toStdString()) != 0;
    }
    void deactivateByCalendarId(int calendarId) override
    {
        calls.push_back("deactivate " + std::to_string(calendarId));
    }

    std::set<std::string> registered{"evening"};
    std::vector<std::string> calls;
    int quietCalls = 0;
    std::function<void(int)> onActivate;
};

// A calendar on a hand-moved clock with all three parts present.
struct calendarRig
{
    // The clock reads now through this on each call, so the rig must stay at one address.
    calendarRig() : calendar([this] { return now; })
    {
        calendarTargets targets;
        targets.relay = &relay;
        targets.dj = &dj;
        targets.playlists = &playlists;
        calendar.setTargets(targets);
    }

    // Moves the clock and runs one slice.
    void sliceAt(std::time_t moment)
    {
        now = moment;
        calendar.timeSlice();
    }
    bool active(int id) { return calendar.eventStates().at(id); }
    bool present(int id) { return calendar.eventStates().count(id) != 0; }

    std::time_t now = at(2027, 1, 4, 8, 0);
    fakeRelay relay;
    fakeDj dj;
    fakePlaylists playlists;
    // Declared last, so it is built after the clock value and the fakes, and destroyed before
    // them.
    calendarManager calendar;
};

inline calendarSchedule schedule(const std::string& startdate, const std::string& enddate,
                                 const std::string& starttime, const std::string& duration,
                                 const std::string& timeoffset, const std::string& repeat)
{
    // Filled by position: with six strings, two swapped arguments would still compile.
    return calendarSchedule{startdate, enddate, starttime, duration, timeoffset, repeat};
}

} // namespace calendarTest
