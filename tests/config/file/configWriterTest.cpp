/*
 * Checks how a loaded configuration is written back to its file and what happens to that file when
 * the write fails. The tests load text from a temporary folder, may change options or endpoints in
 * memory, then write and inspect the text, the mode, the backup and the links on disk. Loading
 * comes first because it gives the writer its path; without it the rewrite throws. Round trips are
 * compared through a text snapshot, single options through whole-line matches. Failing writes run
 * in a forked child that can report only through its exit status, while its changes on disk remain
 * visible to the parent.
 */
#include "config/access/restartPending.h"
#include "config/file/configFileWriter.h"
#include "tests/config/configTestSupport.h"
#include "tests/support/errorText.h"
#include "tests/support/tempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <csignal>
#include <functional>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

using configTest::configFiles;
using testSupport::readFile;

// The line feed that ends the text adds no empty last element, so the size of the result is the
// number of lines written. Blank lines inside the text are kept as empty strings.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
    {
        result.push_back(line);
    }
    return result;
}

// Compares whole lines, so looking for adminport=1 is not satisfied by adminport=10 or by the same
// text inside a longer line.
bool hasLine(const std::string& text, const std::string& line)
{
    for (const std::string& l : lines(text))
    {
        if (l == line)
        {
            return true;
        }
    }
    return false;
}

// The underscore belongs to each prefix: it ties the match to the numbered form, such as
// djlogin_3, and snapshot adds one to bare option names to use the same table.
const char* const listPrefixes[] = {"djlogin_", "djpassword_", "djpriority_", "playlistfilename_",
                                    "playlistfilepath_", "playlistcommands_"};

bool isListLine(const std::string& line)
{
    for (const char* prefix : listPrefixes)
    {
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // starts-with test that does not scan the rest of the line.
        if (line.rfind(prefix, 0) == 0)
        {
            return true;
        }
    }
    return false;
}

// Every option's text at every stored position, and the DJ and playlist
// lists (whose numbering the writer renews).
std::string snapshot(config& cfg)
{
    std::string text;
    for (const auto& [name, handler] : cfg.options())
    {
        // Option names carry no number here, so djlogin becomes djlogin_ to match the table.
        // Comparing these options by position would fail after a rewrite, because accounts and
        // playlists may get new numbers; they are added below by name instead.
        if (isListLine(name.toStdString() + "_"))
        {
            continue;
        }
        // An option that is not multi has one value, read at position 0. For the others the stored
        // count includes position 0 as well as the numbered ones.
        const std::size_t count = handler.storage->isMulti() ? handler.storage->count() : 1;
        for (std::size_t i = 0; i < count; ++i)
        {
            text += name.toStdString() + "[" + std::to_string(i) +
                    "]=" + handler.storage->toString(i).toStdString() + "\n";
        }
    }
    for (const auto& [name, account] : cfg.djList())
    {
        text += "dj " + name.toStdString() + " " + account.password.toStdString() + " " +
                std::to_string(account.priority) + "\n";
    }
    for (const auto& [name, path] : cfg.playlistList())
    {
        text += "playlist " + name.toStdString() + " " + path.toStdString() + "\n";
    }
    for (const uniString::utf8& name : cfg.commandFreePlaylists())
    {
        text += "playlist without commands " + name.toStdString() + "\n";
    }
    return text;
}

mode_t modeOf(const std::string& path)
{
    // Zeroed first, because a failed stat only records a test failure and carries on; the function
    // then returns 0 rather than an undefined value.
    struct stat st
    {
    };
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The mask drops the file type and keeps the permission, set-id and sticky bits, so a regular
    // file with st_mode 0100644 gives 0644.
    return st.st_mode & 07777;
}

class ConfigWriter : public ::testing::Test
{
protected:
    // The flag lives outside the fixture, so a value left by one test would still be there for the
    // next. The files member needs no reset, since each test gets a new fixture object.
    void TearDown() override { restartPendingFlag = false; }
    configFiles files;
};

