// The one way to a file: a folder reached name by name, a link on the way
// followed only when root or the daemon's user owns it in a folder nobody
// else can write to, whether or not it was there before; and every file
// operation relative to the folder held, so that swapping a name on the way
// afterwards changes nothing.
#include "runtime/files/heldFolder.h"

#include "tests/support/errorText.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

using testSupport::errorText;
using testSupport::readFile;
using testSupport::tempDir;
using testSupport::writeFile;
namespace fs = std::filesystem;

// The mode is set in a second step because the umask trims the mode at creation. With a umask of
// 022, a folder asked for as 0775 would come out as 0755 and the group-writable case would test
// nothing.
void folder(const tempDir& dir, const std::string& name, mode_t mode)
{
    fs::create_directory(dir.file(name));
    ASSERT_EQ(::chmod(dir.file(name).c_str(), mode), 0);
}

// Resolves links in the temporary directory's own path as well, so the result can be compared with
// realPath(). The name must exist, or canonical throws.
std::string real(const tempDir& dir, const std::string& name)
{
    return fs::canonical(dir.file(name)).string();
}

// One row of the table: make builds the scene and gives the path to try. A row with an empty
// reached function expects a refusal, and the text is then compared in full after the test
// folder's path.
struct walkCase
{
    const char* what;
    // Builds the folders and links; answers the folder path to reach.
    std::function<std::string(const tempDir&)> make;
    // Where the folder really is, or empty when reaching it is refused.
    std::function<std::string(const tempDir&)> reached;
    // The refusal's start, after the test's folder.
    const char* refusal;
    bool endsInLink = false;
    bool needsRoot = false;
};

TEST(HeldFolder, ALinkOnTheWayIsFollowedOnlyUnderTheRule)
{
    const std::vector<walkCase> cases = {
        {"a plain folder", [](const tempDir& d) { folder(d, "a", 0755); return d.file("a"); },
         [](const tempDir& d) { return real(d, "a"); }, ""},
        {"a link the daemon's user made in its own folder",
         [](const tempDir& d) {
             folder(d, "a", 0755);
             fs::create_symlink(d.file("a"), d.file("l"));
             return d.file("l");
         },
         [](const tempDir& d) { return real(d, "a"); }, "", true},
        {"a relative link, then a name under it, then ..",
         [](const tempDir& d) {
             folder(d, "a", 0755);
             folder(d, "a/b", 0755);
             // A relative target counts from the folder that holds the link. The walk therefore
             // goes through l to a, on to b, and back to a by "..", and since the path's last name
             // is not a link, endsInLink stays false.
             fs::create_symlink("a", d.file("l"));
             return d.file("l/b/..");
         },
         [](const tempDir& d) { return real(d, "a"); }, ""},
        {"a link in a sticky folder anybody can write to, made after everything else",
         [](const tempDir& d) {
             folder(d, "a", 0755);
             // The sticky bit stops users from removing each other's names but not from adding new
             // ones, so such a folder is still refused.
             folder(d, "shared", 01777);
             fs::create_symlink(d.file("a"), d.file("shared/sub"));
             return d.file("shared/sub");
         },
         {}, "/shared/sub is a symbolic link in a folder other users can write to"},
        {"a link in a group-writable folder, deeper down",
         [](const tempDir& d) {
             folder(d, "a", 0755);
             // Write permission for the group alone is enough for a refusal. The path goes on to
             // x, which does not exist, yet the message names the link because the walk stops
             // there first.
             folder(d, "group", 0775);
             fs::create_symlink(d.file("a"), d.file("group/sub"));
             return d.file("group/sub/x");
         },
         {}, "/group/sub is a symbolic link in a folder other users can write to"},
        {"a chain whose second link lies in a shared folder",
         [](const tempDir& d) {
             folder(d, "a", 0755);
             folder(d, "shared", 0777);
             fs::create_symlink(d.file("a"), d.file("shared/middle"));
             // The first link lies in a folder that passes, but its target is itself a link and is
             // judged by its own folder. The refusal names that second link, not the path the
             // caller gave.
             fs::create_symlink(d.file("shared/middle"), d.file("l"));
             return d.file("l");
         },
         {}, "/shared/middle is a symbolic link in a folder other users can write to"},
        {"a loop of links",
         [](const tempDir& d) {
             // The two links point at each other, so odd steps land on "one" and even steps on
             // "two". The 41st step is the first beyond the limit, which is why the message names
             // "one".
             fs::create_symlink(d.file("two"), d.file("one"));
             fs::create_symlink(d.file("one"), d.file("two"));
             return d.file("one");
         },
         {}, "/one is a symbolic link in a chain of more than 40 links"},
        {"another user's link",
         [](const tempDir& d) {
             folder(d, "a", 0755);
             fs::create_symlink(d.file("a"), d.file("l"));
             // lchown changes the owner of the link itself, where chown would follow it to the
             // folder. Giving a file away takes root, hence the last flag in this row.
             EXPECT_EQ(::lchown(d.file("l").c_str(), 65534, 65534), 0);
             return d.file("l");
         },
         {}, "/l is a symbolic link owned by another user", false, true},
        {"a link in another user's folder",
         [](const tempDir& d) {
             folder(d, "a", 0755);
             folder(d, "theirs", 0755);
             fs::create_symlink(d.file("a"), d.file("theirs/l"));
             // The link stays root's own and the mode is 0755, but the folder's new owner can
             // write to it, which is enough to refuse the link.
             EXPECT_EQ(::chown(d.file("theirs").c_str(), 65534, 65534), 0);
             return d.file("theirs/l");
         },
         {}, "/theirs/l is a symbolic link in a folder other users can write to", false, true},
        {"a missing folder", [](const tempDir& d) { return d.file("absent/deeper"); }, {},
         "/absent cannot be reached: No such file or directory"},
        {"a file on the way", [](const tempDir& d) { writeFile(d.file("f"), "x"); return d.file("f/x"); }, {},
         "/f cannot be reached: Not a directory"},
    };
    for (const walkCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Moves on to the next row; skipping the test as a whole would also drop the rows that
        // need no special rights.
        if (c.needsRoot && ::geteuid() != 0)
        {
            continue;
        }
        // A new directory for each row, since the rows reuse names such as "a" and "l".
        tempDir dir;
        const std::string path = c.make(dir);
        if (c.reached)
        {
            const heldFolder held(path);
            // realPath() has the links resolved, while path() returns the text exactly as the
            // caller gave it.
            EXPECT_EQ(held.realPath(), c.reached(dir));
            EXPECT_EQ(held.path(), path);
            EXPECT_EQ(held.endsInLink(), c.endsInLink);
        }
        else
        {
            const std::string refusal = errorText([&] { heldFolder{path}; });
            EXPECT_EQ(refusal, dir.path().string() + c.refusal);
        }
    }
}

