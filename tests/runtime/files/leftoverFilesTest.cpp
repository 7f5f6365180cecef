// The start-up removal of a killed run's temporary files: only the daemon's
// own name patterns, only regular files, only in the folder named.
#include "runtime/files/leftoverFiles.h"

#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

TEST(LeftoverFiles, NamesMatchOnlyTheStemAndSixUniqueCharacters)
{
    const leftoverPattern exact{"station.conf.", false};
    const leftoverPattern withTail{"vbk-", true};
    const struct
    {
        const char* name;
        const leftoverPattern& pattern;
        bool matches;
    } cases[] = {
        {"station.conf.Ab12Cd", exact, true},  {"station.conf", exact, false},
        {"station.conf.bak", exact, false},    {"station.conf.Ab12Cde", exact, false},
        {"station.conf.Ab-2Cd", exact, false}, {"other.conf.Ab12Cd", exact, false},
        {"vbk-Qw12Er", withTail, true},        {"vbk-Qw12Er_vbk_etaAb12Cd", withTail, true},
        {"vbk-Qw1", withTail, false},          {"vbk-Qw 2Er", withTail, false},
        {"song-vbk-Qw12Er", withTail, false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(matchesLeftover(c.name, c.pattern), c.matches) << c.name;
    }
}

TEST(LeftoverFiles, OnlyMatchingRegularFilesOfTheFolderGo)
{
    testSupport::tempDir dir;
    testSupport::tempDir elsewhere;
    const std::string target = elsewhere.file("vbk-Zz99Yy");
    testSupport::writeFile(target, "not ours to remove through a link");
    for (const char* name : {"vbk-Ab12Cd", "vbk-Ef34Gh_flac_tmp_Ij56Kl", "song.flac", "vbk-"})
    {
        testSupport::writeFile(dir.file(name), "x");
    }
    std::filesystem::create_symlink(target, dir.file("vbk-Li12Nk"));
    std::filesystem::create_directory(dir.file("vbk-Di12Rr"));
    std::filesystem::create_directory(dir.file("sub"));
    testSupport::writeFile(dir.file("sub/vbk-Su12Bb"), "x");

    std::vector<std::string> removed = removeLeftovers(dir.path().string(), leftoverPattern{"vbk-", true});
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed,
              (std::vector<std::string>{dir.file("vbk-Ab12Cd"), dir.file("vbk-Ef34Gh_flac_tmp_Ij56Kl")}));
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    {
        left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"song.flac", "sub", "vbk-", "vbk-Di12Rr", "vbk-Li12Nk"}));
    EXPECT_TRUE(std::filesystem::exists(target));
    EXPECT_TRUE(std::filesystem::exists(dir.file("sub/vbk-Su12Bb")));
    EXPECT_TRUE(removeLeftovers(dir.file("missing"), leftoverPattern{"vbk-", true}).empty());
}

} // namespace