TEST_F(ConfigWriter, LoadWriteLoadGivesTheSameConfiguration)
{
    const std::string inner = files.write("inner.conf", "genre=Jazz\n");
    // The numbering has gaps and is not alphabetical on purpose: zed is 1 and amy is 3, rock is 1
    // and pop is 3. That lets the checks below tell renumbering from copying.
    files.load("# a comment that the rewrite drops\n"
               "include=" +
               inner +
               "\n"
               "adminport=8080\nstreamtitle=Radio = One\nxfadethreshold=2.5\nusemetadata=0\n"
               "serverport_2=8001\noutprotocol_2=3\nendpointname_1=main\n"
               "djlogin_1=zed\ndjpassword_1=z\ndjpriority_1=3\ndjlogin_3=amy\n"
               "playlistfilename_1=rock\nplaylistfilepath_1=/music/rock.lst\n"
               "playlistfilename_3=pop\nplaylistfilepath_3=/music/pop.lst\nplaylistcommands_3=0\n");
    // Taken before the write, so the comparison at the end is with what was loaded and not with
    // anything the rewrite may have changed in memory.
    const std::string before = snapshot(files.cfg);
    files.cfg.rewriteConfigurationFile();

    const std::string written = readFile(files.dir.file("main.conf"));
    // The included option is written in place, as genre=Jazz, so the include line has to go;
    // otherwise inner.conf would be read again on the next load.
    EXPECT_EQ(written.find("include"), std::string::npos);
    EXPECT_EQ(written.find("#"), std::string::npos);
    // Entries are numbered from 1 in name order: amy moves from 3 to 1 and zed from 1 to 2, pop
    // from 3 to 1 and rock from 1 to 2. The other fields move with them, so playlistcommands_3=0
    // becomes playlistcommands_1=0. Values that were not in the input, such as
    // endpointname_2=endpoint2, are written out too.
    for (const char* line :
         {"genre=Jazz", "serverport_1=8000", "serverport_2=8001", "outprotocol_1=1", "outprotocol_2=3",
          "endpointname_1=main", "endpointname_2=endpoint2", "djlogin_1=amy", "djpriority_1=1", "djlogin_2=zed", "playlistfilename_1=pop", "playlistcommands_1=0", "playlistfilepath_2=/music/rock.lst",
          "calendarrewrite=1"})
    {
        EXPECT_TRUE(hasLine(written, line)) << line;
    }

    configFiles again;
    EXPECT_TRUE(again.cfg.loadConfigFile(files.dir.file("main.conf")));
    // An empty message list shows that the written file is read back without a complaint, which
    // equal values alone would not prove.
    EXPECT_EQ(configTest::asStrings(again.cfg.loadMessages()), std::vector<std::string>{});
    EXPECT_EQ(snapshot(again.cfg), before);
    EXPECT_FALSE(hasLine(written, "playlistcommands_2=1")) << "only the mark is written";
}

TEST_F(ConfigWriter, LinesAreInNameOrderWithDefaultsIncluded)
{
    files.load("");
    files.cfg.rewriteConfigurationFile();
    const std::vector<std::string> written = lines(readFile(files.dir.file("main.conf")));
    std::vector<std::string> names;
    for (const std::string& line : written)
    {
        // Only the names are compared, because '=' sorts after the digits: by whole lines port1=
        // would come before port=, although the name port comes before port1.
        names.push_back(line.substr(0, line.find('=')));
    }
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.front(), "adminport=0");
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // An exact count, so adding or removing a single-value option means changing this number.
    EXPECT_EQ(written.size(), 73u)
        << "every single-value option but include and the two secrets left at the installation defaults";
}

TEST_F(ConfigWriter, PendingValuesAreWrittenInPlaceOfLiveOnes)
{
    files.load("streamtitle=Old\n");
    files.cfg.setOption({{"streamtitle", "New"}});
    files.cfg.rewriteConfigurationFile();
    EXPECT_TRUE(hasLine(readFile(files.dir.file("main.conf")), "streamtitle=New"));
    // The live value stays Old although the file already says New. The second write then shows
    // that the first one did not use up the pending value.
    EXPECT_EQ(files.cfg.streamtitle(), "Old");
    files.cfg.rewriteConfigurationFile();
    EXPECT_TRUE(hasLine(readFile(files.dir.file("main.conf")), "streamtitle=New")) << "still pending";
}

