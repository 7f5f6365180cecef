/*
 * Drives the service's logger setup through real files: each case loads a config into the global
 * gConfig, calls loggerStartup and then looks at what reached the disk. The config has to be
 * loaded first, because startup takes the log path from it. gConfig and the logger outlive a
 * single case, so TearDown resets both.
 */
#include "config/access/config.h"
#include "control/service/mirolane_service.h"
#include "control/service/stdServiceUnix.h"

#include "runtime/logging/processLogger.h"

#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using testSupport::readFile;
using testSupport::tempDir;
using testSupport::writeFile;

class LoggerSetup : public ::testing::Test
{
protected:
    // Also runs after cases that have shut the logger down themselves or never got one, so
    // loggerShutdown must cope with being called again.
    void TearDown() override
    {
        service.loggerShutdown();
        gConfig.clearAll();
    }

    // Loads a config file of the given lines, console logging off.
    void useConfig(const std::string& lines)
    {
        // Without this, keys from an earlier load could linger when a case loads a second config.
        gConfig.clearAll();
        const std::string path = dir.file("logger.conf");
        writeFile(path, "screenlog=0\n" + lines);
        ASSERT_TRUE(gConfig.loadConfigFile(path));
    }

    tempDir dir;
    stdServiceUnix<mirolane_service, config> service;
};

bool has(const std::string& text, const std::string& line)
{
    return text.find(line) != std::string::npos;
}

TEST_F(LoggerSetup, RepointingMovesEveryLaterLineToTheNewFileOnly)
{
    const std::string first = dir.file("first.log");
    const std::string second = dir.file("second.log");
    useConfig("logfile=" + first + "\n");
    service.loggerStartup("2.0.0.51", false);
    processLog(makeInfoMessage("before"));

    useConfig("logfile=" + second + "\n");
    // Passing true repoints a logger that is already running: the second file is expected to open
    // with the updating line, not the startup line.
    service.loggerStartup("2.0.0.51", true);
    processLog(makeInfoMessage("after"));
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
    useConfig("logfile=" + dir.file("unused.log") + "\nlog=0\n");
    service.loggerStartup("v", false);
    service.loggerShutdown();
    EXPECT_FALSE(std::filesystem::exists(dir.file("unused.log")));
}

TEST_F(LoggerSetup, UnopenableLogFileFailsTheStartupAndLeavesNoLogger)
{
    // Nothing creates the subdirectory, so the file cannot be opened.
    useConfig("logfile=" + dir.file("missing/mirolane.log") + "\n");
    EXPECT_THROW(service.loggerStartup("v", false), std::runtime_error);
    EXPECT_EQ(processLogger, nullptr);
}

} // namespace
