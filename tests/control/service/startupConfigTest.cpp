// The configuration steps of start-up and exit, through the real daemon.
#include "tests/support/daemonProcess.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace
{

using testSupport::daemonProcess;
using testSupport::exitStatus;
using testSupport::readFile;
using testSupport::tempDir;
using testSupport::waitForText;
using testSupport::writeFile;

// Starts the daemon twice, with configrewrite off and on, and compares its log and config file
// after a clean exit. Each pass uses its own folder and a config holding one unknown item and a
// comment. The log must show the unknown item as a warning, not as a reason to stop, and the file
// must either lose that item or stay untouched.
TEST(StartupConfig, LoadMessagesAreWarningsAndTheRewriteFollowsConfigrewrite)
{
    for (const bool rewrite : {false, true})
    {
        tempDir dir;
        testSupport::daemonReaper started;
        const std::string log = dir.file("station.log");
        const std::string path = dir.file("station.conf");
        const std::string original = "logfile=" + log + "\nfoo=1\nconfigrewrite=" + (rewrite ? "1" : "0") +
                                     "\nadminport=1234\n# a comment\n";
        writeFile(path, original);
        const daemonProcess c = testSupport::spawnDaemon(dir, {path});
        started.watch(c.pid);
        ASSERT_TRUE(waitForText(log, "\tI\tmsg:[MAIN] Loaded config from " + path + "\n")) << rewrite;
        ASSERT_EQ(::kill(c.pid, SIGTERM), 0);
        EXPECT_EQ(exitStatus(c.pid), 0);

        const std::string lines = readFile(log);
        const std::size_t warning = lines.find("\tW\tmsg:[CONFIG] Invalid item on line 2 of `" + path + "' -> foo\n");
        EXPECT_NE(warning, std::string::npos);
        EXPECT_LT(warning, lines.find("** Zandrovia Omnivela Content Provider"))
            << "warnings come before the banner";
        EXPECT_NE(lines.find("\tI\tmsg:[Zandrovia] PLIX/posix(bsd) v2.0.0.51 (Jul 29 2011) starting up...\n"),
                  std::string::npos);

        // Read after the exit, so that no later write by the daemon can escape the comparison.
        const std::string after = readFile(path);
        if (rewrite)
        {
            // Lines are looked for whole, the first one as well.
            EXPECT_NE(("\n" + after).find("\nadminport=1234\n"), std::string::npos) << after;
            EXPECT_NE(("\n" + after).find("\nconfigrewrite=1\n"), std::string::npos);
            EXPECT_EQ(after.find("foo"), std::string::npos);
        }
        else
        {
            // Without the rewrite the file stays the same byte for byte, unknown item and comment
            // included.
            EXPECT_EQ(after, original);
        }
    }
}

} // namespace