// Runs body in a child process without root's power to write anywhere (the
// folder is handed to an unprivileged user first when the tests run as root);
// answers the child's exit status.
int runUnprivileged(const std::filesystem::path& folder, const std::function<int()>& body)
{
    constexpr uid_t nobody = 65534;
    const bool root = ::geteuid() == 0;
    if (root)
    {
        // The iterator yields what is inside the folder but not the folder itself, which is handed
        // over separately below. The files must change hands too, because the writer refuses a
        // file of another user with a different error text.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        {
            EXPECT_EQ(::chown(entry.path().c_str(), nobody, nobody), 0);
        }
        EXPECT_EQ(::chown(folder.c_str(), nobody, nobody), 0);
    }
    // The child works on a copy of the loaded configuration, so nothing it changes in memory comes
    // back. A failed EXPECT inside body would be lost as well, which is why body answers with a
    // number.
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        // The group goes first: once setuid has given up root, the process may no longer change
        // its group. The child leaves through _exit, so the fixture's destructors and the exit
        // handlers run only in the parent.
        if (root && (::setgid(nobody) != 0 || ::setuid(nobody) != 0))
        {
            ::_exit(90);
        }
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status and gives -1, which cannot be mistaken for a
    // value from body or for the 90 of a failed change of user.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ConfigWriter, AFailedWriteLeavesTheOldFileAndIsReported)
{
    const std::string original = "adminport=1\n# keep me\n";
    files.load(original);
    files.cfg.setOption({{"adminport", "2"}});
    const std::string path = files.dir.file("main.conf");
    const int result = runUnprivileged(
        files.dir.path(),
        [&]
        {
            // Read and execute still let the child find and read main.conf, but without write
            // permission no entry can be created, renamed or removed in the folder.
            std::filesystem::permissions(files.dir.path(), std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::owner_exec);
            try
            {
                files.cfg.rewriteConfigurationFile();
                return 1;
            }
            catch (const std::runtime_error& e)
            {
                // Both the exception type and the full text matter: 0 means the expected message,
                // 2 any other runtime_error.
                return std::string(e.what()) == "Cannot open config file " + path + " for writing" ? 0 : 2;
            }
        });
    EXPECT_EQ(result, 0)
        << "1: the write into a read-only folder was reported as done; 2: another error text";
    // The child's change of permissions is on disk and outlives it. Without write permission an
    // ordinary owner could not delete anything in this folder afterwards.
    std::filesystem::permissions(files.dir.path(), std::filesystem::perms::owner_all);
    EXPECT_EQ(readFile(path), original);
    // Two entries leave room for main.conf and one other file of the fixture, so a leftover
    // temporary file or a new .bak would make it three.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(files.dir.path()), {}), 2)
        << "no temporary file is left behind";
}

TEST_F(ConfigWriter, AShortWriteLeavesTheOldFileAndIsReported)
{
    const std::string original = "adminport=1\n";
    files.load(original);
    const std::string path = files.dir.file("main.conf");
    // The file size limit makes the kernel refuse the write part-way.
    const int result =
        runUnprivileged(files.dir.path(),
                        [&]
                        {
                            // By default this signal ends the process at the limit. When it is
                            // ignored, write fails with an error that the writer can report.
                            std::signal(SIGXFSZ, SIG_IGN);
                            // 100 bytes is above the 12 of the original but well below the full
                            // set of options that a rewrite produces, so the failure comes after
                            // some data has been written. The limit holds for the whole process,
                            // hence the child.
                            const rlimit limit{100, 100};
                            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                            {
                                return 3;
                            }
                            try
                            {
                                files.cfg.rewriteConfigurationFile();
                                return 1;
                            }
                            catch (const std::runtime_error& e)
                            {
                                return std::string(e.what()) == "I/O error writing to file " + path ? 0 : 2;
                            }
                        });
    EXPECT_EQ(result, 0) << "1: a short write was reported as done; 2: another error text";
    EXPECT_EQ(readFile(path), original);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(files.dir.path()), {}), 2)
        << "no temporary file is left behind";
}

TEST_F(ConfigWriter, ThePreviousFileIsKeptBesideItAsABackup)
{
    // The stray space, the blank line and both comment styles do not survive a rewrite, so only a
    // byte-for-byte copy can match this text.
    const std::string original = "# the station\nadminport=1 \n\n; more\nstreamtitle=Mine\n";
    const std::string path = files.write("main.conf", original);
    // Set explicitly so that the umask of the test run has no influence on the mode checked later.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    ASSERT_TRUE(files.cfg.loadConfigFile(path));
    const std::string backup = path + ".bak";

    files.cfg.rewriteConfigurationFile();
    const std::string bare = readFile(path);
    // The later checks depend on this difference: if the rewritten text equalled the original,
    // they could not tell which of the two the backup holds.
    ASSERT_NE(bare, original);
    EXPECT_EQ(readFile(backup), original);
    EXPECT_EQ(modeOf(backup), 0600u) << "the copy may hold a secret";
    EXPECT_EQ(modeOf(path), 0644u);

    // Writing the same text again must not replace the backup, or the operator's comments would be
    // lost after two rewrites.
    files.cfg.rewriteConfigurationFile();
    EXPECT_EQ(readFile(backup), original) << "a rewrite that changes nothing keeps the operator's file";

    // This write does change the text, so the backup moves on to the previous rewritten file and
    // the operator's original is no longer kept.
    files.cfg.setOption({{"adminport", "2"}});
    files.cfg.rewriteConfigurationFile();
    EXPECT_EQ(readFile(backup), bare) << "the backup is the file as it was before this write";
    EXPECT_NE(readFile(path).find("adminport=2\n"), std::string::npos);

    const std::string fresh = files.dir.file("fresh.conf");
    // The result is not checked, as fresh.conf does not exist yet; the call is needed to make it
    // the path that the next rewrite creates.
    files.cfg.loadConfigFile(fresh);
    files.cfg.rewriteConfigurationFile();
    EXPECT_FALSE(std::filesystem::exists(fresh + ".bak")) << "there was no file to keep";
}

