/*
 * Drives logger startup and shutdown through a service object and checks the outcome in real files
 * inside a temporary folder. A test sets the log options in the process-wide configuration, starts
 * the logger, and shuts it down before looking at the files. Because that configuration is shared
 * by the whole process, the fixture copies it before a test and puts it back afterwards.
 */
#include "control/configStandIn.h"
#include "control/mirolane_service.h"
#include "control/stdServiceUnix.h"

#include "runtime/processLogger.h"

#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using testSupport::readFile;
using testSupport::tempDir;

class LoggerSetup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        saved = processConfig();
        processConfig().screenlog = false;
    }
    void TearDown() override
    {
        // A test may already have shut the logger down, or its startup may have thrown, so this
        // call must tolerate having nothing to stop.
        service.loggerShutdown();
        processConfig() = saved;
    }

    configStandIn saved;
    tempDir dir;
    stdServiceUnix<mirolane_service, configStandIn> service;
};

bool has(const std::string& text, const std::string& line)
{
    return text.find(line) != std::string::npos;
}

TEST_F(LoggerSetup, RepointingMovesEveryLaterLineToTheNewFileOnly)
{
    const std::string first = dir.file("first.log");
    const std::string second = dir.file("second.log");
    processConfig().logfile = first;
    service.loggerStartup("2.0.0.51", false);
    processLog(makeInfoMessage("before"));

    processConfig().logfile = second;
    // With true the new file opens with the "updating log file" line instead of the startup line.
    service.loggerStartup("2.0.0.51", true);
    processLog(makeInfoMessage("after"));
    // Shutting down before the reads puts the shutdown line into second.log, where it is checked.
    service.loggerShutdown();

    const std::string a = readFile(first);
    const std::string b = readFile(second);
    EXPECT_TRUE(has(a, "\tI\tmsg:<***>\tLogger startup\n"));
    EXPECT_TRUE(has(a, "\tI\tmsg:before\n"));
    EXPECT_FALSE(has(a, "after")) << "the old file sink must be gone";
    EXPECT_FALSE(has(a, "Logger shutdown"));
    EXPECT_TRUE(has(b, "\tI\tmsg:[MAIN] Logger updating log file to use\n"));
    EXPECT_TRUE(has(b, "\tI\tmsg:after\n"));
    EXPECT_TRUE(has(b, "\tI\tmsg:<***>\tLogger shutdown\n"));
    EXPECT_FALSE(has(b, "before"));
}

TEST_F(LoggerSetup, LoggingOffWritesNoFile)
{
    processConfig().logfile = dir.file("unused.log");
    processConfig().log = false;
    service.loggerStartup("v", false);
    service.loggerShutdown();
    EXPECT_FALSE(std::filesystem::exists(dir.file("unused.log")));
}

TEST_F(LoggerSetup, UnopenableLogFileFailsTheStartupAndLeavesNoLogger)
{
    // The folder "missing" is never created, so opening the file fails.
    processConfig().logfile = dir.file("missing/mirolane.log");
    EXPECT_THROW(service.loggerStartup("v", false), std::runtime_error);
    EXPECT_EQ(processLogger, nullptr);
}

} // namespace
