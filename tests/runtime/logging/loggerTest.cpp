/*
 * Drives loggerThread with small sinks that live in memory and checks what reaches them, in which
 * order, and when they are closed and deleted. log() puts messages in a queue, the thread begun by
 * start() hands them to the sinks, and a stop message ends it so that join() can return. What the
 * sinks see goes into a journal declared before the logger, so it can still be read after the
 * logger is gone. The last tests look at messages alone, without a thread.
 */
#include "runtime/logging/logger.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

// Records what the logger hands it, in order, into a journal that outlives it.
struct journal
{
    std::vector<std::string> entries;
};

// Writes one journal entry for each call it gets, led by its name: "a W hello" for a warning, "a
// close" for a close. Its destructor writes too, so the journal must outlive whichever logger owns
// the sink.
class recordingSink : public Zelk_logger::element
{
public:
    recordingSink(journal& j, std::string name, bool failing = false)
        : m_journal(j), m_name(std::move(name)), m_failing(failing)
    {
    }
    ~recordingSink() override { m_journal.entries.push_back(m_name + " deleted"); }

    void log(const Zelk_logger::message& m) override
    {
        // Looked up with find because a message may have no "msg" field. Such a message is entered
        // as "-" instead of throwing here.
        const auto it = m.fields().find(uniString::utf8("msg"));
        const std::string text = it == m.fields().end() ? std::string("-") : it->second.toStdString();
        m_journal.entries.push_back(m_name + " " + m.type() + " " + text);
        // Thrown only after the entry is made, so a failed attempt still shows in the journal.
        if (m_failing)
        {
            throw std::runtime_error(m_name + " broke");
        }
    }
    void rotate() override { m_journal.entries.push_back(m_name + " rotate"); }
    void close() override { m_journal.entries.push_back(m_name + " close"); }

private:
    journal& m_journal;
    std::string m_name;
    bool m_failing;
};

class refusingSink : public Zelk_logger::element
{
public:
    void open() override { throw std::runtime_error("no"); }
    void log(const Zelk_logger::message&) override {}
};

// Leaves no trace in the journal. It is there as a second kind of sink that must survive when
// recordingSink is removed.
class quietSink : public Zelk_logger::element
{
public:
    void log(const Zelk_logger::message&) override {}
};

// The stop message is queued before the thread starts, so the thread works through what was queued
// earlier and then ends by itself. Anything logged after this call waits for the next start.
void runUntilStopped(loggerThread& t)
{
    t.log(makeLoggerStopMessage());
    t.start();
    ASSERT_EQ(t.join(), 0);
}

TEST(Logger, WritesEveryMessageQueuedBeforeTheStopInOrder)
{
    journal j;
    loggerThread t;
    t.addElement(std::make_unique<recordingSink>(j, "a"));
    // Started before anything is queued, so messages arrive while the thread is running. The other
    // tests that start a thread fill the queue first.
    t.start();
    for (int i = 0; i < 50; ++i)
    {
        t.log(makeInfoMessage(uniString::utf8(std::to_string(i))));
    }
    t.log(makeLoggerStopMessage());
    ASSERT_EQ(t.join(), 0);
    ASSERT_EQ(j.entries.size(), 50u);
    for (int i = 0; i < 50; ++i)
    {
        EXPECT_EQ(j.entries[i], "a I " + std::to_string(i));
    }
}

TEST(Logger, RotateMessageRotatesEverySinkAndWritesNothing)
{
    journal j;
    loggerThread t;
    t.addElement(std::make_unique<recordingSink>(j, "a"));
    t.addElement(std::make_unique<recordingSink>(j, "b"));
    t.log(makeLoggerRotateMessage());
    runUntilStopped(t);
    EXPECT_EQ(j.entries, (std::vector<std::string>{"a rotate", "b rotate"}));
}

TEST(Logger, FailingSinkIsReportedToEverySinkAndTheRestStillWrite)
{
    journal j;
    loggerThread t;
    t.addElement(std::make_unique<recordingSink>(j, "a", true));
    t.addElement(std::make_unique<recordingSink>(j, "b"));
    t.log(makeWarningMessage("hello"));
    runUntilStopped(t);
    // Sink "a" throws on "hello", and the report of that goes to both sinks before "b" gets
    // "hello" itself. So "b" sees the error ahead of the message that caused it.
    EXPECT_EQ(j.entries,
              (std::vector<std::string>{
                  "a W hello",
                  "a E a broke", // the report reaches the failing sink too, and its failure is swallowed
                  "b E a broke",
                  "b W hello",
              }));
}