TEST_F(ConfigWriter, NothingLoadedMeansNothingToWriteTo)
{
    config empty;
    EXPECT_THROW(empty.rewriteConfigurationFile(), std::runtime_error);
}

TEST_F(ConfigWriter, TheFileKeepsItsModeAndANewFileIsPrivate)
{
    const std::string path = files.write("main.conf", "adminport=1\n");
    // 0640 differs from the private 0600 of a new file and from the 0644 that a common umask
    // gives, so it can only come from the old file.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(files.cfg.loadConfigFile(path));
    files.cfg.rewriteConfigurationFile();
    EXPECT_EQ(modeOf(path), 0640u);

    const std::string fresh = files.dir.file("fresh.conf");
    files.cfg.loadConfigFile(fresh);
    files.cfg.rewriteConfigurationFile();
    EXPECT_EQ(modeOf(fresh), 0600u);
}

// The installation defaults file is private; the config file often is not.
// A secret is written only when the config file or a run-time change set it;
// the file keeps the mode the operator gave it (a group that reads it, a
// backup user, still does).
TEST_F(ConfigWriter, SecretsFromTheInstallationDefaultsStayOutOfTheConfigFile)
{
    // One scenario: content is loaded, runTime is passed to setOption if it is not empty, then
    // present and absent are checked as whole lines of the rewritten file.
    struct secretCase
    {
        const char* what;
        const char* content;
        std::map<uniString::utf8, uniString::utf8> runTime;
        std::vector<std::string> present;
        std::vector<std::string> absent;
        mode_t mode;
    };
    // The values in the absent lists, such as adminsecret and testkey, are those that the
    // installation defaults supply. In the first case amy has a login but no password of her own,
    // so djlogin_1 is written and djpassword_1 is not. The last case keeps an empty adminpassword
    // line, since leaving it out would bring the default back on the next load.
    const std::vector<secretCase> cases = {
        {"nothing set", "adminport=1\noutprotocol_1=1\ndjlogin_1=amy\n", {},
         {"adminport=1", "djlogin_1=amy"},
         {"adminpassword=adminsecret", "djcipher=testkey", "password_1=testkey", "djpassword_1=djsecret"},
         0644},
        {"set by the file", "adminpassword=mine\ndjcipher=key2\noutprotocol_1=1\npassword_1=p1\n"
                            "djlogin_1=amy\ndjpassword_1=amypass\n",
         {},
         {"adminpassword=mine", "djcipher=key2", "password_1=p1", "djpassword_1=amypass"},
         {},
         0644},
        {"changed at run time", "adminport=1\n", {{"adminpassword", "fresh"}}, {"adminpassword=fresh"},
         {"djcipher=testkey"}, 0644},
        {"set empty by the file", "adminpassword=\n", {}, {"adminpassword="}, {}, 0644},
    };
    for (const secretCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A separate folder and configuration for each case, so a secret set in one cannot show up
        // in the next.
        configFiles own;
        const std::string path = own.write("main.conf", c.content);
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
        ASSERT_TRUE(own.cfg.loadConfigFile(path));
        if (!c.runTime.empty())
        {
            own.cfg.setOption(c.runTime);
        }
        own.cfg.rewriteConfigurationFile();
        const std::string written = readFile(path);
        for (const std::string& line : c.present)
        {
            EXPECT_TRUE(hasLine(written, line)) << line << " in\n" << written;
        }
        for (const std::string& line : c.absent)
        {
            EXPECT_FALSE(hasLine(written, line)) << line;
        }
        EXPECT_EQ(modeOf(path), c.mode);

        // What was left out reads back from the defaults file.
        config again;
        ASSERT_TRUE(again.loadConfigFile(path));
        // In the run-time case the file holds fresh, so equality also shows that a new
        // adminpassword is live at once, unlike streamtitle, whose live value stays Old after
        // setOption.
        EXPECT_EQ(again.adminpassword(), own.cfg.adminpassword());
        EXPECT_EQ(again.djcipher(), own.cfg.djcipher());
        EXPECT_EQ(again.password(1), own.cfg.password(1));
    }
}

