// A comment key that maps to no frame is logged once per file and key while
// the process runs, however often the file is read; comments of no file are
// logged each time; and the memory of the pairs has a bound.
#include "metadata/vorbis/unmappedKeyLog.h"
#include "metadata/vorbis/vorbisCommentReader.h"

#include "metadata/model/frameIds.h"
#include "tests/support/logCapture.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

TEST(unmappedKeyLines, EachFileAndKeyIsLoggedOnceAndCommentsOfNoFileEachTime)
{
    // The process remembers the pairs: names of this run's own folder.
    testSupport::tempDir dir;
    const std::string a = dir.file("a.ogg");
    const std::string b = dir.file("b.ogg");
    const struct
    {
        std::string file;
        std::string line;
        const char* logged; // null: nothing
    } reads[] = {
        {a, "ENCODER=Lavf60.3.100", "W [OGG] Metadata key=ENCODER value=Lavf60.3.100 cannot be mapped"},
        {a, "ENCODER=Lavf60.3.100", nullptr},
        {a, "encoder=Lavf61", nullptr},
        {a, "MOOD=calm", "W [OGG] Metadata key=MOOD value=calm cannot be mapped"},
        {b, "ENCODER=Lavf60.3.100", "W [OGG] Metadata key=ENCODER value=Lavf60.3.100 cannot be mapped"},
        {"", "ENCODER=x", "W [OGG] Metadata key=ENCODER value=x cannot be mapped"},
        {"", "ENCODER=x", "W [OGG] Metadata key=ENCODER value=x cannot be mapped"},
    };
    testSupport::logCapture log;
    std::vector<std::string> expected;
    for (const auto& r : reads)
    {
        metadata tags;
        vorbisCommentExtras extras;
        extras.file = r.file;
        parseVorbisCommentLine(extras, r.line, tags, "[OGG]");
        // Logged or not, the comment is kept as a user text.
        EXPECT_EQ(tags.findValues(ID3V2::TXXX()).size(), 1u) << r.line;
        if (r.logged != nullptr)
        {
            expected.push_back(r.logged);
        }
    }
    EXPECT_EQ(log.lines(), expected);
}

TEST(unmappedKeyLines, BeyondItsCapacityTheOldestPairIsForgottenFirst)
{
    unmappedKeyLog seen(2);
    const struct
    {
        const char* file;
        const char* key;
        bool first;
    } asks[] = {
        {"f", "A", true},
        {"f", "A", false},
        {"f", "B", true},
        {"g", "A", true},
        // (f, A) made room for (g, A).
        {"f", "A", true},
        {"g", "A", false},
    };
    for (const auto& q : asks)
    {
        EXPECT_EQ(seen.firstTime(q.file, q.key), q.first) << q.file << " " << q.key;
    }
}

} // namespace
