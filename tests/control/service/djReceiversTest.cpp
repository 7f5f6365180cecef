// The DJ input of a cycle: which receivers djport and djport2 open, the
// start-up lines, a busy port stopping all of them, and a restart moving
// them to new ports.
#include "control/service/djReceivers.h"

#include "config/access/config.h"
#include "tests/support/freshConfig.h"
#include "tests/support/localPorts.h"
#include "tests/support/logCapture.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <string>

#include <sys/socket.h>
#include <unistd.h>

namespace
{

// Each test gets its own log capture and temporary directory, writes a configuration through
// configure() and then drives a djReceivers object directly, probing the ports with real
// connections. The destructor empties the process-wide gConfig, so one test's ports don't carry
// over into the next.
class DjReceivers : public ::testing::Test
{
protected:
    ~DjReceivers() override { gConfig.clearAll(); }

    // Only loads the settings; running receivers take them up at the next start() or restart(). A
    // failed ASSERT here returns from this helper, not from the calling test.
    void configure(int djport, int djport2)
    {
        // The counter gives each call in a test its own file: dj1.conf, then dj2.conf.
        const std::string path = dir.file("dj" + std::to_string(++files) + ".conf");
        testSupport::writeFile(path, "djport=" + std::to_string(djport) + "\ndjport2=" + std::to_string(djport2) + "\n");
        ASSERT_TRUE(testSupport::loadFreshConfig(path));
    }

    testSupport::logCapture log;
    testSupport::tempDir dir;
    int files = 0;
};

TEST_F(DjReceivers, EachPortOpensItsReceiver)
{
    const int a = testSupport::freePortPair();
    int b = testSupport::freePortPair();
    // Both pairs must stay apart: with a at 8000, a b of 7999, 8000 or 8001 is drawn again, since
    // the title page takes a and the ICY-style port a + 1.
    while (b == a || b == a + 1 || b + 1 == a)
    {
        b = testSupport::freePortPair();
    }
    struct portCase
    {
        int djport;
        int djport2;
        bool titlePage;
        bool icy;
        bool framed;
    };
    const portCase cases[] = {
        {a, b, true, true, true},
        {a, 0, true, true, false},
        {0, b, false, false, true},
        {0, 0, false, false, false},
    };
    for (const portCase& c : cases)
    {
        configure(c.djport, c.djport2);
        djReceivers receivers;
        receivers.start();
        // Probes a and b rather than c.djport and c.djport2, so a row with 0 proves that the port
        // stays closed.
        EXPECT_EQ(testSupport::accepting(a), c.titlePage) << c.djport << "/" << c.djport2;
        EXPECT_EQ(testSupport::accepting(a + 1), c.icy) << c.djport << "/" << c.djport2;
        EXPECT_EQ(testSupport::accepting(b), c.framed) << c.djport << "/" << c.djport2;
        // Stopping frees the ports, which the next row opens again.
        receivers.stop();
        EXPECT_FALSE(testSupport::accepting(a));
        EXPECT_FALSE(testSupport::accepting(a + 1));
        EXPECT_FALSE(testSupport::accepting(b));
    }
    // The logger thread writes the lines in its own time.
    EXPECT_TRUE(log.waitFor('I', "[MAIN] Calyxtone 2 receiver thread starting", std::chrono::seconds(30), 2));
    // Two lines, because only the first and third rows set djport2.
    EXPECT_TRUE(log.waitFor('I', "[MAIN] Broadcast Receiver thread starting", std::chrono::seconds(30), 2));
}

TEST_F(DjReceivers, ABusyPortStopsAllOfThemAndStartUpGoesOn)
{
    const int a = testSupport::freePortPair();
    int b = testSupport::freePortPair();
    while (b == a || b == a + 1 || b + 1 == a)
    {
        b = testSupport::freePortPair();
    }
    // Holds only the ICY-style port; the title page's port a stays free, so its being closed below
    // is the receivers' doing.
    const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = testSupport::loopback(a + 1);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(blocker, 1), 0);
    configure(a, b);
    djReceivers receivers;
    receivers.start();
    EXPECT_TRUE(log.waitFor("E [MAIN] Error opening port " + std::to_string(a + 1)));
    EXPECT_FALSE(testSupport::accepting(b)) << "the framed receiver that had started is stopped too";
    EXPECT_FALSE(testSupport::accepting(a)) << "no title page without the DJ port";
    ::close(blocker);

    // Busy title page: the ICY-style receiver goes again.
    const int page = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in pageAddress = testSupport::loopback(a);
    ASSERT_EQ(::bind(page, reinterpret_cast<const sockaddr*>(&pageAddress), sizeof pageAddress), 0);
    ASSERT_EQ(::listen(page, 1), 0);
    // Same configuration, but a + 1 is free again and a is taken, so this start gets past the
    // ICY-style port and fails at the title page.
    receivers.restart();
    EXPECT_TRUE(log.waitFor("E [MAIN] Unable to create DJ web server for metadata updates!"));
    EXPECT_FALSE(testSupport::accepting(a + 1));
    ::close(page);
}

TEST_F(DjReceivers, ARestartMovesThemToTheNewPorts)
{
    const int first = testSupport::freePortPair();
    int second = testSupport::freePortPair();
    while (second == first || second == first + 1 || second + 1 == first)
    {
        second = testSupport::freePortPair();
    }
    configure(first, 0);
    djReceivers receivers;
    receivers.start();
    ASSERT_TRUE(testSupport::accepting(first + 1));
    // Loaded while the receivers still hold the first pair; restart() has to close those ports and
    // open the new ones.
    configure(second, 0);
    receivers.restart();
    EXPECT_FALSE(testSupport::accepting(first + 1));
    EXPECT_TRUE(testSupport::accepting(second + 1));
    EXPECT_TRUE(testSupport::accepting(second));
}

} // namespace
