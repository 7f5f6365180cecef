/*
 * Tests file helpers for wildcard expansion, opening, reading, size, deletion and path text
 * against real files. The fixture gives each of its tests a new temporary directory and makes it
 * the current one, so relative names resolve there and nothing is left behind. Expected results
 * come from the file system itself or from content the test has just written. The slash conversion
 * works on text alone and needs no fixture.
 */
#include "runtime/files/fileUtil.h"

#include "tests/runtime/textTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

// A fresh directory that is also the current directory while the test runs.
class fileUtilTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "fileUtilTest.XXXXXX").string();
        // mkdtemp replaces the X characters in place, so afterwards the string holds the name of
        // the directory created.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        m_previous = fs::current_path();
        fs::current_path(m_dir);
    }

    void TearDown() override
    {
        // The process must leave the directory before it is removed, or the next test would start
        // in a current directory that no longer exists.
        fs::current_path(m_previous);
        fs::remove_all(m_dir);
    }

    static void write(const std::string& name, const std::string& content)
    {
        // The temporary stream closes at the end of the statement, so the content is in the file
        // when the function returns. Binary mode keeps the bytes as given.
        std::ofstream(name, std::ios::binary) << content;
    }

    // Names in the order the directory lists them.
    std::vector<std::string> listed(const std::string& suffix) const
    {
        std::vector<std::string> names;
        DIR* dir = ::opendir(".");
        while (dirent* entry = ::readdir(dir))
        {
            const std::string name = entry->d_name;
            // The name must be longer than the suffix, so a file called just ".conf" is left out,
            // as a leading "*" does not match hidden names.
            if (name.size() > suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                names.push_back("./" + name);
        }
        ::closedir(dir);
        return names;
    }

    fs::path m_dir;
    fs::path m_previous;
};

} // namespace

TEST_F(fileUtilTest, expandWildcardKeepsDirectoryOrderAndPrefix)
{
    for (const char* name : {"b.conf", "a.conf", "zz.conf", "m.conf", "c.txt"})
        write(name, "x");
    const auto names = fileUtil::expandWildcard("*.conf");
    // Compared with the raw directory listing, not with a sorted one, so an expansion that sorts
    // its results can fail here.
    EXPECT_EQ(names, listed(".conf"));
    EXPECT_EQ(names.size(), 4u);
    EXPECT_TRUE(fileUtil::wildcardMatches("*.conf"));

    EXPECT_TRUE(fileUtil::expandWildcard("").empty());
    EXPECT_TRUE(fileUtil::expandWildcard("*.none").empty());
    EXPECT_FALSE(fileUtil::wildcardMatches("*.none"));
}

TEST_F(fileUtilTest, anchoredPatternsAreMatchedUnchanged)
{
    fs::create_directory("sub");
    write("sub/t.mp3", "x");
    // From inside the folder, the parent, current and absolute patterns all lead to the same file.
    // Each result keeps the prefix its pattern had, and only the bare name gains "./".
    fs::current_path("sub");
    EXPECT_EQ(fileUtil::expandWildcard("../sub/*.mp3"), std::vector<std::string>{"../sub/t.mp3"});
    EXPECT_EQ(fileUtil::expandWildcard("./*.mp3"), std::vector<std::string>{"./t.mp3"});
    const std::string absolute = (m_dir / "sub").string() + "/*.mp3";
    EXPECT_EQ(fileUtil::expandWildcard(absolute),
              std::vector<std::string>{(m_dir / "sub" / "t.mp3").string()});
    EXPECT_EQ(fileUtil::expandWildcard("t.mp3"), std::vector<std::string>{"./t.mp3"});
    // The unchanged pattern carries no prefix.
    EXPECT_TRUE(fileUtil::wildcardMatches("t.mp3"));
}

