// One cycle of the service: the banner lines, and a body that ends in an
// exception, which is logged and ends the cycles without a restart.
#include "config/access/config.h"
#include "control/service/stdServiceUnix.h"

#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace
{

using testSupport::readFile;
using testSupport::tempDir;
using testSupport::writeFile;

// How the stand-in service body ends: with a code or with an exception.
enum class ending
{
    restartThenZero,
    standardException,
    otherException
};

struct bodyScript
{
    static inline ending how = ending::restartThenZero;
    static inline int calls = 0;
};

struct scriptedService
{
    int mainBody(stdServiceBase&)
    {
        ++bodyScript::calls;
        switch (bodyScript::how)
        {
        case ending::standardException:
            throw std::runtime_error("boom");
        case ending::otherException:
            throw 7;
        case ending::restartThenZero:
            break;
        }
        return bodyScript::calls == 1 ? restartCode : 0;
    }
};

class ServiceCycle : public ::testing::Test
{
protected:
    void TearDown() override { gConfig.clearAll(); }

    // Runs the service on a config whose log goes to the test's folder; the
    // log text afterwards.
    std::string runWith(ending how, int& result)
    {
        bodyScript::how = how;
        bodyScript::calls = 0;
        const std::string config = dir.file("cycle.conf");
        writeFile(config, "screenlog=0\nlogfile=" + log + "\n");
        stdServiceUnix<scriptedService, ::config> service;
        result = service.run({uniString::utf8(config)});
        return readFile(log);
    }

    static int count(const std::string& text, const std::string& part)
    {
        int n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        {
            ++n;
        }
        return n;
    }

    tempDir dir;
    const std::string log = dir.file("cycle.log");
};

TEST_F(ServiceCycle, ABannerDebugLineFollowsTheVersionAndARestartRunsTheBodyAgain)
{
    int result = -1;
    const std::string text = runWith(ending::restartThenZero, result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(bodyScript::calls, 2);
    // Each cycle starts its log file afresh: the text is the second cycle's.
    EXPECT_EQ(count(text, "\tD\tmsg:<***>\t\n"), 1) << text;
    const std::size_t version = text.find("<***>\tversion ");
    ASSERT_NE(version, std::string::npos) << text;
    EXPECT_LT(version, text.find("\tD\tmsg:<***>\t\n")) << text;
}

TEST_F(ServiceCycle, AnExceptionFromTheBodyIsLoggedAndEndsTheCycles)
{
    const struct
    {
        ending how;
        std::string line;
    } cases[] = {
        {ending::standardException, "\tE\tmsg:<***>\tException in main: boom\n"},
        {ending::otherException, "\tE\tmsg:<***>\tUnknown exception in main()\n"},
    };
    for (const auto& c : cases)
    {
        int result = 0;
        const std::string text = runWith(c.how, result);
        EXPECT_EQ(result, -1) << c.line;
        EXPECT_EQ(bodyScript::calls, 1) << c.line;
        const std::size_t at = text.find(c.line);
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_NE(text.find("<***>\tLogger shutdown", at), std::string::npos) << text;
        std::filesystem::remove(log);
    }
}

} // namespace
