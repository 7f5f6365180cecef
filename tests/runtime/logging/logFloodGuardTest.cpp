/*
 * Checks that log lines are held to a number per second for each kind, and that what was held back
 * is reported later in one counting line. judge() answers for a single line and hands over any
 * counts that are due, while dueCounts() and takeCounts() fetch counts alone. Some tests pass
 * made-up time points, so that minutes go by at once; those that rely on the guard's own idea of
 * the time give it a testClock. The rest cover the helpers that word a span, a kind and a number.
 */
#include "runtime/logging/logFloodGuard.h"

#include "tests/support/logCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace
{

using clock = logFloodGuard::clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

std::string textOf(const Zelk_logger::message& m)
{
    return m.fields().at("msg").toStdString();
}

// Offers the same line again and again, always as kind "login" and at one single moment, and
// returns how many may be written. Counts that come with the verdicts are dropped.
int written(logFloodGuard& guard, const std::string& peer, clock::time_point at, int lines)
{
    int count = 0;
    for (int i = 0; i < lines; ++i)
    {
        count += guard.judge(makeWarningMessage("refused " + peer), "login", peer, at).write ? 1 : 0;
    }
    return count;
}

// Each new address used to bring three fresh lines a second: 200
// addresses wrote megabytes a minute.
TEST(LogFloodGuard, AFewLinesASecondPerKindOverAllPeersTogether)
{
    logFloodGuard guard(3);
    const clock::time_point t0 = clock::now();
    EXPECT_EQ(written(guard, "10.0.0.1", t0, 1000), 3);
    int fromOthers = 0;
    for (int n = 0; n < 12000; ++n)
    {
        fromOthers += written(guard, "10.1." + std::to_string(n / 256) + "." + std::to_string(n % 256), t0, 1);
    }
    EXPECT_EQ(fromOthers, 0) << "the kind's share of this second is spent";
    // Another kind has its own share.
    EXPECT_TRUE(guard.judge(makeWarningMessage("x"), "title", "10.0.0.1", t0).write);
    // The next second brings a new share.
    EXPECT_EQ(written(guard, "10.0.0.2", t0 + milliseconds(1001), 10), 3);
}

TEST(LogFloodGuard, CountsWhatWasHeldBackOnceAMinuteWithTheAddressesItCameFrom)
{
    struct flood
    {
        int addresses;
        int linesEach;
        const char* count;
    };
    // Three lines are always written, so the rows leave 41233 - 3 = 41,230, 200 * 3 - 3 = 597 and
    // 12000 - 3 = 11,997. In the second row the first address uses up all three and 199 remain; in
    // the third, three addresses use one each. The text quoted is that of the last line held back:
    // 11999 = 46 * 256 + 223 gives 10.2.46.223.
    const flood floods[] = {
        {1, 41233, "refused 10.2.0.0 ... and 41,230 more in the last minute from 1 address"},
        {200, 3, "refused 10.2.0.199 ... and 597 more in the last minute from 199 addresses"},
        {12000, 1, "refused 10.2.46.223 ... and 11,997 more in the last minute from 11,997 addresses"},
    };
    for (const flood& f : floods)
    {
        // The other limits stay at their defaults, which must leave room for 11,997 addresses or
        // the third row would not get an exact number.
        logFloodGuard guard(3);
        const clock::time_point t0 = clock::now();
        for (int n = 0; n < f.addresses; ++n)
        {
            written(guard, "10.2." + std::to_string(n / 256) + "." + std::to_string(n % 256), t0, f.linesEach);
        }
        // Nothing is counted before the minute is up.
        EXPECT_TRUE(guard.judge(makeWarningMessage("y"), "other", "p", t0 + seconds(30)).counts.empty());
        EXPECT_TRUE(guard.dueCounts(t0 + seconds(59)).empty());
        // A line at the minute brings the count with it.
        const logFloodGuard::verdict later = guard.judge(makeInfoMessage("y"), "other", "p", t0 + seconds(60));
        ASSERT_EQ(later.counts.size(), 1u) << f.addresses;
        EXPECT_EQ(textOf(later.counts[0]), f.count);
        // The count keeps the type of the lines held back, a warning, although the line that
        // brought it out is an info line.
        EXPECT_EQ(later.counts[0].type(), 'W');
        // Handing the count over has cleared it, and nothing was held back since, so a further
        // minute brings none.
        EXPECT_TRUE(guard.judge(makeInfoMessage("y"), "other", "p", t0 + seconds(125)).counts.empty());
    }
}

// A clock the test moves on.
struct testClock
{
    // Atomic because the guard may read the clock from another thread while the test moves it on:
    // the test below expects a count without calling the guard again.
    std::atomic<clock::rep> ticks{clock::now().time_since_epoch().count()};
    clock::time_point now() const { return clock::time_point(clock::duration(ticks.load())); }
    void advance(clock::duration by) { ticks += by.count(); }
    // The function returned points to this object, so the clock has to outlive the guard. The
    // tests declare it first for that reason.
    logFloodGuard::nowFunction function()
    {
        return [this] { return now(); };
    }
};

// The count used to wait for the kind's next line, and then said "in the
// last minute" of a span of 1 min 45 s or of hours.
TEST(LogFloodGuard, TheCountIsWrittenWhenItsMinuteIsUpThoughNoFurtherLineComes)
{
    testSupport::logCapture log;
    testClock time;
    logFloodGuard guard(3, 256, 65536, time.function());
    for (int i = 0; i < 10; ++i)
    {
        guard.log(makeWarningMessage("refused 10.0.0.1"), "login", "10.0.0.1");
    }
    time.advance(seconds(59));
    // The guard's clock stands at 59 seconds while the test waits in real time, which gives a
    // count written too early the chance to appear.
    EXPECT_FALSE(log.waitFor('W', "more in the last", milliseconds(1500))) << "not before its minute";
    time.advance(seconds(1));
    EXPECT_TRUE(log.waitFor('W', "refused 10.0.0.1 ... and 7 more in the last minute from 1 address", seconds(10)))
        << log.text();
    EXPECT_EQ(log.countContaining("more in the last"), 1u);
}

TEST(LogFloodGuard, ACountWrittenBeforeItsMinuteSaysTheSpanItCovers)
{
    testClock time;
    logFloodGuard guard(3, 256, 65536, time.function());
    written(guard, "10.0.0.1", time.now(), 10);
    time.advance(seconds(12));
    // Takes what has been held back without waiting for the minute, so the text gives the 12
    // seconds that have passed on the test's clock. Ten lines less three written makes 7.
    const std::vector<Zelk_logger::message> counts = guard.takeCounts();
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(textOf(counts[0]), "refused 10.0.0.1 ... and 7 more in the last 12 seconds from 1 address");
    EXPECT_TRUE(guard.takeCounts().empty());
}

TEST(LogFloodGuard, SpansAndKinds)
{
    // Exactly 60 seconds becomes "minute" with no number, so that it reads well after "in the
    // last". 105 is 60 + 45, and 180 has no seconds left to name.
    const std::pair<long long, const char*> spans[] = {
        {0, "0 seconds"}, {1, "1 second"}, {59, "59 seconds"}, {60, "minute"}, {105, "1 min 45 s"}, {180, "3 min"}};
    for (const auto& [span, text] : spans)
    {
        EXPECT_EQ(spanText(seconds(span)), text);
    }
    // A kind ends where the changing part begins: at a bracket after the leading tag, at " from"
    // or at a digit. "Socket error 104" is cut before the 1 and keeps its trailing space.
    const std::pair<const char*, const char*> kinds[] = {
        {"[SOURCERELAY] Timeout while connecting", "[SOURCERELAY] Timeout while connecting"},
        {"[CALYXTONEMETADATA] Metadata string [Any title]", "[CALYXTONEMETADATA] Metadata string "},
        {"[DJPROTOCOLKBAR] Login denied from `x' (wrong password)", "[DJPROTOCOLKBAR] Login denied"},
        {"Socket error 104 (reset) from 10.0.0.1", "Socket error "},
        {"[ADMIN] Failed login from 10.0.0.1", "[ADMIN] Failed login"},
    };
    for (const auto& [text, kind] : kinds)
    {
        EXPECT_EQ(lineKind(text), kind) << text;
    }
    EXPECT_LE(lineKind(std::string(500, 'x')).size(), 80u) << "a kind is cut short";
}

// Kinds are the code's fixed texts, but none that a peer could vary gets
// a fresh share: past the table's size they share one, and the addresses
// told apart in a count are bounded too.
TEST(LogFloodGuard, KindsBeyondTheTableShareOneBudgetAndACountSaysMoreThan)
{
    // One line a second, two kinds in the table and three addresses told apart. "a" and "b" fill
    // the table, so "c" takes the single line of the shared budget and "d" finds it spent.
    logFloodGuard guard(1, 2, 3);
    const clock::time_point t0 = clock::now();
    EXPECT_TRUE(guard.judge(makeWarningMessage("a"), "a", "p1", t0).write);
    EXPECT_TRUE(guard.judge(makeWarningMessage("b"), "b", "p1", t0).write);
    EXPECT_TRUE(guard.judge(makeWarningMessage("c"), "c", "p1", t0).write);
    EXPECT_FALSE(guard.judge(makeWarningMessage("d"), "d", "p1", t0).write) << "c and d share one";
    // With the "d" line from p1, these five make 6 held back. p1, p2 and p3 fill the three places,
    // so p4 and p5 turn the number into "more than 3". The last line comes from p2, whose text is
    // the one quoted.
    for (const char* peer : {"p2", "p3", "p4", "p5", "p2"})
    {
        EXPECT_FALSE(guard.judge(makeWarningMessage(std::string("d from ") + peer), "e", peer, t0).write);
    }
    const std::vector<Zelk_logger::message> counts = guard.dueCounts(t0 + seconds(60));
    // Kinds "a" and "b" held nothing back, so only the shared budget has a count to give.
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(textOf(counts[0]), "d from p2 ... and 6 more in the last minute from more than 3 addresses");
}

TEST(LogFloodGuard, ThousandsSeparators)
{
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {41230, "41,230"}, {1234567, "1,234,567"}};
    for (const auto& [count, text] : cases)
    {
        EXPECT_EQ(withThousands(count), text);
    }
}

} // namespace
