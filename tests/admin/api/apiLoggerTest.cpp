// The API's log buffer as a sink of a real logger thread, and as the
// service's logger set-up installs it.
#include "admin/server/adminInterface.h"
#include "admin/api/apiLogger_element.h"
#include "config/access/config.h"
#include "control/service/mirolane_service.h"
#include "control/service/stdServiceUnix.h"
#include "runtime/logging/logger.h"
#include "runtime/logging/processLogger.h"

#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace
{

// A message without a "msg" field gives an empty string.
std::string text(const Zelk_logger::message& m)
{
    const auto found = m.fields().find(uniString::utf8("msg"));
    return found == m.fields().end() ? std::string() : found->second.toStdString();
}

std::vector<std::string> texts(const std::deque<Zelk_logger::message>& messages)
{
    std::vector<std::string> result;
    for (const auto& m : messages)
    {
        result.push_back(std::string(1, m.type()) + " " + text(m));
    }
    return result;
}

// Runs a logger thread whose only sink is a new API buffer, writes the
// messages through it and stops it, so that every message has arrived.
class bufferedLogger
{
public:
    bufferedLogger()
    {
        // The plain pointer has to be taken before the move, since the logger owns the buffer
        // afterwards. The pointer stays usable as long as the logger member keeps its sinks.
        auto sink = std::make_unique<apiLogger_element>();
        buffer = sink.get();
        logger.addElement(std::move(sink));
        logger.start();
    }
    void write(int count, int firstNumber = 0)
    {
        for (int i = 0; i < count; ++i)
        {
            logger.log(makeInfoMessage("line " + std::to_string(firstNumber + i)));
        }
    }
    // The stop message queues up behind the lines already written, and join waits until the thread
    // has worked through them. Reading the buffer earlier could miss lines.
    void drain()
    {
        logger.log(makeLoggerStopMessage());
        logger.join();
    }

    loggerThread logger;
    apiLogger_element* buffer = nullptr;
};

TEST(ApiLogBuffer, KeepsTheNewestHundredAndCountsTheRest)
{
    struct row
    {
        int written;
        std::vector<std::string> firstTwo;
        std::size_t taken;
    };
    const row rows[] = {
        {3, {"I line 0", "I line 1"}, 3},
        {100, {"I line 0", "I line 1"}, 100},
        {101, {"W 1 messages skipped.", "I line 1"}, 101},
        {105, {"W 5 messages skipped.", "I line 5"}, 101},
    };
    for (const row& r : rows)
    {
        bufferedLogger log;
        log.write(r.written);
        log.drain();
        // The deque starts with an old message to show that taking replaces its content and does
        // not append to it.
        std::deque<Zelk_logger::message> out{makeInfoMessage("stale")};
        log.buffer->takeMessages(out);
        const std::vector<std::string> got = texts(out);
        // This has to stop the test on a mismatch, because the next check reads the first two
        // elements.
        ASSERT_EQ(got.size(), r.taken) << r.written;
        EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 2), r.firstTwo) << r.written;
        EXPECT_EQ(got.back(), "I line " + std::to_string(r.written - 1)) << r.written;

        log.buffer->takeMessages(out);
        EXPECT_TRUE(out.empty()) << "every message is handed out once, the skipped count too";
    }
}

TEST(ApiLogBuffer, TheNewestLivingBufferIsTheCurrentOne)
{
    auto first = std::make_unique<apiLogger_element>();
    EXPECT_EQ(currentApiLogger(), first.get());
    auto second = std::make_unique<apiLogger_element>();
    EXPECT_EQ(currentApiLogger(), second.get());
    first.reset();
    EXPECT_EQ(currentApiLogger(), second.get()) << "an older buffer going away leaves the current one";
    second.reset();
    EXPECT_EQ(currentApiLogger(), nullptr);
}

// Starts the loggers through the service itself, with a configuration file written for each case.
class ServiceLoggers : public ::testing::Test
{
protected:
    void SetUp() override { installAdminInterface(); }
    void TearDown() override
    {
        // Also runs after the test that has already shut the loggers down, so a second shutdown
        // must do no harm.
        service.loggerShutdown();
        gConfig.clearAll();
    }

    // Clears the old settings before loading the new file, so only the two written here apply.
    // With screenlog at 0 the log file is the output that the tests switch.
    void useConfig(const std::string& logFile)
    {
        gConfig.clearAll();
        const std::string path = dir.file("logger.conf");
        testSupport::writeFile(path, "screenlog=0\nlogfile=" + logFile + "\n");
        ASSERT_TRUE(gConfig.loadConfigFile(path));
    }

    testSupport::tempDir dir;
    stdServiceUnix<mirolane_service, config> service;
};

TEST_F(ServiceLoggers, RepointingTheLogFileKeepsOneBufferWithTheStartupLines)
{
    useConfig(dir.file("first.log"));
    service.loggerStartup("v", false);
    apiLogger_element* buffer = currentApiLogger();
    ASSERT_NE(buffer, nullptr);
    // Counted after the first start, as the figure that the second start with a different log file
    // must not change.
    const std::size_t sinks = processLogger->elementCount();

    useConfig(dir.file("second.log"));
    service.loggerStartup("v", true);
    EXPECT_EQ(currentApiLogger(), buffer);
    EXPECT_EQ(processLogger->elementCount(), sinks) << "the file sink was replaced, no buffer added";
    processLog(makeInfoMessage("after"));
    service.loggerShutdown();
    EXPECT_EQ(currentApiLogger(), nullptr) << "the logger's end took its buffer along";
}

TEST_F(ServiceLoggers, TheBufferSeesTheStartupLinesAndEachCycleGetsItsOwn)
{
    useConfig(dir.file("cycle.log"));
    service.loggerStartup("9.9", false);
    apiLogger_element* buffer = currentApiLogger();
    ASSERT_NE(buffer, nullptr);
    // Stopping the logger thread delivers everything queued so far.
    processLogger->log(makeLoggerStopMessage());
    processLogger->join();
    std::deque<Zelk_logger::message> out;
    buffer->takeMessages(out);
    // Exactly two lines are expected, and the second carries the version text that was handed to
    // loggerStartup.
    EXPECT_EQ(texts(out), (std::vector<std::string>{"I <***>\tLogger startup", "I <***>\tversion 9.9"}));
    // The logger was stopped by hand above, so it is dropped here before the next start sets up a
    // new one.
    processLogger.reset();

    service.loggerStartup("9.9", false);
    // Only checks that a buffer exists. Comparing it with the old pointer would prove nothing, as
    // a new object may get the same address.
    EXPECT_NE(currentApiLogger(), nullptr);
}

} // namespace
