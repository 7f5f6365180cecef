// Which links a write may follow: only those found at start-up, leading
// where they led then, every link on the way owned by the daemon's user or
// root and in a folder no other user can write to.
#include "runtime/files/linkTrust.h"

#include "tests/support/errorText.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

using testSupport::tempDir;

// One row of the table below. The path returned by before is recorded, meanwhile runs if it is
// set, and then either target gives the expected answer or refusal gives the expected error.
struct linkCase
{
    const char* what;
    // Makes what is at the path before start-up; answers the path.
    std::function<std::string(const tempDir&)> before;
    // What changes while the daemon runs (may be empty).
    std::function<void(const tempDir&)> meanwhile;
    // The file a write replaces, or empty when the write is refused.
    std::function<std::string(const tempDir&)> target;
    // How the refusal starts, after the path (or after the test's folder
    // when it starts with "/": a link further down the chain).
    const char* refusal;
    // Set for rows that give something to another user, which only root can do. Run as anyone
    // else, the test passes over them.
    bool needsRoot = false;
};

// The mode is set by a separate chmod because the umask would take bits such as group write out of
// a newly made folder. A failed assertion here returns from this helper only, so the row would
// carry on.
void folder(const tempDir& dir, const char* name, mode_t mode)
{
    std::filesystem::create_directory(dir.file(name));
    ASSERT_EQ(::chmod(dir.file(name).c_str(), mode), 0);
}

// The text in "to" is stored as it stands, so a relative one is later resolved from the folder
// that holds the link, not from the working directory.
void link(const std::string& to, const std::string& at)
{
    std::filesystem::create_symlink(to, at);
}

// The fully resolved path, which also resolves any link in the temporary folder's own path. The
// file has to exist, or canonical throws.
std::string real(const tempDir& dir, const std::string& name)
{
    return std::filesystem::canonical(dir.file(name)).string();
}

