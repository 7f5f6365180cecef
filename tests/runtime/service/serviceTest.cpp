/*
 * Tests a service from its command words to its shutdown: how the arguments reach the runner, how
 * signals become events, which steps a run goes through, and what the process logger writes at
 * each stage. The events, processLogger and the recorded runner calls are global, so tests reset
 * them at the start or end to stay independent. A scripted service replaces the real steps with a
 * record of their order and keeps the log lines in memory.
 */
#include "runtime/logging/consoleLogger_element.h"
#include "runtime/service/controlEvents.h"
#include "runtime/logging/processLogger.h"
#include "runtime/service/serviceMain.h"
#include "runtime/service/signalThread.h"
#include "runtime/service/stdServiceUnixgeneric.h"
#include "runtime/threads/thread_CORE.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

std::vector<std::string> plain(const argumentList& args)
{
    std::vector<std::string> out;
    for (const auto& a : args)
    {
        out.push_back(a.toStdString());
    }
    return out;
}

argumentList words(const std::vector<std::string>& list)
{
    return argumentList(list.begin(), list.end());
}

std::vector<std::string> seenArgs;
int seenCalls = 0;

// Answers 7 so that the tests can tell the runner's own result, passed back by serviceMain, from
// its -1 for a refusal.
int recordingRunner(const argumentList& args)
{
    seenArgs = plain(args);
    ++seenCalls;
    return 7;
}

TEST(ServiceMain, CommandWordsAreTakenOffAndTheRestNamesTheConfig)
{
    struct row
    {
        std::vector<std::string> args;
        std::vector<std::string> given;
    };
    // A leading "run" is dropped whatever its case, but only as a whole word: runner.conf stays an
    // argument. Without the word, the arguments pass through unchanged.
    const row rows[] = {
        {{}, {}},
        {{"run"}, {}},
        {{"RUN", "my.conf"}, {"my.conf"}},
        {{"my.conf"}, {"my.conf"}},
        {{"Run", "a.conf", "b.conf"}, {"a.conf", "b.conf"}},
        {{"runner.conf"}, {"runner.conf"}},
    };
    for (const row& r : rows)
    {
        seenCalls = 0;
        EXPECT_EQ(serviceMain(words(r.args), recordingRunner), 7);
        EXPECT_EQ(seenCalls, 1);
        EXPECT_EQ(seenArgs, r.given);
    }
}

TEST(ServiceMain, InstallWordsAreRefusedWithoutRunningTheService)
{
    struct row
    {
        const char* word;
        const char* text;
    };
    const row rows[] = {
        {"install", "install not supported on this platform\n"},
        {"INSTALL", "install not supported on this platform\n"},
        {"Uninstall", "uninstall not supported on this platform\n"},
    };
    // The word is matched without regard to case while the message stays in lower case. The call
    // count shows that the runner was not reached.
    for (const row& r : rows)
    {
        seenCalls = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(serviceMain(words({r.word, "x.conf"}), recordingRunner), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.text);
        EXPECT_EQ(seenCalls, 0);
    }
}

// Runs the signal thread in this process with the signals blocked here.
// Whatever earlier tests left pending is taken first: a write to a closed
// socket on this thread leaves its SIGPIPE pending here, where the signal
// thread never takes it.
class SignalThread : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Blocking comes before the thread starts, as a new thread inherits the mask of its
        // creator. If this thread left the signals open, a kill() to the process could be
        // delivered here and end the test run by its default action.
        ASSERT_EQ(blockSignals(), 0);
        const sigset_t handled = handledSignals();
        // A zero time-out turns sigtimedwait into a poll: it takes one pending signal per call and
        // fails once none is left, which ends the loop.
        const timespec now{};
        while (sigtimedwait(&handled, nullptr, &now) > 0)
        {
        }
        // The events outlive a test, so a signal left set by an earlier one would satisfy a wait
        // too soon.
        for (event* e : all)
        {
            e->reset();
        }
        startSignalThread();
    }
    void TearDown() override
    {
        stopSignalThread();
        stopEvent.reset();
    }

    event* all[5] = {&stopEvent, &sigHupEvent, &sigWinchEvent, &sigUsr1Event, &sigUsr2Event};
};