TEST_F(ConfigWriter, AnEndpointChangeDoesNotCopyTheDefaultPasswordIntoTheFile)
{
    files.load("outprotocol_1=1\noutprotocol_2=1\npassword_1=own\nendpointname_2=second\n");
    std::vector<endpointRecord> endpoints;
    // Slot 2 sets no password, so its record comes back with the default filled in. Handing that
    // record back must not turn the default into a value that counts as set.
    files.cfg.getEndpoints(endpoints);
    ASSERT_EQ(endpoints.size(), 2u);
    // A change of another field carries the default password along; the
    // first slot goes, so the second one moves down into its place.
    endpoints[1].encoding.bitrate = 64000;
    files.cfg.addOrUpdateEndpoint(endpoints[1]);
    endpointRecord removed;
    ASSERT_TRUE(files.cfg.deleteEndpoint(endpoints[0].name, removed));
    files.cfg.rewriteConfigurationFile();
    const std::string written = readFile(files.dir.file("main.conf"));
    EXPECT_TRUE(hasLine(written, "endpointname_1=second")) << written;
    EXPECT_TRUE(hasLine(written, "bitrate_1=64000"));
    // Searches the whole text and not one line, so the default key is caught under any option name
    // or slot number.
    EXPECT_EQ(written.find("testkey"), std::string::npos) << written;
    // Slot 1 held the password own before the deletion; reading testkey here shows that the second
    // endpoint's password moved down with it and nothing stayed behind from the first.
    EXPECT_EQ(files.cfg.password(1), "testkey");
}

// Configuration management places the file as a link: the file it leads to
// is rewritten (its backup and temporary file beside it) and the link stays.
TEST_F(ConfigWriter, AConfigReachedThroughALinkIsWrittenToItsTarget)
{
    testSupport::tempDir elsewhere;
    const std::string target = elsewhere.file("real.conf");
    testSupport::writeFile(target, "adminport=1\n# the operator's notes\n");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    const std::string link = files.dir.file("link.conf");
    std::filesystem::create_symlink(target, link);
    ASSERT_TRUE(files.cfg.loadConfigFile(link));
    files.cfg.setOption({{"adminport", "3"}});
    files.cfg.rewriteConfigurationFile();

    // Renaming a new file over the link's own path would replace the link with a regular file, so
    // the link is checked as well as the content.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(std::filesystem::read_symlink(link), target);
    EXPECT_TRUE(hasLine(readFile(target), "adminport=3")) << readFile(target);
    EXPECT_EQ(modeOf(target), 0640);
    EXPECT_EQ(readFile(elsewhere.file("real.conf.bak")), "adminport=1\n# the operator's notes\n");
    EXPECT_FALSE(std::filesystem::exists(files.dir.file("link.conf.bak")));
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(elsewhere.path()))
    {
        left.push_back(entry.path().filename().string());
    }
    // A directory is listed in no particular order, so the names are sorted before the exact
    // comparison, which also rules out a leftover temporary file.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"real.conf", "real.conf.bak"}));
}

TEST_F(ConfigWriter, ALinkToNothingIsRefused)
{
    const std::string link = files.dir.file("link.conf");
    std::filesystem::create_symlink(files.dir.file("gone.conf"), link);
    linkTrust links;
    links.recordAtStartUp(link);
    // Calls the writer directly with finished text, so no configuration has to be loaded through
    // the dangling link. The link is recorded before the write.
    EXPECT_EQ(testSupport::errorText([&] { writeConfigFile(link, "adminport=3\n", links); }),
              "Cannot open config file " + link + " for writing (" + link +
                  " is a symbolic link to a file that does not exist)");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    // An ordinary open that creates files would follow the link and make the missing target, so
    // its absence shows that the refusal came first.
    EXPECT_FALSE(std::filesystem::exists(files.dir.file("gone.conf")));
}

