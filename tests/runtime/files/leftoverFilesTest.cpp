// The start-up removal of a killed run's temporary files: only names with the
// daemon's own marker, only regular files, only in the folder named.
#include "runtime/files/leftoverFiles.h"

#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

namespace
{

TEST(LeftoverFiles, TemporaryNamesCarryTheMarkerAndMkstempFillsThem)
{
    testSupport::tempDir dir;
    // The template is a dot, the given name, the marker and six X's. mkstemp overwrites those X's
    // in place, which is why the name is kept in a writable string.
    std::string name = temporaryFileTemplate(dir.path().string(), "station.conf");
    EXPECT_EQ(name, dir.file(".station.conf.mirolane-tmp-XXXXXX"));
    const int fd = ::mkstemp(name.data());
    ASSERT_GE(fd, 0);
    ::close(fd);
    // Patterns are held against a bare file name, so everything up to the last slash is cut off
    // first.
    EXPECT_TRUE(matchesLeftover(name.substr(name.rfind('/') + 1), temporaryFilesOf("station.conf", false)))
        << name;
}

TEST(LeftoverFiles, OnlyNamesWithTheMarkerMatch)
{
    const leftoverPattern exact = temporaryFilesOf("station.conf", false);
    const leftoverPattern withTail = temporaryFilesOf("vbk", true);
    const struct
    {
        const char* name;
        // A reference, so both patterns have to be declared before the table and live as long as
        // it does.
        const leftoverPattern& pattern;
        bool matches;
    } cases[] = {
        {".station.conf.mirolane-tmp-Ab12Cd", exact, true},
        {".station.conf.mirolane-tmp-Ab12Cde", exact, false},
        {".station.conf.mirolane-tmp-Ab-2Cd", exact, false},
        {".other.conf.mirolane-tmp-Ab12Cd", exact, false},
        {"station.conf.mirolane-tmp-Ab12Cd", exact, false},
        // What operators and other programs name their files.
        {"station.conf", exact, false},
        {"station.conf.bak", exact, false},
        {"station.conf.backup", exact, false},
        {"station.conf.sqlite", exact, false},
        {"station.conf.old001", exact, false},
        {"station.conf.2026ab", exact, false},
        {".vbk.mirolane-tmp-Qw12Er", withTail, true},
        {".vbk.mirolane-tmp-Qw12Er_vbk_etaAb12Cd", withTail, true},
        {".vbk.mirolane-tmp-Qw1", withTail, false},
        {"vbk-Qw12Er", withTail, false},
        {"vbk-friday-mix.mp3", withTail, false},
        {"song.vbk.mirolane-tmp-Qw12Er", withTail, false},
    };
    // Without a tail, exactly six letters or digits must follow the marker: "Ab12Cde" has one too
    // many and "Ab-2Cd" holds a hyphen. With a tail, anything may follow the six, but "Qw1" is
    // still too short.
    for (const auto& c : cases)
    {
        EXPECT_EQ(matchesLeftover(c.name, c.pattern), c.matches) << c.name;
    }
}

TEST(LeftoverFiles, OnlyMatchingRegularFilesOfTheFolderGo)
{
    testSupport::tempDir dir;
    testSupport::tempDir elsewhere;
    // The target's own name matches the pattern too, so a removal that followed the link would
    // show up as this file missing.
    const std::string target = elsewhere.file(".vbk.mirolane-tmp-Zz99Yy");
    testSupport::writeFile(target, "not ours to remove through a link");
    for (const char* name : {".vbk.mirolane-tmp-Ab12Cd", ".vbk.mirolane-tmp-Ef34Gh_flac_tmp_1234",
                             "song.flac", ".vbk.mirolane-tmp-"})
    {
        testSupport::writeFile(dir.file(name), "x");
    }
    // The link, the folder and the file inside "sub" all have matching names. Only their type or
    // their place can keep them from being removed.
    std::filesystem::create_symlink(target, dir.file(".vbk.mirolane-tmp-Li12Nk"));
    std::filesystem::create_directory(dir.file(".vbk.mirolane-tmp-Di12Rr"));
    std::filesystem::create_directory(dir.file("sub"));
    testSupport::writeFile(dir.file("sub/.vbk.mirolane-tmp-Su12Bb"), "x");

    const leftoverPattern copies = temporaryFilesOf("vbk", true);
    std::vector<std::string> removed = removeLeftovers(dir.path().string(), copies);
    // A folder is listed in no fixed order, so both lists are sorted before they are compared.
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<std::string>{dir.file(".vbk.mirolane-tmp-Ab12Cd"),
                                                 dir.file(".vbk.mirolane-tmp-Ef34Gh_flac_tmp_1234")}));
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    {
        left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".vbk.mirolane-tmp-", ".vbk.mirolane-tmp-Di12Rr",
                                              ".vbk.mirolane-tmp-Li12Nk", "song.flac", "sub"}));
    EXPECT_TRUE(std::filesystem::exists(target));
    EXPECT_TRUE(std::filesystem::exists(dir.file("sub/.vbk.mirolane-tmp-Su12Bb")));
    // A folder that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(removeLeftovers(dir.file("missing"), copies).empty());
}

} // namespace