TEST_F(SignalThread, EachSignalSetsItsEvent)
{
    struct row
    {
        int sig;
        event* e;
    };
    const row rows[] = {
        {SIGHUP, &sigHupEvent},   {SIGWINCH, &sigWinchEvent}, {SIGUSR1, &sigUsr1Event},
        {SIGUSR2, &sigUsr2Event}, {SIGINT, &stopEvent},       {SIGQUIT, &stopEvent},
        {SIGTERM, &stopEvent},
    };
    for (const row& r : rows)
    {
        ASSERT_EQ(kill(getpid(), r.sig), 0);
        EXPECT_TRUE(r.e->timedWait(5000)) << "signal " << r.sig;
        // Reset before the loop, which looks at this event too and expects it to be clear like the
        // others.
        r.e->reset();
        for (event* other : all)
        {
            EXPECT_FALSE(other->timedWait(0)) << "signal " << r.sig << " set another event";
        }
    }
}

TEST_F(SignalThread, PipeAndChildSignalsAreOnlyConsumed)
{
    // Pending standard signals are taken lowest number first, so SIGWINCH
    // (28) arrives only after SIGPIPE (13) and SIGCHLD (17) have been taken.
    ASSERT_EQ(kill(getpid(), SIGPIPE), 0);
    ASSERT_EQ(kill(getpid(), SIGCHLD), 0);
    ASSERT_EQ(kill(getpid(), SIGWINCH), 0);
    EXPECT_TRUE(sigWinchEvent.timedWait(5000));
    for (event* e : all)
    {
        // sigWinchEvent is among these: the successful wait above has already consumed its signal.
        EXPECT_FALSE(e->timedWait(0));
    }
    sigset_t pending;
    // The pending set covers signals sent to the process as well as to this thread, so one that
    // the signal thread had left untaken would show up here.
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    EXPECT_EQ(sigismember(&pending, SIGCHLD), 0);
}

TEST_F(SignalThread, KeepsServingAfterTheStopEventIsSet)
{
    // A stop that arrives while the service restarts must not end the thread:
    // the next cycle still needs its stop signal.
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    ASSERT_TRUE(stopEvent.timedWait(5000));
    // Cleared so that the next wait can succeed only through the second SIGTERM.
    stopEvent.reset();
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    EXPECT_TRUE(stopEvent.timedWait(5000));
    ASSERT_EQ(kill(getpid(), SIGHUP), 0);
    EXPECT_TRUE(sigHupEvent.timedWait(5000));
}

TEST_F(SignalThread, TwoHangUpsBeforeAnyoneLooksGiveOneSignal)
{
    ASSERT_EQ(kill(getpid(), SIGHUP), 0);
    ASSERT_EQ(kill(getpid(), SIGHUP), 0);
    // Sent last and used as a marker. SIGHUP has the lower number and is taken first, so once this
    // event is set the hang-ups have been handled. Whether the two merged while pending or set the
    // event twice, one wait consumes the result.
    ASSERT_EQ(kill(getpid(), SIGUSR2), 0);
    ASSERT_TRUE(sigUsr2Event.timedWait(5000));
    EXPECT_TRUE(sigHupEvent.timedWait(0));
    EXPECT_FALSE(sigHupEvent.timedWait(0));
}

// Records which steps the runner took; its run does what the test asks.
class scriptedService : public stdServiceUnixgeneric
{
public:
    std::function<int()> body = [] { return 0; };
    std::vector<std::string> steps;
    std::vector<std::string> lines;

    class journalSink : public Zelk_logger::element
    {
    public:
        // Keeps a reference to the service's vector, so the lines can still be read after the
        // logger and this sink are gone. The vector must outlive the sink.
        explicit journalSink(std::vector<std::string>& lines) : m_lines(lines) {}
        void log(const Zelk_logger::message& m) override
        {
            m_lines.push_back(Zelk_logger::formatLine(m).substr(19));
        }

    private:
        std::vector<std::string>& m_lines;
    };

    void addStartupLoggers() override
    {
        processLogger->addElement(std::make_unique<Zelk_logger::consoleLogger_element>("t"));
    }
    void setupLoggers(bool) override
    {
        steps.push_back("setupLoggers");
        // The step is recorded before the throw, and no sink has been added by then.
        if (failSetup)
        {
            throw std::runtime_error("no sinks");
        }
        processLogger->addElement(std::make_unique<journalSink>(lines));
    }
    void initialise() override
    {
        steps.push_back("initialise");
        // Sets homeDirectory, which ResultOfRunAndStopAfterIt compares with the current folder
        // plus a final slash.
        setHomeDirectory();
    }
    int run(const argumentList&) override
    {
        steps.push_back("run");
        return body();
    }
    void onStop() override { steps.push_back("onStop"); }

    bool failSetup = false;
};