TEST_F(fileUtilTest, existsSizeUnlinkAndOpen)
{
    write("five", "12345");
    EXPECT_TRUE(fileUtil::exists(std::string("five")));
    EXPECT_TRUE(fileUtil::exists(uniString::utf8(".")));
    EXPECT_FALSE(fileUtil::exists(uniString::utf8("missing")));
    EXPECT_EQ(fileUtil::fileSize("five"), 5u);
    // A missing file counts as size 0, just like an empty one; only exists() tells them apart.
    EXPECT_EQ(fileUtil::fileSize("missing"), 0u);

    EXPECT_EQ(fileUtil::fopen("missing", "rb"), nullptr);
    {
        const auto file = fileUtil::fopen("five", "rb");
        ASSERT_NE(file, nullptr);
        char first = 0;
        EXPECT_EQ(std::fread(&first, 1, 1, file.get()), 1u);
        EXPECT_EQ(first, '1');
    }
    fileUtil::unlink("five");
    EXPECT_FALSE(fileUtil::exists("five"));
    // Deleting a name that is already gone is not an error.
    EXPECT_NO_THROW(fileUtil::unlink("five"));
}

TEST_F(fileUtilTest, openRegularFileRefusesWhatCouldBlock)
{
    write("five", "12345");
    fs::create_directory("folder");
    // Without a writer, a plain open() of a FIFO waits for ever.
    ASSERT_EQ(::mkfifo("fifo", 0600), 0);
    // An empty refusal means the file must open. The other rows need the exact text: the system's
    // message for a missing name, and one shared message for things that exist but are not regular
    // files.
    const struct
    {
        const char* path;
        std::string refusal;
    } cases[] = {
        {"five", ""},
        {"missing", "No such file or directory"},
        {"folder", fileUtil::notRegularFile},
        {"fifo", fileUtil::notRegularFile},
        {"/dev/null", fileUtil::notRegularFile},
    };
    for (const auto& c : cases)
    {
        std::string refusal;
        const fileUtil::cFile file = fileUtil::fopenRegularFile(c.path, refusal);
        EXPECT_EQ(file != nullptr, c.refusal.empty()) << c.path;
        EXPECT_EQ(refusal, c.refusal) << c.path;
        if (file)
        {
            char bytes[8] = {};
            // Eight bytes are requested and five arrive, which shows the file is read from its
            // start to its end.
            EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, file.get()), 5u);
            // O_NONBLOCK must be off on the stream handed out, whatever was used while opening it.
            EXPECT_EQ(::fcntl(::fileno(file.get()), F_GETFL) & O_NONBLOCK, 0) << "reads wait again";
        }
    }
}

TEST_F(fileUtilTest, pathsAreBytes)
{
    // The last character takes two bytes in UTF-8, so the name has four characters but five bytes,
    // and the same bytes must reach the file system.
    const uniString::utf8 name = uniString::utf8("caf") + uniString::utf8("\xc3\xa9");
    write(name.toStdString(), "abc");
    EXPECT_EQ(fileUtil::fileSize(name), 3u);
    EXPECT_EQ(fileUtil::readFile(name.toStdString()), "abc");
}

TEST_F(fileUtilTest, readFileWholeContentAndErrors)
{
    // The length of 13 is given because the content has a zero byte after the line break, where a
    // plain C string would end.
    const std::string content("line\n\0binary\xff", 13);
    write("data", content);
    EXPECT_EQ(fileUtil::readFile("data"), content);
    write("empty", "");
    EXPECT_EQ(fileUtil::readFile("empty"), "");

    EXPECT_EQ(errorText([] { fileUtil::readFile(""); }), "File name is empty");
    EXPECT_EQ(errorText([] { fileUtil::readFile("missing"); }), "Failed to open missing");
}

TEST_F(fileUtilTest, currentDirectoryEndsWithOneSlash)
{
    EXPECT_EQ(fileUtil::currentDirectory(), fs::current_path().string() + "/");
    // The root already ends in a slash, so adding one without looking would give "//".
    fs::current_path("/");
    EXPECT_EQ(fileUtil::currentDirectory(), "/");
}

TEST(fileUtilPaths, backslashToSlash)
{
    uniString::utf8 path("a\\b\\c");
    // The result tells whether anything was replaced: true for the first call, false once no
    // backslash is left.
    EXPECT_TRUE(fileUtil::backslashToSlash(path));
    EXPECT_EQ(path, "a/b/c");
    EXPECT_FALSE(fileUtil::backslashToSlash(path));
    EXPECT_EQ(path, "a/b/c");
    uniString::utf8 empty;
    EXPECT_FALSE(fileUtil::backslashToSlash(empty));
}