TEST_F(ConfigWriter, AnotherUsersFileIsNotTakenOver)
{
    // Root is needed for chown, and it also makes the check stricter: file permissions do not stop
    // root, so the refusal has to come from comparing owners.
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    const std::string path = files.write("theirs.conf", "adminport=1\n");
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    ASSERT_TRUE(files.cfg.loadConfigFile(path));
    files.cfg.setOption({{"adminport", "3"}});
    EXPECT_EQ(testSupport::errorText([&] { files.cfg.rewriteConfigurationFile(); }),
              "Cannot open config file " + path + " for writing (" + path + " belongs to another user)");
    EXPECT_EQ(readFile(path), "adminport=1\n");

    // Nor through a link: the reason names the file the link leads to.
    const std::string link = files.dir.file("link.conf");
    std::filesystem::create_symlink(path, link);
    linkTrust links;
    links.recordAtStartUp(link);
    EXPECT_EQ(testSupport::errorText([&] { writeConfigFile(link, "adminport=3\n", links); }),
              "Cannot open config file " + link + " for writing (" + path + " belongs to another user)");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(readFile(path), "adminport=1\n");
}

TEST_F(ConfigWriter, ValuesThatWouldBreakTheFileAreNotWritten)
{
    files.load("djlogin_1=good\nadminpassword=adminsecret\n");
    endpointRecord injected;
    // Written as it stands, this name would end its line after studio and leave
    // adminpassword=owned as a line of its own, setting the administrator's password on the next
    // load.
    injected.name = "studio\nadminpassword=owned";
    injected.connection.outprotocol = outProtocol::calyxtone1;
    files.cfg.addOrUpdateEndpoint(injected);
    files.cfg.rewriteConfigurationFile();
    const std::string written = readFile(files.dir.file("main.conf"));
    EXPECT_FALSE(hasLine(written, "adminpassword=owned"));
    EXPECT_TRUE(hasLine(written, "adminpassword=adminsecret"));
    EXPECT_TRUE(hasLine(written, "djlogin_1=good")) << "the rest is written";
}

// Stands in for both managers with fixed lists. The account bad has a line break in its password,
// so it must be left out whole and take no number.
class fixedSources : public djListSource, public playlistRegistrySource
{
public:
    std::map<uniString::utf8, djInfo> getDJList() override
    {
        return {{"c", djInfo(3, "c", "pc")},
                {"a", djInfo(1, "a", "pa")},
                {"b", djInfo(2, "b", "pb")},
                {"bad", djInfo(1, "bad", "x\ny")}};
    }
    std::map<uniString::utf8, uniString::utf8> getRegistry() override
    {
        return {{"z", "/z.lst"}, {"y", "/y.lst"}};
    }
    std::set<uniString::utf8> commandFreeNames() override { return {"z"}; }
};

TEST_F(ConfigWriter, AccountsAndPlaylistsComeFromTheirManagersWhenRegistered)
{
    // Neither fromfile nor file may appear in the result: registered managers replace the lists
    // read from the file and are not merged with them.
    files.load("djlogin_7=fromfile\nplaylistfilename_1=file\nplaylistfilepath_1=/file.lst\n");
    fixedSources sources;
    files.cfg.setDJListSource(&sources);
    files.cfg.setPlaylistRegistrySource(&sources);
    files.cfg.rewriteConfigurationFile();
    // The configuration holds plain pointers and, as part of the fixture, outlives the local
    // sources, so they are withdrawn before sources goes out of scope.
    files.cfg.setDJListSource(nullptr);
    files.cfg.setPlaylistRegistrySource(nullptr);

    std::vector<std::string> tail;
    for (const std::string& line : lines(readFile(files.dir.file("main.conf"))))
    {
        if (isListLine(line))
        {
            tail.push_back(line);
        }
    }
    // Numbers run without gaps in name order: a, b and c become 1 to 3 and bad is skipped. Here
    // the lines are grouped by entry, playlists before accounts, and not sorted by option name.
    // Only z is free of commands, so only number 2 gets a playlistcommands line.
    EXPECT_EQ(tail, (std::vector<std::string>{"playlistfilename_1=y", "playlistfilepath_1=/y.lst",
                                              "playlistfilename_2=z", "playlistfilepath_2=/z.lst",
                                              "playlistcommands_2=0", "djlogin_1=a", "djpassword_1=pa", "djpriority_1=1",
                                              "djlogin_2=b", "djpassword_2=pb", "djpriority_2=2",
                                              "djlogin_3=c", "djpassword_3=pc", "djpriority_3=3"}));
}

} // namespace