TEST(ServiceRun, ResultOfRunAndStopAfterIt)
{
    stopEvent.reset();
    scriptedService s;
    s.body = [] { return 3; };
    EXPECT_EQ(s.serve({}), 3);
    // setupLoggers is missing from the list because serve() does not call it itself. A run that
    // needs the full set of sinks has to go through loggerStartup.
    EXPECT_EQ(s.steps, (std::vector<std::string>{"initialise", "run", "onStop"}));
    EXPECT_TRUE(stopEvent.timedWait(0));
    EXPECT_EQ(homeDirectory.toStdString(), std::filesystem::current_path().string() + "/");
    // serve() leaves stopEvent set, and it is shared with the tests that follow.
    stopEvent.reset();
}

TEST(ServiceRun, EscapedFailureGivesMinusOneAndOneErrorLineOnStandardError)
{
    struct row
    {
        std::function<int()> body;
        std::string line;
    };
    // The second row throws an int, which has no what() text, so the line falls back to "Unknown
    // exception".
    const row rows[] = {
        {[]() -> int { throw std::runtime_error("boom"); }, "\tE\tmsg:<***>\tboom\n"},
        {[]() -> int { throw 42; }, "\tE\tmsg:<***>\tUnknown exception\n"},
    };
    for (const row& r : rows)
    {
        scriptedService s;
        s.body = r.body;
        testing::internal::CaptureStderr();
        // Standard output is captured just to keep it out of the test report; the text is dropped.
        testing::internal::CaptureStdout();
        EXPECT_EQ(s.serve({}), -1);
        const std::string err = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        // Guards the substr below, which throws when the text is shorter than the time stamp.
        ASSERT_GE(err.size(), 19u);
        EXPECT_EQ(err.substr(19), r.line);
        // onStop is still reached after run() has thrown.
        EXPECT_EQ(s.steps.back(), "onStop");
        EXPECT_EQ(processLogger, nullptr);
    }
    stopEvent.reset();
}

TEST(ServiceLogger, StartupAndShutdownLines)
{
    scriptedService s;
    s.loggerStartup("2.0.0.51", false);
    ASSERT_NE(processLogger, nullptr);
    processLog(makeInfoMessage("between"));
    s.loggerShutdown();
    EXPECT_EQ(processLogger, nullptr);
    // The version given to loggerStartup appears in the second line. Lines from the logger itself
    // carry a <***> field, while the one sent through processLog does not.
    EXPECT_EQ(s.lines, (std::vector<std::string>{
                           "\tI\tmsg:<***>\tLogger startup\n",
                           "\tI\tmsg:<***>\tversion 2.0.0.51\n",
                           "\tI\tmsg:between\n",
                           "\tI\tmsg:<***>\tLogger shutdown\n",
                       }));
}

TEST(ServiceLogger, FailedStartupLeavesNoLogger)
{
    scriptedService s;
    s.failSetup = true;
    EXPECT_THROW(s.loggerStartup("v", false), std::runtime_error);
    EXPECT_EQ(processLogger, nullptr);
    // Shutting down with no logger in place must be harmless, as a caller may do so after a failed
    // start.
    s.loggerShutdown();
}

TEST(ServiceLogger, StartupReplacesAnEarlierLogger)
{
    scriptedService s;
    s.loggerStartup("1", false);
    s.loggerStartup("2", false);
    s.loggerShutdown();
    // Two loggers write three lines each: startup, version and shutdown. Index 2 is therefore the
    // first one's shutdown and index 4 the second one's version.
    EXPECT_EQ(s.lines.size(), 6u) << "the first logger is shut down and its lines written";
    EXPECT_EQ(s.lines[2], "\tI\tmsg:<***>\tLogger shutdown\n");
    EXPECT_EQ(s.lines[4], "\tI\tmsg:<***>\tversion 2\n");
}

TEST(ProcessLog, WithoutALoggerLinesGoStraightToTheConsole)
{
    // The test depends on earlier ones having shut their logger down.
    ASSERT_EQ(processLogger, nullptr);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    processLog(makeErrorMessage("bad"));
    logWarnf("%d %s", 12, "apples");
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(err.substr(19), "\tE\tmsg:bad\n");
    EXPECT_EQ(out.substr(19), "\tW\tmsg:12 apples\n");
}

TEST(ProcessLog, FormattedTextIsCutToTheBuffer)
{
    scriptedService s;
    s.loggerStartup("v", false);
    logInfof("%s", std::string(2000, 'x').c_str());
    s.loggerShutdown();
    // Startup, version, the cut text and shutdown make four lines, so the text is at index 2. Of
    // its 2000 characters 1023 remain, and the rest is dropped without an error.
    ASSERT_EQ(s.lines.size(), 4u);
    EXPECT_EQ(s.lines[2], "\tI\tmsg:" + std::string(1023, 'x') + "\n");
}

} // namespace
