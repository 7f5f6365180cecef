// The calendar's schedule on a hand-moved clock: when each kind of event
// starts and stops, what it asks of the relay, the DJ manager and the
// playlist manager, and what the add, remove and abort operations refuse.
#include "control/calendar/calendarManager.h"
#include "control/playlists/playlistManager.h"
#include "control/service/djManagerControl.h"
#include "sources/dj/djManager.h"

#include "tests/control/calendarTestSupport.h"
#include "tests/control/playlistTestSupport.h"
#include "tests/support/errorText.h"
#include "tests/support/logCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace
{

using calendarTest::at;
using calendarTest::calendarRig;
using calendarTest::schedule;
using testSupport::errorText;
using strings = std::vector<std::string>;

class CalendarSchedule : public ::testing::Test
{
protected:
    playlistTest::optionScope options{"shuffle=1\ndjcapture=0\n"};
    testSupport::logCapture log;
    calendarRig rig;
};

// 2027/01/04 is a Monday, 2027/01/09 a Saturday.
TEST_F(CalendarSchedule, WeekdayEventRunsItsHourOnceADayAndNotAtTheWeekend)
{
    // The arguments of schedule are start date, end date, start time, duration, time offset and
    // repeat. Repeat is a sum of day bits with Sunday as 1 and Monday as 2, so 62 = 2+4+8+16+32 is
    // Monday to Friday.
    const int id =
        rig.calendar.addRelayEvent(schedule("", "", "09:00:00", "01:00:00", "", "62"), "http://r/a", "4");
    struct step
    {
        std::time_t moment;
        bool running;
    };
    // The end second still belongs to the run: 10:00:00 is on, 10:00:01 is off. The fifth step
    // moves the clock back into the same hour, and the event stays off because it has had its run
    // for that day. It is off on Saturday and comes back the Monday after.
    const step steps[] = {
        {at(2027, 1, 4, 8, 59, 59), false}, {at(2027, 1, 4, 9, 0, 0), true},
        {at(2027, 1, 4, 10, 0, 0), true},   {at(2027, 1, 4, 10, 0, 1), false},
        {at(2027, 1, 4, 9, 30, 0), false},  {at(2027, 1, 9, 9, 30, 0), false},
        {at(2027, 1, 11, 9, 30, 0), true},
    };
    for (const step& s : steps)
    {
        rig.sliceAt(s.moment);
        EXPECT_EQ(rig.active(id), s.running) << std::ctime(&s.moment);
    }
    // The second add has no remove after it, as the steps end in the middle of that run.
    EXPECT_EQ(rig.relay.calls, (strings{"add http://r/a 4", "remove http://r/a 4", "add http://r/a 4"}));
}

TEST_F(CalendarSchedule, WeekdayEventLoadedInsideItsHourStartsAtOnceAndEndsOnTime)
{
    const int id =
        rig.calendar.addRelayEvent(schedule("", "", "09:00:00", "01:00:00", "", "62"), "http://r/a", "");
    // The first slice comes half an hour into the slot, as after a start of the program at 09:30.
    rig.sliceAt(at(2027, 1, 4, 9, 30));
    EXPECT_TRUE(rig.active(id));
    // Counted from 09:00, not from when it started.
    rig.sliceAt(at(2027, 1, 4, 10, 0, 1));
    // Counted from 09:30 the run would last until 10:30, and this check would fail.
    EXPECT_FALSE(rig.active(id));
    // A weekly event stays in the calendar after its run; only an event without a repeat is
    // removed when it stops.
    EXPECT_TRUE(rig.present(id));
}

TEST_F(CalendarSchedule, TimePeriodicEventRunsFromItsOffsetOncePerPeriod)
{
    rig.now = at(2027, 1, 4, 10, 5);
    // With 128 in repeat the start time is read as the period, not as a time of day. A period of
    // one hour, an offset of 30 minutes and a duration of 10 give runs of 10:30 to 10:40, 11:30 to
    // 11:40 and so on.
    const int id = rig.calendar.addPlaylistEvent(schedule("", "", "01:00:00", "00:10:00", "00:30:00", "128"),
                                                 "", "", "", "evening");
    struct step
    {
        std::time_t moment;
        bool running;
    };
    // Each run is checked at its edges: off a minute before, on at its first second, on at the
    // last, off a minute later. The last step shows that the pattern carries on past midnight.
    const step steps[] = {
        {at(2027, 1, 4, 10, 29), false}, {at(2027, 1, 4, 10, 30), true},  {at(2027, 1, 4, 10, 40), true},
        {at(2027, 1, 4, 10, 41), false}, {at(2027, 1, 4, 11, 29), false}, {at(2027, 1, 4, 11, 30), true},
        {at(2027, 1, 4, 11, 41), false}, {at(2027, 1, 5, 0, 30), true},
    };
    for (const step& s : steps)
    {
        rig.sliceAt(s.moment);
        EXPECT_EQ(rig.active(id), s.running) << std::ctime(&s.moment);
    }
    ASSERT_FALSE(rig.playlists.calls.empty());
    // The duration is handed over in seconds, 10 minutes being 600. Loop, priority and shuffle
    // were left empty and arrive as 0, 1 and the shuffle option.
    EXPECT_EQ(rig.playlists.calls.front(), "activate 1 evening loop=0 priority=1 shuffle=1 duration=600");
}

TEST_F(CalendarSchedule, PeriodicWithDayBitsRunsOnlyOnThoseDays)
{
    rig.now = at(2027, 1, 3, 23, 0);
    // 130 is 128+2: time periodic, but on Mondays only. The period is six hours.
    const int id =
        rig.calendar.addRelayEvent(schedule("", "", "06:00:00", "00:01:00", "", "130"), "http://r/m", "");
    // Both moments are midnight, so they lie at the same point of the six-hour period and only the
    // weekday differs. The clock goes back from Tuesday to Monday between them.
    rig.sliceAt(at(2027, 1, 5, 0, 0)); // Tuesday
    EXPECT_FALSE(rig.active(id));
    rig.sliceAt(at(2027, 1, 4, 0, 0)); // Monday
    EXPECT_TRUE(rig.active(id));
}

TEST_F(CalendarSchedule, OneOffEventStartsTodayAndIsRemovedWhenItStops)
{
    // Without a repeat the event has one run, today from 07:00 to 07:30. The first slice comes at
    // 08:00, when that window is already over.
    const int id = rig.calendar.addDJEvent(schedule("", "", "07:00:00", "00:30:00", "", ""), "1", "bob");
    rig.sliceAt(at(2027, 1, 4, 8, 0));
    // 07:00 to 07:30 has passed: nothing.
    EXPECT_FALSE(rig.active(id));
    const int later = rig.calendar.addDJEvent(schedule("", "", "08:10:00", "00:30:00", "", ""), "", "bob");
    rig.sliceAt(at(2027, 1, 4, 8, 10));
    EXPECT_TRUE(rig.active(later));
    // The run lasts from 08:10:00 to 08:40:00 inclusive. One second later the event is stopped and
    // taken out of the calendar in the same slice.
    rig.sliceAt(at(2027, 1, 4, 8, 40, 1));
    EXPECT_FALSE(rig.present(later));
    // The archive flag follows djcapture (0 here) when inherited.
    EXPECT_EQ(rig.dj.calls, (strings{"enable bob live", "disable bob"}));
}

TEST_F(CalendarSchedule, OneOffEventWithAPastStartDateStaysAndNeverRuns)
{
    // A start date in the past does not make a one-off run late; the event just stays. An end date
    // in the past, as in the next one, removes the event without its ever having started, so the
    // relay hears of neither.
    const int id = rig.calendar.addRelayEvent(schedule("2027/01/02", "", "", "", "", ""), "http://r", "");
    const int expired =
        rig.calendar.addRelayEvent(schedule("", "2027/01/03", "", "", "", ""), "http://r", "");
    rig.sliceAt(at(2027, 1, 4, 12, 0));
    EXPECT_TRUE(rig.present(id));
    EXPECT_FALSE(rig.active(id));
    EXPECT_FALSE(rig.present(expired));
    EXPECT_TRUE(rig.relay.calls.empty());
}

TEST_F(CalendarSchedule, EventRunsOnItsEndDateAndStopsTheDayAfter)
{
    // The end date is the last day of running, not the first day without. Repeat 127 sets all
    // seven day bits, so only the end date can stop the event at midnight, and it removes it
    // although it is a repeating one.
    const int id = rig.calendar.addRelayEvent(schedule("", "2027/01/04", "", "", "", "127"), "http://r", "");
    rig.sliceAt(at(2027, 1, 4, 23, 59));
    EXPECT_TRUE(rig.active(id));
    rig.sliceAt(at(2027, 1, 5, 0, 0, 1));
    EXPECT_FALSE(rig.present(id));
    // A relay event added without a priority is passed on with 1.
    EXPECT_EQ(rig.relay.calls, (strings{"add http://r 1", "remove http://r 1"}));
}

// A playlist lost at a restart made its event fail, and log, at every slice
// of its hour. A failing event is tried again about once a second however
// long it fails, so it starts within a second of its part coming back, and
// the run of failures is logged once when it begins and once when it ends.
TEST_F(CalendarSchedule, AFailingEventIsRetriedAboutOnceASecondAndLoggedOnce)
{
    const int id =
        rig.calendar.addPlaylistEvent(schedule("", "", "09:00:00", "01:00:00", "", "62"), "", "", "", "lost");
    const std::time_t start = at(2027, 1, 4, 9, 0, 0);
    // Holds the seconds in which at least one try was made. Two tries in one second would add only
    // one entry here, but they would show in quietCalls below.
    std::vector<long> tries;
    std::size_t seen = 0;
    for (long second = 0; second < 300; ++second)
    {
        rig.sliceAt(start + second);
        // Slices closer together (after a control event) bring no extra try.
        rig.calendar.timeSlice();
        if (rig.playlists.calls.size() != seen)
        {
            seen = rig.playlists.calls.size();
            tries.push_back(second);
        }
    }
    ASSERT_EQ(tries.size(), 300u) << "one try a second, at every second";
    EXPECT_EQ(tries.back(), 299);
    // Of 300 tries only the first is not quiet, which leaves 299.
    EXPECT_EQ(rig.playlists.quietCalls, 299) << "only the first try logs why";
    EXPECT_EQ(playlistTest::logged(log, 'W', "[CALENDARMGR] id=" + std::to_string(id) + " could not start"),
              1);
    EXPECT_FALSE(rig.active(id));

    rig.playlists.registered.insert("lost");
    // 300 seconds after the start is 09:05, still inside the hour, so the event can start as soon
    // as the playlist is known again.
    rig.sliceAt(start + 300);
    ASSERT_TRUE(rig.active(id)) << "the next second after the playlist came back";
    EXPECT_EQ(playlistTest::logged(log, 'I', "id=" + std::to_string(id) + " started after 300 failed tries"),
              1);
    // The next run starts afresh: its first failure is logged again.
    rig.playlists.registered.erase("lost");
    // The counts cover the whole test, so 2 is yesterday's line and a new one. A failure count
    // that survived the successful start would keep the new failure quiet.
    rig.sliceAt(at(2027, 1, 5, 9, 0, 0));
    EXPECT_EQ(playlistTest::logged(log, 'W', "[CALENDARMGR] id=" + std::to_string(id) + " could not start"),
              2);
}

// A registered playlist whose file is gone: the playlist manager's load line
// and its reason come once, not at every retry, and the load line again once
// the file is back.
TEST_F(CalendarSchedule, APlaylistFileThatIsNotThereIsLoggedOncePerChange)
{
    // Uses the real playlist manager in place of the recording one, because the lines under test
    // are the ones it logs itself.
    playlistTest::mediaFolder media;
    playlistManager manager;
    const std::string path = media.file("gone.lst");
    manager.registerPlaylist("gone", path, false);
    playlistManagerCalendarTarget target(manager);
    calendarTargets targets;
    targets.playlists = &target;
    rig.calendar.setTargets(targets);
    const int id =
        rig.calendar.addPlaylistEvent(schedule("", "", "09:00:00", "01:00:00", "", "62"), "", "", "", "gone");
    const std::time_t start = at(2027, 1, 4, 9, 0, 0);
    // One slice a second gives 30 tries at a file that does not exist, yet each of the two lines
    // may appear only once.
    for (long second = 0; second < 30; ++second)
    {
        rig.sliceAt(start + second);
    }
    EXPECT_FALSE(rig.active(id));
    EXPECT_EQ(playlistTest::logged(log, 'I', "Playlist load from file " + path), 1);
    EXPECT_EQ(playlistTest::logged(log, 'E', "Could not activate playlist `gone'"), 1);

    // The list and the song it names both have to exist before the next slice, which is to load
    // the playlist.
    media.write("gone.lst", "song.mp3\n");
    media.touch("song.mp3");
    rig.sliceAt(start + 30);
    ASSERT_TRUE(rig.active(id));
    // The second load line belongs to the try that worked; the error count stays at 1.
    EXPECT_EQ(playlistTest::logged(log, 'I', "Playlist load from file " + path), 2);
    EXPECT_EQ(playlistTest::logged(log, 'E', "Could not activate playlist `gone'"), 1);
    // The manager and its target are local and are destroyed before the rig. The running event has
    // to be stopped while they still exist, and then the calendar must let go of the pointer.
    rig.calendar.deactivateAll();
    rig.calendar.setTargets({});
}

// A kind of event and a repeat value. Any type other than "dj" and "playlist" is treated as a
// relay.
struct failedActivationCase
{
    const char* name;
    std::string type;
    std::string repeat;
};

class CalendarFailedActivation : public CalendarSchedule,
                                 public ::testing::WithParamInterface<failedActivationCase>
{
};

// A refused activation keeps its event, which starts once its part is there.
TEST_P(CalendarFailedActivation, KeepsTheEventAndTriesAgain)
{
    const failedActivationCase& c = GetParam();
    // One schedule fits every repeat. For one-off and weekly events 01:00:00 is a time of day,
    // already past at 09:00 but still due as there is no duration; for "128" it is a period of one
    // hour, and 09:00 begins a new one. The "2" of a weekly case is Monday, the day of the slices.
    const calendarSchedule when = schedule("", "", "01:00:00", "", "", c.repeat);
    int id = 0;
    if (c.type == "dj")
    {
        id = rig.calendar.addDJEvent(when, "1", "nobody");
    }
    else if (c.type == "playlist")
    {
        id = rig.calendar.addPlaylistEvent(when, "", "", "", "morning");
    }
    else
    {
        id = rig.calendar.addRelayEvent(when, "refused", "");
    }
    rig.sliceAt(at(2027, 1, 4, 9, 0));
    ASSERT_TRUE(rig.present(id));
    EXPECT_FALSE(rig.active(id));
    // All three obstacles are lifted whatever the case; only the one belonging to its type
    // matters.
    rig.dj.accounts.insert("nobody");
    rig.playlists.registered.insert("morning");
    rig.relay.refusedUrl = "";
    rig.sliceAt(at(2027, 1, 4, 9, 0, 1));
    // One second is enough, since a failed event is tried again at about that interval.
    EXPECT_TRUE(rig.active(id));
    // Nothing to undo for the failed tries.
    EXPECT_TRUE(rig.dj.calls.empty() || rig.dj.calls.back().rfind("enable", 0) == 0);
    // A search with rfind from position 0 asks only whether the text begins so. A "remove" here
    // would undo a relay that was never added.
    for (const std::string& call : rig.relay.calls)
    {
        EXPECT_EQ(call.rfind("remove", 0), std::string::npos);
    }
}

// One-off events are the critical ones: they are removed once they stop, so a failed start must
// not count as having run.
const failedActivationCase failedActivations[] = {
    {"DjOneOff", "dj", ""},
    {"DjWeekly", "dj", "127"},
    {"DjPeriodic", "dj", "128"},
    {"PlaylistOneOff", "playlist", ""},
    {"PlaylistWeekly", "playlist", "2"},
    {"RelayOneOff", "relay", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, CalendarFailedActivation, ::testing::ValuesIn(failedActivations),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CalendarSchedule, AMissingPartKeepsTheEventAndSaysSoOnce)
{
    // Leaves the calendar without a relay, a DJ manager or a playlist manager, so the event is due
    // but has nobody to carry it out.
    rig.calendar.setTargets({});
    const int id = rig.calendar.addRelayEvent(schedule("", "", "", "", "", "127"), "http://r", "");
    rig.sliceAt(at(2027, 1, 4, 9, 0));
    rig.sliceAt(at(2027, 1, 4, 9, 0, 1));
    EXPECT_TRUE(rig.present(id));
    EXPECT_FALSE(rig.active(id));
    // The event was due in both slices, and the second must not repeat the warning.
    EXPECT_EQ(playlistTest::logged(log, 'W', "the source relay is not part of this build"), 1);
}

TEST_F(CalendarSchedule, PlaylistLeavingTheQueueStopsItsEventAtTheNextSlice)
{
    // Loop, shuffle and priority are all given, in that order, so none of them comes from a
    // default.
    const int id =
        rig.calendar.addPlaylistEvent(schedule("", "", "", "", "", "127"), "1", "0", "7", "evening");
    rig.sliceAt(at(2027, 1, 4, 9, 0));
    ASSERT_TRUE(rig.active(id));
    // Only notes that the playlist has gone. The event still counts as active until the next
    // slice, which does the stopping.
    rig.calendar.deactivateByID(id);
    // An unknown id is logged here and not thrown, unlike in abortByID, which refuses it with an
    // exception.
    rig.calendar.deactivateByID(99);
    EXPECT_EQ(playlistTest::logged(log, 'E', "[CALENDARMGR] deactivateByID id 99 not found"), 1);
    EXPECT_TRUE(rig.active(id));
    rig.sliceAt(at(2027, 1, 4, 9, 0, 1));
    EXPECT_FALSE(rig.active(id));
    // The playlist manager still gets its "deactivate", although the playlist had already left the
    // queue.
    EXPECT_EQ(rig.playlists.calls,
              (strings{"activate 1 evening loop=1 priority=7 shuffle=0 duration=0", "deactivate 1"}));
}

// The decoder thread reports a dropped playlist while it holds the playlist
// manager's lock, and the main thread may at that moment hold the
// calendar's lock and wait for the playlist manager: the report must not
// wait for the calendar.
TEST_F(CalendarSchedule, AReportFromAnotherThreadDuringAnActivationDoesNotWaitForTheCalendar)
{
    // Set by the reporting thread once its call has returned, so waiting on the future shows
    // whether the report got through.
    std::promise<void> reported;
    std::future<void> done = reported.get_future();
    std::thread reporter;
    // Runs while the slice is activating the event, the moment at which the calendar is busy and
    // the report must not depend on it.
    rig.playlists.onActivate = [&](int id)
    {
        // The hook then waits for the report without leaving the activation. If the report needed
        // a lock held by the slice, neither could go on, and the wait would run out after 20
        // seconds.
        reporter = std::thread(
            [&, id]
            {
                rig.calendar.deactivateByID(id);
                reported.set_value();
            });
        // Still inside the calendar's slice, as a playlist manager waiting
        // for its own lock would be.
        ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    };
    const int id = rig.calendar.addPlaylistEvent(schedule("", "", "", "", "", "127"), "", "", "", "evening");
    rig.sliceAt(at(2027, 1, 4, 9, 0));
    if (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    {
        // Joining could hang for good here, and destroying a thread that is still joinable ends
        // the whole program, so it is detached before the test returns.
        reporter.detach();
        FAIL() << "the report waited for the calendar";
    }
    reporter.join();
    // The report came during the start of the event and is not lost: the start is completed, and
    // the next slice stops it.
    EXPECT_TRUE(rig.active(id));
    rig.sliceAt(at(2027, 1, 4, 9, 0, 1));
    EXPECT_FALSE(rig.active(id));
}

TEST_F(CalendarSchedule, RemoveAndAbortStopOnlyRunningEvents)
{
    // Without a start time the event is due at once, while the next one waits until 23:00.
    const int running = rig.calendar.addDJEvent(schedule("", "", "", "", "", ""), "0", "bob");
    const int waiting = rig.calendar.addDJEvent(schedule("", "", "23:00:00", "", "", ""), "0", "bob");
    rig.sliceAt(at(2027, 1, 4, 9, 0));
    ASSERT_TRUE(rig.active(running));
    // Aborting or removing an event that is not running is accepted, but the DJ manager must hear
    // nothing of it. A "disable" sent here would cut off bob, who is on air through the other
    // event.
    rig.calendar.abortByID(waiting);
    rig.calendar.removeEvent(waiting);
    EXPECT_EQ(rig.dj.calls, (strings{"enable bob live"}));
    rig.calendar.abortByID(running);
    EXPECT_EQ(rig.dj.calls, (strings{"enable bob live", "disable bob"}));
    // An aborted one-off is done: the next slice removes it.
    EXPECT_TRUE(rig.present(running));
    // Abort only stops the event; taking it out of the calendar is left to the slice, as with a
    // one-off that ends by itself.
    rig.sliceAt(at(2027, 1, 4, 9, 0, 1));
    EXPECT_FALSE(rig.present(running));
}

TEST_F(CalendarSchedule, AbortWithoutIdStopsEveryRunningEventAndTheyComeBackTheNextDay)
{
    // Both events repeat daily, so stopping them uses up the run of that day without finishing
    // them for good.
    const int a = rig.calendar.addRelayEvent(schedule("", "", "", "", "", "127"), "http://a", "");
    const int b = rig.calendar.addRelayEvent(schedule("", "", "", "", "", "127"), "http://b", "");
    rig.sliceAt(at(2027, 1, 4, 9, 0));
    rig.calendar.deactivateAll();
    EXPECT_FALSE(rig.active(a));
    EXPECT_FALSE(rig.active(b));
    // The event is still due by its schedule a minute later, yet it must not start again, or the
    // abort would last only until the next slice.
    rig.sliceAt(at(2027, 1, 4, 9, 1));
    EXPECT_FALSE(rig.active(a));
    // Without a start time a day's run begins at midnight.
    rig.sliceAt(at(2027, 1, 5, 0, 0));
    EXPECT_TRUE(rig.active(a));
    EXPECT_TRUE(rig.active(b));
}

TEST_F(CalendarSchedule, RemovingADjsEventsLeavesTheOthers)
{
    // An empty schedule makes a one-off that is due at once, so all three are running when bob's
    // events are removed.
    const int bob = rig.calendar.addDJEvent({}, "", "bob");
    const int amy = rig.calendar.addDJEvent({}, "", "amy");
    const int bob2 = rig.calendar.addDJEvent({}, "", "bob");
    rig.sliceAt(at(2027, 1, 4, 9, 0));
    rig.calendar.removeDJEvents("bob");
    EXPECT_FALSE(rig.present(bob));
    EXPECT_FALSE(rig.present(bob2));
    EXPECT_TRUE(rig.present(amy));
    // Removing a running event stops it first. If amy had been stopped as well, her "disable"
    // could be the last call.
    EXPECT_EQ(rig.dj.calls.back(), "disable bob");
}

// The DJ manager itself behind the calendar: the account may go on air only
// while its slot runs, with the event's archive flag, and a DJ still on air
// when the slot ends is told to stop.
TEST_F(CalendarSchedule, ADjEventLetsItsAccountOnAirOnlyDuringItsSlot)
{
    djManager djs;
    djs.addDJ("night", "moon", 1);
    djManagerControl control(djs);
    calendarTargets targets;
    targets.relay = &rig.relay;
    targets.dj = &control;
    targets.playlists = &rig.playlists;
    rig.calendar.setTargets(targets);
    const int id = rig.calendar.addDJEvent(schedule("", "", "09:00:00", "01:00:00", "", "62"), "1", "night");

    // Each call is a fresh request to go on air. The archive flag starts as false, so a true can
    // only have come from the DJ manager.
    auto ask = [&]
    {
        bool archive = false;
        const int answer = djs.runPermission("night", "moon", "127.0.0.1", 40000, archive);
        return std::make_pair(answer, archive);
    };
    rig.sliceAt(at(2027, 1, 4, 8, 59, 59));
    EXPECT_EQ(ask().first, djManager::denied) << "before the slot";

    rig.sliceAt(at(2027, 1, 4, 9, 0, 0));
    ASSERT_TRUE(rig.active(id));
    const auto during = ask();
    EXPECT_EQ(during.first, djManager::granted);
    EXPECT_TRUE(during.second) << "the event's archive flag";
    // A false answer lets the DJ carry on; true, as after the slot, tells them to stop.
    EXPECT_FALSE(djs.continuePermission("night", "moon", "audio/mpeg")) << "on air, not told to stop";

    rig.sliceAt(at(2027, 1, 4, 10, 0, 1));
    EXPECT_FALSE(rig.active(id));
    EXPECT_TRUE(djs.continuePermission("night", "moon", "audio/mpeg")) << "the slot is over";
    // Ends the session, so the last question is a new request and not one made by a DJ who is
    // still connected.
    djs.djDone("night");
    EXPECT_EQ(ask().first, djManager::denied) << "after the slot";
}

// A call that has to be refused, with the exact text of its exception.
struct refusalCase
{
    const char* name;
    std::function<void(calendarManager&)> call;
    std::string text;
};

class CalendarRefusals : public CalendarSchedule, public ::testing::WithParamInterface<refusalCase>
{
};

// Each refusal changes nothing and takes no id.
TEST_P(CalendarRefusals, ThrowTheirTextAndChangeNothing)
{
    // An existing event gives the calendar something that a refused call could damage, and a known
    // id to count from.
    const int first = rig.calendar.addRelayEvent({}, "http://a", "");
    EXPECT_EQ(errorText([&] { GetParam().call(rig.calendar); }), GetParam().text);
    EXPECT_EQ(rig.calendar.eventStates().size(), 1u);
    // A refusal that had used up an id would make this first + 2.
    EXPECT_EQ(rig.calendar.addRelayEvent({}, "http://b", ""), first + 1);
}

// Ports are tried beyond both ends of 1 to 65535. A negative start time fails as a period just
// like a missing one, also with a day bit added, as in 129 = 128+1. Names are tested with a line
// feed, a byte of 1 and a delete. For remove and abort, ids below 1 are out of range, while 42 is
// possible but not in use.
const refusalCase refusals[] = {
    {"RelayWithoutUrl", [](calendarManager& c) { c.addRelayEvent({}, "", "3"); },
     "Relay url cannot be empty"},
    {"DjWithoutName", [](calendarManager& c) { c.addDJEvent({}, "1", ""); }, "DJ name cannot be empty"},
    {"PlaylistWithoutName", [](calendarManager& c) { c.addPlaylistEvent({}, "", "", "", ""); },
     "Playlist name cannot be empty"},
    {"PeriodicWithoutStartTime",
     [](calendarManager& c) { c.addRelayEvent(schedule("", "", "", "", "", "128"), "http://a", ""); },
     "A time periodic event needs a period (starttime) above 00:00:00"},
    {"PeriodicWithNegativePeriod",
     [](calendarManager& c) { c.addDJEvent(schedule("", "", "-1:00:00", "", "", "129"), "", "bob"); },
     "A time periodic event needs a period (starttime) above 00:00:00"},
    {"UrlWithALineFeed", [](calendarManager& c) { c.addRelayEvent({}, "http://a/\nb", ""); },
     "Event names and urls cannot hold control characters"},
    // What the relay cannot fetch is refused where it is given, not tried
    // at every start of the event.
    {"HttpsRelay", [](calendarManager& c) { c.addRelayEvent({}, "https://r:8000/live", ""); },
     "Url scheme https:// cannot be relayed (only http://): https://r:8000/live"},
    {"FileRelay", [](calendarManager& c) { c.addRelayEvent({}, "file:///etc/passwd", ""); },
     "Url scheme file:// cannot be relayed (only http://): file:///etc/passwd"},
    {"RelayPortZero", [](calendarManager& c) { c.addRelayEvent({}, "http://r:0/", ""); },
     "Url port out of range (1-65535): http://r:0/"},
    {"RelayPortTooLarge", [](calendarManager& c) { c.addRelayEvent({}, "http://r:99999/", ""); },
     "Url port out of range (1-65535): http://r:99999/"},
    {"DjNameWithAControlByte", [](calendarManager& c) { c.addDJEvent({}, "", "b\x01ob"); },
     "Event names and urls cannot hold control characters"},
    {"PlaylistNameWithDelete", [](calendarManager& c) { c.addPlaylistEvent({}, "", "", "", "eve\x7fning"); },
     "Event names and urls cannot hold control characters"},
    {"RemoveIdZero", [](calendarManager& c) { c.removeEvent(0); }, "id value is out of range"},
    {"RemoveUnknownId", [](calendarManager& c) { c.removeEvent(42); }, "id not found"},
    {"AbortNegativeId", [](calendarManager& c) { c.abortByID(-3); }, "id value is out of range"},
    {"AbortUnknownId", [](calendarManager& c) { c.abortByID(42); }, "id not found"},
};

// Each refusal becomes a test of its own, so it gets a fresh calendar and a failure names the
// case.
INSTANTIATE_TEST_SUITE_P(Cases, CalendarRefusals, ::testing::ValuesIn(refusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CalendarSchedule, DebugLinesOnlyWhileCalendarDebugIsOn)
{
    rig.calendar.addRelayEvent({}, "http://a", "");
    rig.sliceAt(at(2027, 1, 4, 9, 0));
    EXPECT_EQ(playlistTest::logged(log, 'D', "[CALENDARMGR] id=1"), 0);
    // Switched on while the event is already running: the option is looked at during slices, so no
    // new calendar is needed. The first slice, made without it, logged nothing.
    playlistTest::optionScope debugOn("calendardebug=1\n");
    rig.sliceAt(at(2027, 1, 4, 9, 0, 1));
    // The event is the first one of a new calendar, hence id 1.
    EXPECT_GE(playlistTest::logged(log, 'D', "[CALENDARMGR] id=1 is active. running deactivation check"), 1);
}

} // namespace