TEST(Logger, MessagesQueuedWhileStoppedAreWrittenAfterARestart)
{
    journal j;
    loggerThread t;
    t.addElement(std::make_unique<recordingSink>(j, "a"));
    t.log(makeInfoMessage("first"));
    runUntilStopped(t);
    // Logged when the thread has already been joined. It has to stay in the queue until the same
    // object is started again.
    t.log(makeInfoMessage("while stopped"));
    runUntilStopped(t);
    EXPECT_EQ(j.entries, (std::vector<std::string>{"a I first", "a I while stopped"}));
}

TEST(Logger, DestructionClosesEverySinkThenDeletesThem)
{
    journal j;
    {
        loggerThread t;
        t.addElement(std::make_unique<recordingSink>(j, "a"));
        t.addElement(std::make_unique<recordingSink>(j, "b"));
        t.log(makeInfoMessage("dropped with the queue"));
    }
    // The thread was never started, so the queued message leaves no entry. Both sinks are closed
    // before either is deleted.
    EXPECT_EQ(j.entries, (std::vector<std::string>{"a close", "b close", "a deleted", "b deleted"}));
}

TEST(Logger, SinkWhoseOpenFailsIsNotAdded)
{
    loggerThread t;
    EXPECT_THROW(t.addElement(std::make_unique<refusingSink>()), std::runtime_error);
    // The sink is opened as part of adding it, and the exception reaches the caller with the list
    // unchanged.
    EXPECT_EQ(t.elementCount(), 0u);
}

TEST(Logger, RemoveElementsTakesOnlyThatKind)
{
    journal j;
    loggerThread t;
    t.addElement(std::make_unique<recordingSink>(j, "a"));
    t.addElement(std::make_unique<quietSink>());
    t.addElement(std::make_unique<recordingSink>(j, "b"));
    // Asking for a kind that is not in the list leaves all three sinks in place.
    t.removeElements<refusingSink>();
    EXPECT_EQ(t.elementCount(), 3u);
    t.removeElements<recordingSink>();
    EXPECT_EQ(t.elementCount(), 1u);
    // Unlike on destruction, each sink is closed and deleted before the next one is touched.
    EXPECT_EQ(j.entries, (std::vector<std::string>{"a close", "a deleted", "b close", "b deleted"}));
}

TEST(LogMessage, BuildersCarryTheirTypeAndTheTextUnderMsg)
{
    struct row
    {
        Zelk_logger::message (*make)(const uniString::utf8&);
        char letter;
    };
    const row rows[] = {
        {makeErrorMessage, 'E'}, {makeWarningMessage, 'W'}, {makeInfoMessage, 'I'}, {makeDebugMessage, 'D'}};
    for (const row& r : rows)
    {
        // Even an empty text must give a "msg" field, so a sink can tell it from a message without
        // one.
        const Zelk_logger::message m = r.make("");
        EXPECT_EQ(m.typeCode(), r.letter);
        ASSERT_EQ(m.fields().size(), 1u);
        EXPECT_EQ(m.fields().begin()->first, "msg");
        EXPECT_TRUE(m.fields().begin()->second.empty());
        EXPECT_EQ(m.timeStamp().size(), 19u);
    }
    // The two control messages use the codes 0 and 1 where ordinary messages have a letter, so
    // they cannot be mistaken for text to write.
    EXPECT_EQ(makeLoggerStopMessage().typeCode(), 0);
    EXPECT_EQ(makeLoggerRotateMessage().typeCode(), 1);
    EXPECT_TRUE(makeLoggerStopMessage().fields().empty());
}

TEST(LogMessage, TypeCodeMReadsAsE)
{
    // type() and typeCode() differ here: the first gives the letter to show, the second the code
    // the message was built with.
    const Zelk_logger::message m('M', {});
    EXPECT_EQ(m.type(), 'E');
    EXPECT_EQ(m.typeCode(), 'M');
}

} // namespace
