// Typed getters run on worker threads while the main thread changes values;
// run under MIROLANE_TSAN this shows the reads are safe.
#include "tests/config/configTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Three readers call the getters without pause while the main thread makes 2000 changes; a reader
// counts a value as torn when it equals none of the three texts metadatapattern can hold here.
TEST(ConcurrentRead, GettersSeeWholeValuesWhileTheMainThreadChangesThem)
{
    configTest::configFiles files;
    files.load("metadatapattern=aaaa\n");
    // The values differ in both length and letter, so a mix of two states, say 200 times 'b',
    // matches none of the accepted texts.
    const uniString::utf8 a(std::string(200, 'a'));
    const uniString::utf8 b(std::string(300, 'b'));
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
    {
        readers.emplace_back(
            [&]
            {
                while (!stop)
                {
                    const uniString::utf8 v = files.cfg.metadatapattern();
                    if (v != "aaaa" && v != a && v != b)
                    {
                        ++torn;
                    }
                    (void)files.cfg.shuffle();
                    (void)files.cfg.bitrate(2);
                }
            });
    }
    for (int i = 0; i < 2000; ++i)
    {
        // Even rounds write b with shuffle 0 and odd rounds a with shuffle 1, so both options
        // differ from the round before.
        files.cfg.setOption({{"metadatapattern", i % 2 ? a : b}, {"shuffle", std::to_string(i % 2)}});
        if (i % 500 == 0)
        {
            endpointRecord r;
            r.name = "e" + std::to_string(i);
            files.cfg.addOrUpdateEndpoint(r);
        }
    }
    // The readers loop until this is set, so it must come before the joins.
    stop = true;
    for (std::thread& t : readers)
    {
        t.join();
    }
    EXPECT_EQ(torn, 0);
}

} // namespace
