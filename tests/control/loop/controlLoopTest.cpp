// The control loop's dispatch: command paths and their replies, admin passes
// with restarts and failures, command codes, and the order of waits.
#include "control/loop/controlLoop.h"

#include "config/access/config.h"
#include "control/loop/adminCommands.h"
#include "control/service/mirolane_service.h"
#include "runtime/service/controlEvents.h"
#include "runtime/sync/quitFlag.h"

#include "tests/control/controlTestSupport.h"
#include "tests/support/logCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{

using controlTest::queuedAdmin;
using controlTest::recordingServices;
using controlTest::replyBody;
using controlTest::replyStatus;
using namespace std::chrono_literals;

constexpr int id(adminPathId path)
{
    return static_cast<int>(path);
}

// A control array of the loop's seven entries, with the stand-in admin
// server and a fresh command queue.
class ControlLoop : public ::testing::Test
{
protected:
    // The order of the entries is part of the contract: wait() answers a position counted from
    // one, and the loop uses it as the code of the action. The stop event is 1, the four signal
    // events are 2 to 5, the admin event is 6 and the command queue is 7. The quit flag and the
    // stop event belong to the process, so they are cleared before use.
    ControlLoop()
    {
        setQuitRequested(false);
        resetEventNoThrow(stopEvent);
        services.admin = &admin;
        controls.append(stopEvent);
        controls.append(sigWinchEvent);
        controls.append(sigHupEvent);
        controls.append(sigUsr1Event);
        controls.append(sigUsr2Event);
        controls.placeAdminEvent(admin.requestEvent());
        controls.append(commands.queueEvent());
    }
    // The quit flag, the stop event and gConfig outlive the fixture. Left as a test set them, they
    // would carry over into the next one.
    ~ControlLoop() override
    {
        setQuitRequested(false);
        resetEventNoThrow(stopEvent);
        gConfig.clearAll();
    }

    // The loop is declared last because it is built from the controls, commands and services above
    // it; members are constructed in order of declaration and destroyed in reverse.
    testSupport::logCapture log;
    recordingServices services;
    queuedAdmin admin;
    commandQueue commands;
    controlArray controls;
    controlLoop loop{controls, commands, services};
};

TEST_F(ControlLoop, CommandPathsReplyAndAct)
{
    struct row
    {
        adminPathId path;
        std::vector<std::pair<std::string, std::string>> query;
        std::vector<std::string> calls;
        const char* logLine;
        bool quits;
    };
    // Durations read as hours:minutes[:seconds], so "1:2" is 3600 + 120 = 3720 seconds and
    // "0:0:30" is 30. Without a duration the kick lasts 900 seconds, and text that is no number
    // gives 0. A null logLine means the log is not checked for that row.
    const row rows[] = {
        {adminPathId::quit, {}, {}, nullptr, true},
        {adminPathId::rotateLogs, {}, {}, "[MAIN] SIGHUP; Rotating Log File", false},
        {adminPathId::nextSong, {}, {"nextTrack"}, "[MAIN] SIGWINCH; Next Song", false},
        {adminPathId::loadPlaylist, {}, {"reloadPlaylist"}, "[MAIN] SIGUSR1; Reload Playlist", false},
        {adminPathId::kickDj, {}, {"kick 900"}, "[MAIN] DJ Kick", false},
        {adminPathId::kickDj, {{"duration", "1:2"}}, {"kick 3720"}, "[MAIN] DJ Kick", false},
        {adminPathId::kickDj, {{"duration", "0:0:30"}}, {"kick 30"}, "[MAIN] DJ Kick", false},
        {adminPathId::kickDj, {{"duration", "soon"}}, {"kick 0"}, "[MAIN] DJ Kick", false},
    };
    for (const row& r : rows)
    {
        services.calls.clear();
        // The quit row leaves the flag set, so it is cleared for each row; otherwise the rows
        // after it would fail their quits check.
        setQuitRequested(false);
        auto request = admin.add(id(r.path), r.query);
        // The return value reports a restart only. A quit request also answers false here and
        // shows up in the quit flag instead.
        EXPECT_FALSE(loop.handleWebEvent());
        EXPECT_EQ(replyStatus(*request), "HTTP/1.1 200 OK") << static_cast<int>(r.path);
        EXPECT_EQ(replyBody(*request), okPage());
        EXPECT_NE(request->responseText().find("Content-Type:text/html"), std::string::npos);
        EXPECT_EQ(services.calls, r.calls) << static_cast<int>(r.path);
        EXPECT_EQ(quitRequested(), r.quits) << static_cast<int>(r.path);
        if (r.logLine != nullptr)
        {
            EXPECT_TRUE(log.waitFor('I', r.logLine, 30s)) << r.logLine;
        }
    }
}