TEST(HeldFolder, AMissingFolderIsASystemErrorCallersCanTest)
{
    tempDir dir;
    try
    {
        heldFolder{dir.file("absent")};
        FAIL() << "reached a missing folder";
    }
    catch (const std::system_error& e)
    {
        // Comparing with std::errc matches on the meaning of the code, so callers need not parse
        // the message to notice that a folder is missing.
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    }
}

// The folder is held, not looked up again: a name on the way swapped for a
// link afterwards sends nothing elsewhere.
TEST(HeldFolder, AFolderSwappedAfterItWasReachedKeepsTheFilesInTheFolderHeld)
{
    tempDir dir;
    folder(dir, "station", 0755);
    folder(dir, "elsewhere", 0755);
    const heldFolder held(dir.file("station"));
    // After these two steps the old name leads to the other folder. A second lookup of the path
    // would create the file there, so its appearance under "moved" shows that the folder itself
    // was kept.
    fs::rename(dir.file("station"), dir.file("moved"));
    fs::create_symlink(dir.file("elsewhere"), dir.file("station"));

    const fileDescriptor made = held.createNew("new", 0600);
    EXPECT_TRUE(fs::exists(dir.file("moved/new")));
    EXPECT_TRUE(fs::is_empty(dir.file("elsewhere")));
}

TEST(HeldFolder, ReachFileAnswersTheNameOrWhereALinkAtItLeads)
{
    tempDir dir;
    folder(dir, "etc", 0755);
    writeFile(dir.file("etc/real.conf"), "x");
    fs::create_symlink("etc/real.conf", dir.file("station.conf"));

    // Without the second argument a link at the last name is left alone: its own name comes back,
    // along with the folder it lies in.
    const reachedFile asItIs = heldFolder::reachFile(dir.file("station.conf"));
    EXPECT_EQ(asItIs.name, "station.conf");
    EXPECT_FALSE(asItIs.throughLink);
    EXPECT_EQ(asItIs.folder.realPath(), real(dir, "."));

    // With true the target is walked in turn, so both the folder and the name change: "etc" is
    // held and the name becomes "real.conf".
    const reachedFile followed = heldFolder::reachFile(dir.file("station.conf"), true);
    EXPECT_EQ(followed.name, "real.conf");
    EXPECT_TRUE(followed.throughLink);
    EXPECT_EQ(followed.realPath(), real(dir, "etc/real.conf"));
    EXPECT_EQ(followed.folder.pathOf(followed.name), dir.file("etc/real.conf"));

    // Nothing at the last name is no error, which leaves room for a file that is yet to be
    // created.
    const reachedFile absent = heldFolder::reachFile(dir.file("new.xml"), true);
    EXPECT_EQ(absent.name, "new.xml");
    EXPECT_FALSE(absent.throughLink);

    // A path that ends in a slash, "." or ".." can only mean a folder, so there is no file name to
    // answer.
    for (const char* noFile : {"/", "/.", "/.."})
    {
        EXPECT_EQ(errorText([&] { heldFolder::reachFile(dir.path().string() + noFile); }),
                  dir.path().string() + noFile + " names no file");
    }

    // The rule about shared folders also covers a link at the last name, but only when it is to be
    // followed. The last check asks for the name alone and gets it.
    folder(dir, "shared", 01777);
    fs::create_symlink(dir.file("etc/real.conf"), dir.file("shared/planted"));
    EXPECT_EQ(errorText([&] { heldFolder::reachFile(dir.file("shared/planted"), true); }),
              dir.file("shared/planted") + " is a symbolic link in a folder other users can write to");
    EXPECT_EQ(heldFolder::reachFile(dir.file("shared/planted")).name, "planted");
}