TEST(LinkTrust, OnlyLinksTheOperatorSetUpBeforeStartUpAreFollowed)
{
    const std::vector<linkCase> cases = {
        {"a regular file", [](const tempDir& d) { testSupport::writeFile(d.file("f"), "x"); return d.file("f"); },
         {}, [](const tempDir& d) { return d.file("f"); }, ""},
        {"no file yet", [](const tempDir& d) { return d.file("f"); }, {},
         [](const tempDir& d) { return d.file("f"); }, ""},
        {"a link set up before start-up",
         [](const tempDir& d) {
             testSupport::writeFile(d.file("real"), "x");
             link(d.file("real"), d.file("f"));
             return d.file("f");
         },
         {}, [](const tempDir& d) { return real(d, "real"); }, ""},
        {"a chain of links set up before start-up, one relative",
         [](const tempDir& d) {
             folder(d, "etc", 0755);
             testSupport::writeFile(d.file("etc/real"), "x");
             // Relative to the folder holding "middle", so it leads to etc/real inside the test's
             // folder whatever the working directory is.
             link("etc/real", d.file("middle"));
             link(d.file("middle"), d.file("f"));
             return d.file("f");
         },
         {}, [](const tempDir& d) { return real(d, "etc/real"); }, ""},
        {"a link re-pointed while running",
         [](const tempDir& d) {
             testSupport::writeFile(d.file("real"), "x");
             link(d.file("real"), d.file("f"));
             return d.file("f");
         },
         [](const tempDir& d) {
             testSupport::writeFile(d.file("root-file"), "x");
             // A symbolic link cannot be created over an existing name, so the old one goes first.
             // The path is the same afterwards and only where it leads has changed.
             std::filesystem::remove(d.file("f"));
             link(d.file("root-file"), d.file("f"));
         },
         {}, "is a symbolic link re-pointed since the daemon started"},
        {"the middle link of a chain re-pointed while running",
         [](const tempDir& d) {
             testSupport::writeFile(d.file("real"), "x");
             link(d.file("real"), d.file("middle"));
             link(d.file("middle"), d.file("f"));
             return d.file("f");
         },
         [](const tempDir& d) {
             testSupport::writeFile(d.file("root-file"), "x");
             // Here "f" itself is untouched and still points to "middle". A check that compared
             // only the first link with its record would let this through.
             std::filesystem::remove(d.file("middle"));
             link(d.file("root-file"), d.file("middle"));
         },
         {}, "is a symbolic link re-pointed since the daemon started"},
        {"a folder link on the way re-pointed while running",
         [](const tempDir& d) {
             folder(d, "one", 0755);
             folder(d, "two", 0755);
             link(d.file("one"), d.file("station"));
             // No file is made at station/f, so the folder link is the only thing on the way that
             // can be judged.
             return d.file("station/f");
         },
         [](const tempDir& d) {
             // This removes the link itself. The folder "one" that it led to stays.
             std::filesystem::remove(d.file("station"));
             link(d.file("two"), d.file("station"));
         },
         {}, "lies in a folder reached through a symbolic link re-pointed since the daemon started"},
        {"a folder link on the way as it was",
         [](const tempDir& d) {
             folder(d, "one", 0755);
             link(d.file("one"), d.file("station"));
             // The expected answer is the path as given, still going through "station", and not
             // one/f. Only when the last part is itself a link do the rows expect the resolved
             // path.
             return d.file("station/f");
         },
         {}, [](const tempDir& d) { return d.file("station/f"); }, ""},
        {"a link that appeared while running",
         [](const tempDir& d) { testSupport::writeFile(d.file("f"), "x"); return d.file("f"); },
         [](const tempDir& d) {
             testSupport::writeFile(d.file("root-file"), "x");
             std::filesystem::remove(d.file("f"));
             link(d.file("root-file"), d.file("f"));
         },
         {}, "is a symbolic link that was not there when the daemon started"},
        {"a link in a sticky folder anybody can write to",
         [](const tempDir& d) {
             // The sticky bit stops users from removing each other's entries but not from adding
             // their own, so a link here could be anybody's and is refused.
             folder(d, "shared", 01777);
             testSupport::writeFile(d.file("real"), "x");
             link(d.file("real"), d.file("shared/f"));
             return d.file("shared/f");
         },
         {}, {}, "is a symbolic link in a folder other users can write to"},
        {"a link in a group-writable folder",
         [](const tempDir& d) {
             // Mode 0775 adds write permission for the group alone, and that is already enough for
             // a refusal.
             folder(d, "group", 0775);
             testSupport::writeFile(d.file("real"), "x");
             link(d.file("real"), d.file("group/f"));
             return d.file("group/f");
         },
         {}, {}, "is a symbolic link in a folder other users can write to"},
        {"a chain through a link in a shared folder",
         [](const tempDir& d) {
             folder(d, "shared", 0777);
             testSupport::writeFile(d.file("real"), "x");
             link(d.file("real"), d.file("shared/middle"));
             // "f" lies in a folder of its own user and passes. The refusal has to name
             // shared/middle, the second link of the chain, which is why the expected text starts
             // with a slash.
             link(d.file("shared/middle"), d.file("f"));
             return d.file("f");
         },
         {}, {}, "/shared/middle is a symbolic link in a folder other users can write to"},
        {"a link to nothing",
         [](const tempDir& d) {
             // "gone" is never created, so the link has been there since start-up but has no file
             // to replace.
             link(d.file("gone"), d.file("f"));
             return d.file("f");
         },
         {}, {}, "is a symbolic link to a file that does not exist"},
        {"a link of another user",
         [](const tempDir& d) {
             testSupport::writeFile(d.file("real"), "x");
             link(d.file("real"), d.file("f"));
             // lchown changes the owner of the link itself. A plain chown would follow it and
             // change "real" instead, leaving the link with its first owner.
             EXPECT_EQ(::lchown(d.file("f").c_str(), 65534, 65534), 0);
             return d.file("f");
         },
         {}, {}, "is a symbolic link owned by another user", true},
        {"a link in a folder of another user",
         [](const tempDir& d) {
             folder(d, "theirs", 0755);
             testSupport::writeFile(d.file("real"), "x");
             link(d.file("real"), d.file("theirs/f"));
             // The link keeps its owner and only the folder changes hands. Its mode of 0755 lets
             // nobody but the owner write, but that owner is now another user, so it counts as a
             // folder others can write to.
             EXPECT_EQ(::chown(d.file("theirs").c_str(), 65534, 65534), 0);
             return d.file("theirs/f");
         },
         {}, {}, "is a symbolic link in a folder other users can write to", true},
    };
    for (const linkCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0)
        {
            continue;
        }
        tempDir dir;
        // A new record for each row, since what was first seen under a name stays in force and
        // rows must not affect each other.
        linkTrust links;
        const std::string path = c.before(dir);
        // Has to run after before and ahead of meanwhile: what is on disk at this moment is what
        // the later write is compared with.
        links.recordAtStartUp(path);
        if (c.meanwhile)
        {
            c.meanwhile(dir);
        }
        // An empty std::function tests as false, so a row written with {} as its target is one
        // that expects a refusal.
        if (c.target)
        {
            EXPECT_EQ(links.writeTarget(path), c.target(dir));
        }
        else
        {
            const std::string refusal = testSupport::errorText([&] { links.writeTarget(path); });
            // A refusal such as "/shared/middle is ..." is put straight after the test folder's
            // path. Any other follows the recorded path and a space.
            const std::string start =
                c.refusal[0] == '/' ? dir.path().string() + c.refusal : path + " " + c.refusal;
            // Searching backwards from position 0 can only match at the very start, so this tests
            // for a prefix and leaves the rest of the message open.
            EXPECT_EQ(refusal.rfind(start, 0), 0u) << refusal;
        }
    }
}

// What was there when a name was first seen stays the rule for it: seeing
// it again (a restart reloading the same config) trusts no link that was
// made or re-pointed meanwhile.
TEST(LinkTrust, ALaterLookAtTheSameNameTrustsNothingNew)
{
    tempDir dir;
    linkTrust links;
    testSupport::writeFile(dir.file("real"), "x");
    testSupport::writeFile(dir.file("other"), "x");
    testSupport::writeFile(dir.file("f"), "x");
    links.recordAtStartUp(dir.file("f"));
    std::filesystem::remove(dir.file("f"));
    link(dir.file("other"), dir.file("f"));
    // The second look finds a link where the first found a regular file. If it replaced the first
    // record, the write below would be allowed.
    links.recordAtStartUp(dir.file("f"));
    EXPECT_NE(testSupport::errorText([&] { links.writeTarget(dir.file("f")); }).find("was not there"),
              std::string::npos);

    link(dir.file("real"), dir.file("g"));
    links.recordAtStartUp(dir.file("g"));
    std::filesystem::remove(dir.file("g"));
    link(dir.file("other"), dir.file("g"));
    // The same with a link seen first: the record keeps leading to "real" although "g" now leads
    // to "other", so the refusal speaks of re-pointing and not of a new link.
    links.recordAtStartUp(dir.file("g"));
    EXPECT_NE(testSupport::errorText([&] { links.writeTarget(dir.file("g")); }).find("re-pointed"),
              std::string::npos);
}

} // namespace
