// The backlog of a sender whose server takes less than the bitrate, over
// simulated time: a load every third of a second as the byte credit hands
// them out, and a server that takes its share either smoothly or in gulps
// (a receive window that opens 64 KB at a time, as on the loopback), so
// that the figure in the report is the rate the server falls behind at,
// not the rate the backlog grows at between two gulps.
#include "broadcast/broadcaster/serverBacklog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>

namespace
{
using namespace std::chrono_literals;

struct outcome
{
    std::optional<double> reportedAt;
    std::int64_t figure = 0;
    std::int64_t behindMsAtReport = 0;
    std::optional<double> droppedAt;
};

// absorbSeconds: at first the server takes all it gets (its receive buffer
// fills), from then on its share.
outcome run(int bitrate, double share, std::uint64_t gulp, double absorbSeconds)
{
    serverBacklog backlog(bitrate, 10000);
    const auto start = serverBacklog::clock::now();
    const std::uint64_t piece = static_cast<std::uint64_t>(bitrate / 24);
    const double takes = share * bitrate / 8; // bytes a second
    double owedToServer = 0;
    std::uint64_t queued = 0;
    std::uint64_t previous = 0;
    outcome seen;
    for (int step = 0; step < 3 * 120 && !seen.droppedAt; ++step)
    {
        const double now = step / 3.0;
        queued += previous;
        if (now < absorbSeconds)
        {
            queued = 0;
            previous = piece;
            owedToServer = 0;
        }
        owedToServer += takes / 3.0;
        const std::uint64_t chunk = gulp == 0 ? static_cast<std::uint64_t>(owedToServer) : gulp;
        while (owedToServer >= static_cast<double>(chunk) && chunk > 0 && queued > 0)
        {
            const std::uint64_t taken = std::min(chunk, queued);
            queued -= taken;
            owedToServer -= static_cast<double>(taken);
        }
        const auto at = start + std::chrono::duration_cast<serverBacklog::clock::duration>(std::chrono::duration<double>(now));
        switch (backlog.afterLoad(piece, piece, false, queued, at))
        {
        case serverBacklog::change::fellBehind:
            seen.reportedAt = now;
            seen.figure = backlog.growthBytesPerSecond();
            seen.behindMsAtReport = backlog.behindMs();
            break;
        case serverBacklog::change::overLimit:
            seen.droppedAt = now;
            break;
        default:
            break;
        }
        previous = piece;
    }
    return seen;
}
} // namespace

TEST(ServerBacklog, TheReportedFigureIsTheRateTheServerFallsBehindAtHoweverItTakesTheBytes)
{
    struct linkCase
    {
        int bitrate;
        double share;
        std::uint64_t gulp; // 0: smoothly
        double absorbSeconds = 0;
    };
    const linkCase cases[] = {
        {128000, 0.8, 0}, {128000, 0.8, 65536}, {128000, 0.5, 16384}, {320000, 0.8, 65536}, {64000, 0.9, 0},
        // Gulps so large that the backlog reaches the limit at the second.
        {128000, 0.8, 131072, 3.0},
    };
    for (const linkCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.bitrate << " bit/s, share " << c.share << ", gulp " << c.gulp);
        const outcome o = run(c.bitrate, c.share, c.gulp, c.absorbSeconds);
        ASSERT_TRUE(o.reportedAt.has_value());
        const double shortfall = (1.0 - c.share) * c.bitrate / 8;
        EXPECT_NEAR(static_cast<double>(o.figure), shortfall, 0.2 * shortfall);
        EXPECT_GE(o.behindMsAtReport, serverBacklog::reportBehindMs);
        ASSERT_TRUE(o.droppedAt.has_value()) << "dropped at the limit";
        EXPECT_LT(*o.reportedAt, *o.droppedAt);
    }
}
