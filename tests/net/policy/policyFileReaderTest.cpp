// The policy-file reader on real files: what it serves and what it refuses.
#include "net/policy/policyFileReader.h"

#include "tests/support/logCapture.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace
{

using outcome = policyFileReader::outcome;

TEST(PolicyFileReader, ServesOnlyARegularFileReachedWithoutALinkAndNoLargerThanTheLimit)
{
    testSupport::tempDir dir;
    const std::string regular = dir.file("policy.xml");
    testSupport::writeFile(regular, "<cross-domain-policy/>");
    const std::string atLimit = dir.file("limit.xml");
    // A file of exactly maxBytes must still be served in full; the next file, one byte longer, is
    // the smallest that is refused for its size.
    testSupport::writeFile(atLimit, std::string(policyFileReader::maxBytes, 'a'));
    const std::string overLimit = dir.file("over.xml");
    testSupport::writeFile(overLimit, std::string(policyFileReader::maxBytes + 1, 'a'));
    const std::string empty = dir.file("empty.xml");
    testSupport::writeFile(empty, "");
    const std::string link = dir.file("link.xml");
    // The link leads to a file that is served under its own path, so a refusal of this row can
    // only come from the link.
    std::filesystem::create_symlink(regular, link);
    const std::string fifo = dir.file("fifo.xml");
    // Nothing ever opens this FIFO for writing. A plain blocking open for reading would wait for a
    // writer, so a reader that did that would hang here instead of returning refused.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir.file("folder.xml");
    std::filesystem::create_directory(folder);

    struct row
    {
        std::string path;
        outcome expected;
        std::size_t bytes;
    };
    const row rows[] = {
        {regular, outcome::ok, 22},
        {atLimit, outcome::ok, policyFileReader::maxBytes},
        {overLimit, outcome::refused, 0},
        {empty, outcome::missing, 0},
        {dir.file("absent.xml"), outcome::missing, 0},
        {link, outcome::refused, 0},
        {fifo, outcome::refused, 0},
        {folder, outcome::refused, 0},
    };
    testSupport::logCapture log;
    for (const row& r : rows)
    {
        // A new reader for each row, because a reader reports a repeated kind of failure only once
        // and the count below needs a line from every refusal.
        policyFileReader reader("[TEST]");
        const policyFileReader::result got = reader.read(r.path);
        EXPECT_EQ(got.what, r.expected) << r.path;
        EXPECT_EQ(got.bytes.size(), r.bytes) << r.path;
    }
    log.lines(); // everything logged so far is written
    // The four refused rows: over the limit, link, FIFO and folder. The two missing rows add no
    // warning with this text.
    EXPECT_EQ(log.count('W', "[TEST] Policy file"), 4);
}

TEST(PolicyFileReader, ReportsEachKindOfFailureOnceUntilAReadSucceeds)
{
    testSupport::tempDir dir;
    const std::string path = dir.file("policy.xml");
    testSupport::logCapture log;
    policyFileReader reader("[TEST]");
    const std::string large(policyFileReader::maxBytes + 1, 'x');

    struct step
    {
        const char* content; // null: no file
        bool large;
        outcome expected;
        bool first;
    };
    // One reader lives through all the steps. A repeat of the same failure is not first, a change
    // from refused to missing is, and after a success the same failure counts as first again.
    const step steps[] = {
        {nullptr, false, outcome::missing, true}, {nullptr, false, outcome::missing, false},
        {"<a/>", false, outcome::ok, false},      {nullptr, true, outcome::refused, true},
        {nullptr, true, outcome::refused, false}, {nullptr, false, outcome::missing, true},
        {"<a/>", false, outcome::ok, true},       {nullptr, true, outcome::refused, true},
    };
    for (const step& s : steps)
    {
        std::filesystem::remove(path);
        if (s.content != nullptr)
        {
            testSupport::writeFile(path, s.content);
        }
        if (s.large)
        {
            testSupport::writeFile(path, large);
        }
        const policyFileReader::result got = reader.read(path);
        EXPECT_EQ(got.what, s.expected);
        // A successful step has its flag compared only when the row says true; the third row
        // leaves it unchecked.
        if (s.expected != outcome::ok || s.first)
        {
            EXPECT_EQ(got.firstOfItsKind, s.first);
        }
    }
    log.lines(); // everything logged so far is written
    // Steps four and eight write the warning; step five repeats step four without a success
    // between them and stays silent.
    EXPECT_EQ(log.count('W', "is larger than 65536 bytes"), 2);
}

} // namespace