// One call to handleWebEvent serves the whole queue, so its answer has to accumulate over the
// requests. With a restart followed by a "status" call, keeping just the last request's result
// would give false and lose the restart.
TEST_F(ControlLoop, ARestartAskedForInAPassIsNotCancelledLaterInIt)
{
    struct row
    {
        std::vector<const char*> apiBodies; // nullptr stands for "/restart"
        bool restarts;
    };
    const row rows[] = {
        {{nullptr, "status"}, true}, {{"status", nullptr}, true},   {{"restart", "status"}, true},
        {{"status"}, false},         {{"status", "status"}, false},
    };
    for (const row& r : rows)
    {
        for (const char* body : r.apiBodies)
        {
            if (body == nullptr)
            {
                admin.add(id(adminPathId::restart));
            }
            else
            {
                admin.add(id(adminPathId::api), {}, body);
            }
        }
        EXPECT_EQ(loop.handleWebEvent(), r.restarts);
        // The queue must be drained in a single pass, even when the restart came first.
        EXPECT_TRUE(admin.queue.empty());
    }
}

TEST_F(ControlLoop, AFailingRequestIsAnswered500AndTheRestAreServed)
{
    // The body "throw" makes the API call fail with "api broke". The failure is caught per
    // request: its text becomes the body of the 500 reply, and the request queued behind it still
    // gets its normal answer.
    auto broken = admin.add(id(adminPathId::api), {}, "throw");
    auto next = admin.add(id(adminPathId::nextSong));
    EXPECT_FALSE(loop.handleWebEvent());
    EXPECT_EQ(replyStatus(*broken), "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(replyBody(*broken), "api broke");
    EXPECT_EQ(replyBody(*next), okPage());
    EXPECT_EQ(services.calls, std::vector<std::string>{"nextTrack"});
    EXPECT_TRUE(log.waitFor('E', "handleWebEvent api broke", 30s));
}

TEST_F(ControlLoop, AWriteConfigThatCannotWriteIsAnswered500)
{
    // No config file is loaded, so the writer has nowhere to write.
    auto request = admin.add(id(adminPathId::writeConfig));
    EXPECT_FALSE(loop.handleWebEvent());
    EXPECT_EQ(replyStatus(*request), "HTTP/1.1 500 Internal Server Error");
    EXPECT_TRUE(services.calls.empty());
}

TEST_F(ControlLoop, RefusedRequestsGetNoAction)
{
    auto refused = admin.add(id(adminPathId::quit));
    admin.refused.insert(refused.get());
    auto restart = admin.add(id(adminPathId::restart));
    // Refusal is keyed on the request object, not on the path. The refused restart is checked
    // through the false return of the pass, the refused quit through the flag.
    admin.refused.insert(restart.get());
    EXPECT_FALSE(loop.handleWebEvent());
    EXPECT_FALSE(quitRequested());
    EXPECT_EQ(replyStatus(*refused), "HTTP/1.1 401 Unauthorized");
}

TEST_F(ControlLoop, UnknownPathIdsGetNoReply)
{
    // No handler matches 42, so the response stays empty, unlike a refused request, which is
    // answered with 401.
    auto request = admin.add(42);
    EXPECT_FALSE(loop.handleWebEvent());
    EXPECT_TRUE(request->responseText().empty());
}

TEST_F(ControlLoop, TimeShift)
{
    struct row
    {
        const char* t; // nullptr: no "t"
        double pendingBefore;
        const char* status;
        std::string body;
        double pendingAfter;
    };
    // A shift still pending is not replaced: with -5.7 waiting, "30" is dropped and the reply
    // shows -5, the pending value cut toward zero. Leading digits count, so "12abc" gives 12,
    // while "letters" gives 0. Both limits are inclusive: 3600 passes and 3601 is rejected. The
    // very long negative number must be rejected too, not wrapped into the range.
    const row rows[] = {
        {"-5", 0, "HTTP/1.1 200 OK", okPage(), -5},
        {"30", -5.7, "HTTP/1.1 200 OK", "<html><body>-5</body></html>", -5.7},
        {"letters", 0, "HTTP/1.1 200 OK", okPage(), 0},
        {nullptr, 0, "HTTP/1.1 200 OK", okPage(), 0},
        {"12abc", 0, "HTTP/1.1 200 OK", okPage(), 12},
        {"3600", 0, "HTTP/1.1 200 OK", okPage(), 3600},
        {"-3600", 0, "HTTP/1.1 200 OK", okPage(), -3600},
        {"3601", 0, "HTTP/1.1 400 Bad Request", "Time shift must lie between -3600 and 3600 seconds", 0},
        {"-99999999999999", 0, "HTTP/1.1 400 Bad Request",
         "Time shift must lie between -3600 and 3600 seconds", 0},
    };
    for (const row& r : rows)
    {
        services.pending = r.pendingBefore;
        std::vector<std::pair<std::string, std::string>> query;
        if (r.t != nullptr)
        {
            query.emplace_back("t", r.t);
        }
        auto request = admin.add(id(adminPathId::timeShift), query);
        loop.handleWebEvent();
        const std::string label = r.t == nullptr ? "(none)" : r.t;
        EXPECT_EQ(replyStatus(*request), r.status) << label;
        EXPECT_EQ(replyBody(*request), r.body) << label;
        EXPECT_EQ(services.pending, r.pendingAfter) << label;
    }
    EXPECT_TRUE(log.waitFor('I', "[MAIN] Time shift -5", 30s));
    EXPECT_TRUE(log.waitFor('I', "[MAIN] Time shift 0", 30s));
}

TEST_F(ControlLoop, CommandCodesRunTheirActions)
{
    // Codes 9 and 10 take their file names from these two options, and the expected "convert"
    // calls contain them.
    gConfig.setOption({{uniString::utf8("serverbackupfile"), uniString::utf8("backup.mp3")},
                       {uniString::utf8("serverintrofile"), uniString::utf8("intro.mp3")}});
    struct row
    {
        int code;
        std::vector<std::string> calls;
        const char* logLine;
    };
    // Only 1 to 10 have an action. The rows 0, -1 and 11 sit just outside that range and must pass
    // without any call.
    const row rows[] = {
        {1, {"startCapture"}, nullptr},
        {2, {"stopCapture"}, nullptr},
        {3, {"restartAdminServer"}, "[MAIN] Admin server restart"},
        {4, {"restartDjReceivers"}, "[MAIN] DJ server restart"},
        {5, {"reloadVuImages"}, "[MAIN] VU image reload"},
        {6, {"djGain"}, "[MAIN] DJ replay gain adjust"},
        {7, {"captureGain"}, "[MAIN] Capture replay gain adjust"},
        {8, {"restartFlashPolicyServer"}, "[MAIN] Flash policy server restart"},
        {9, {"convert backup.mp3 0"}, nullptr},
        {10, {"convert intro.mp3 1"}, nullptr},
        {0, {}, nullptr},
        {-1, {}, nullptr},
        {11, {}, nullptr},
    };
    for (const row& r : rows)
    {
        services.calls.clear();
        loop.handleMsg(r.code);
        EXPECT_EQ(services.calls, r.calls) << r.code;
        if (r.logLine != nullptr)
        {
            EXPECT_TRUE(log.waitFor('I', r.logLine, 30s)) << r.logLine;
        }
    }
}

TEST_F(ControlLoop, AFailedCommandIsLoggedAndTheLoopGoesOn)
{
    // The admin server restart is recorded and then fails. The error has to stay inside the first
    // pass, so that the second one can still take code 4 from the queue.
    services.failAdminRestart = true;
    commands.push(3);
    commands.push(4);
    loop.runPass(100);
    loop.runPass(100);
    EXPECT_EQ(services.calls, (std::vector<std::string>{"restartAdminServer", "restartDjReceivers"}));
    EXPECT_TRUE(log.waitFor('E', "API server startup error. port busy", 30s));
}

TEST_F(ControlLoop, CodesAreTakenOnePerPassAndAStopEndsTheLoopFirst)
{
    commands.push(4);
    commands.push(5);
    // A pass takes one code, so 4 runs and 5 stays queued. The stop event comes before the queue
    // in the array and wins when both are ready: run() returns 0 at once, and 5 is still there to
    // be popped.
    loop.runPass(100);
    EXPECT_EQ(services.calls, std::vector<std::string>{"restartDjReceivers"});
    setEventNoThrow(stopEvent);
    EXPECT_EQ(loop.run(), 0);
    EXPECT_EQ(services.calls, std::vector<std::string>{"restartDjReceivers"});
    EXPECT_EQ(commands.pop(), 5);
}

TEST_F(ControlLoop, SignalEventsRunTheirActions)
{
    // The wait must use up the event it reports. If sigWinchEvent stayed set, the second pass
    // would find it again ahead of sigUsr1Event, and "nextTrack" would be recorded twice.
    setEventNoThrow(sigWinchEvent);
    loop.runPass(100);
    setEventNoThrow(sigUsr1Event);
    loop.runPass(100);
    EXPECT_EQ(services.calls, (std::vector<std::string>{"nextTrack", "reloadPlaylist"}));
}

// The calendar's slice follows every wait, whatever ended it, and comes
// before the action of that wait.
TEST_F(ControlLoop, EveryPassGivesTheCalendarItsSliceBeforeTheAction)
{
    // Nothing is signalled here, so this pass ends by its timeout and still owes the calendar a
    // slice. Each slices entry is the number of actions recorded by then: 0 after the timeout, 0
    // before nextTrack, 1 before restartDjReceivers. Slices given after the action would read 0,
    // 1, 2.
    loop.runPass(10);
    setEventNoThrow(sigWinchEvent);
    loop.runPass(100);
    commands.push(4);
    loop.runPass(100);
    EXPECT_EQ(services.slices, (std::vector<std::size_t>{0, 0, 1}));
    EXPECT_EQ(services.calls, (std::vector<std::string>{"nextTrack", "restartDjReceivers"}));
}

TEST_F(ControlLoop, ShuffleTogglesBothWays)
{
    // The checks below depend on shuffle starting as on, so the test stops here if the default
    // differs.
    ASSERT_EQ(gConfig.shuffle(), 1);
    setEventNoThrow(sigUsr2Event);
    loop.runPass(100);
    EXPECT_EQ(gConfig.shuffle(), 0);
    EXPECT_TRUE(log.waitFor('I', "[MAIN] SIGUSR2; Toggle Shuffle off", 30s));
    onToggleShuffle();
    EXPECT_EQ(gConfig.shuffle(), 1);
    EXPECT_TRUE(log.waitFor('I', "[MAIN] SIGUSR2; Toggle Shuffle on", 30s));
}

TEST_F(ControlLoop, AnAdminRestartEndsTheLoopWithTheRestartCode)
{
    // The restart code tells the caller of run() to start over, where a stop event makes it return
    // 0.
    admin.add(id(adminPathId::restart));
    EXPECT_EQ(loop.run(), restartCode);
}

TEST_F(ControlLoop, NoAdminServerMeansNoRequestsServed)
{
    // Without a server the queued quit is never fetched, so it leaves neither a reply nor the quit
    // flag.
    services.admin = nullptr;
    auto request = admin.add(id(adminPathId::quit));
    EXPECT_FALSE(loop.handleWebEvent());
    EXPECT_FALSE(quitRequested());
    EXPECT_TRUE(request->responseText().empty());
}

TEST(ControlArray, TheAdminEntryKeepsItsPlace)
{
    event a{true}, b{true}, first{false}, second{false}, queue{true};
    controlArray controls;
    controls.append(a);
    controls.append(b);
    controls.placeAdminEvent(first);
    controls.append(queue);
    EXPECT_EQ(controls.adminIndex(), 2u);
    // Placing a second admin event swaps the one at index 2 instead of appending, so the queue
    // stays at index 3 and the size at 4.
    controls.placeAdminEvent(second);
    EXPECT_EQ(controls.at(2), &second);
    EXPECT_EQ(controls.at(3), &queue);
    EXPECT_EQ(controls.size(), 4u);

    // A parked entry is never signalled, and the entries after it keep
    // their numbers.
    controls.parkAdminEntry();
    // Both events are set, but the parked entry hides the second one. The queue at index 3 is
    // reported as 4, since positions count from one.
    second.set();
    queue.set();
    EXPECT_EQ(controls.wait(50), 4);

    // Clearing also forgets where the admin entry was, so a refilled array does not start with a
    // stale index.
    controls.clear();
    EXPECT_EQ(controls.adminIndex(), controlArray::noAdminEntry);
}

TEST(ControlArray, WithoutAServerTheParkedEntryStillTakesPositionSix)
{
    // Five events fill positions 1 to 5 and the parked entry takes 6, which leaves the queue at 7,
    // the position the loop expects as commandCode. Leaving the admin entry out would move the
    // queue to 6 and its commands would be taken for admin requests.
    event stop{true}, s1{false}, s2{false}, s3{false}, s4{false}, queue{true};
    controlArray controls;
    for (event* e : {&stop, &s1, &s2, &s3, &s4})
    {
        controls.append(*e);
    }
    controls.parkAdminEntry();
    controls.append(queue);
    queue.set();
    EXPECT_EQ(controls.wait(50), controlLoop::commandCode);
}

} // namespace