TEST(HeldFolder, ARelativePathStartsFromTheCurrentFolder)
{
    tempDir dir;
    folder(dir, "a", 0755);
    const std::string before = fs::current_path().string();
    // The current folder is changed only while the paths are being reached, then put back before
    // the checks. The answers must therefore hold full paths, not text that depends on where the
    // process stands.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    const reachedFile place = heldFolder::reachFile("a/f");
    // An empty path stands for the current folder.
    const heldFolder here("");
    ASSERT_EQ(::chdir(before.c_str()), 0);
    // The file itself does not exist, so only its folder can be resolved and the name is added by
    // hand.
    EXPECT_EQ(place.realPath(), real(dir, "a") + "/f");
    EXPECT_EQ(place.folder.pathOf("f"), real(dir, "a") + "/f") << "messages name it from anywhere";
    EXPECT_EQ(here.realPath(), real(dir, "."));
    EXPECT_EQ(here.pathOf("f"), real(dir, ".") + "/f");
}

// Whatever another user may have put at a name, the operations never act
// through it: a link, a FIFO, a name taken.
TEST(HeldFolder, FileOperationsNeverGoThroughALinkAtTheName)
{
    tempDir dir;
    writeFile(dir.file("victim"), "precious");
    fs::create_symlink(dir.file("victim"), dir.file("link"));
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const heldFolder held(dir.path().string());

    try
    {
        // The link leads to an existing file, but the name alone counts as taken, so creation
        // fails without touching the target.
        held.createNew("link", 0600);
        ADD_FAILURE() << "created over a link";
    }
    catch (const std::system_error& e)
    {
        EXPECT_EQ(e.code(), std::errc::file_exists);
        EXPECT_EQ(std::string(e.what()), dir.file("link") + " cannot be created: File exists");
    }
    try
    {
        held.openExisting("link", O_WRONLY);
        ADD_FAILURE() << "opened through a link";
    }
    catch (const std::system_error& e)
    {
        // This code is ELOOP, which open() also gives when O_NOFOLLOW meets a link at the last
        // name.
        EXPECT_EQ(e.code(), std::errc::too_many_symbolic_link_levels);
    }
    // Opening a FIFO for writing with no reader would normally wait; this error is what a
    // non-blocking open gives instead. Opening one for reading without blocking succeeds, so the
    // second check relies on the file's type.
    EXPECT_EQ(errorText([&] { held.openExisting("fifo", O_WRONLY); }),
              dir.file("fifo") + " cannot be opened: No such device or address");
    EXPECT_EQ(errorText([&] { held.openExisting("fifo"); }), dir.file("fifo") + " is not a regular file");

    const fileDescriptor made = held.createNew("new", 0600, O_RDWR);
    ASSERT_EQ(::write(made.get(), "text", 4), 4);
    // Renaming onto a link replaces the link, not the file it leads to. The name now holds the new
    // text while the victim keeps its old content.
    held.rename("new", "link");
    EXPECT_FALSE(fs::is_symlink(dir.file("link")));
    EXPECT_EQ(readFile(dir.file("link")), "text");
    EXPECT_EQ(readFile(dir.file("victim")), "precious");
    EXPECT_TRUE(held.sync());
}

TEST(HeldFolder, RemoveIfSameLeavesAFileThatTookTheName)
{
    tempDir dir;
    const heldFolder held(dir.path().string());
    const fileDescriptor mine = held.createNew("name", 0600);
    struct stat identity
    {
    };
    // The identity is recorded while the name still belongs to this file, before the rename hands
    // the name to another.
    ASSERT_TRUE(held.status("name", identity));
    held.rename("name", "moved");
    writeFile(dir.file("name"), "someone else's");

    EXPECT_FALSE(held.removeIfSame("name", identity));
    EXPECT_EQ(readFile(dir.file("name")), "someone else's");
    // The same file is accepted under its new name, so the recorded identity decides and not the
    // name it was taken from.
    EXPECT_TRUE(held.removeIfSame("moved", identity));
    EXPECT_FALSE(fs::exists(dir.file("moved")));
    // The list leaves out "." and "..", so one entry remains.
    std::vector<std::string> names = held.names();
    EXPECT_EQ(names, std::vector<std::string>{"name"});
    // Unlike removeIfSame, which answers false when another file has the name, remove throws when
    // the name is missing, and the message carries the full path.
    EXPECT_EQ(errorText([&] { held.remove("moved"); }),
              dir.file("moved") + " cannot be removed: No such file or directory");
}

} // namespace
