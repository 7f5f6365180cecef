#pragma once
// The real daemon, run as root, and what its file writes must never touch:
// files root owns, and the user nobody to plant links and files as another
// local user would.
#include "tests/admin/adminTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace fileWritesTest
{

using adminTest::contains;
using adminTest::eventually;
using testSupport::readFile;
using testSupport::tempDir;
using testSupport::writeFile;

inline mode_t modeOf(const std::string& path)
{
    struct stat status
    {
    };
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

inline bool isLink(const std::string& path)
{
    return std::filesystem::is_symlink(path);
}

// A file root owns that no write of the daemon may touch. Its text may
// parse as what the daemon reads there (a calendar, a config), so that the
// daemon's refusal to save a file it could not load is not what protects it.
class rootFile
{
public:
    rootFile(const tempDir& dir, const std::string& name, mode_t mode,
             const std::string& text = "root:$6$secret:19000:0:99999:7:::\n")
        : m_path(dir.file(name)), m_text(text + "<!-- " + name + " -->\n"), m_mode(mode)
    {
        writeFile(m_path, m_text);
        ::chmod(m_path.c_str(), m_mode);
    }
    const std::string& path() const { return m_path; }
    // Byte for byte and mode for mode as it was made.
    ::testing::AssertionResult unchanged() const
    {
        if (readFile(m_path) != m_text)
        {
            return ::testing::AssertionFailure() << m_path << " now holds:\n" << readFile(m_path);
        }
        if (isLink(m_path) || modeOf(m_path) != m_mode)
        {
            return ::testing::AssertionFailure() << m_path << " has mode " << std::oct << modeOf(m_path);
        }
        return ::testing::AssertionSuccess();
    }

private:
    std::string m_path;
    std::string m_text;
    mode_t m_mode;
};

inline const std::string calendarText = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<eventlist>\n</eventlist>\n";

// Runs a shell command line as user nobody.
inline int asNobody(const std::string& line)
{
    return std::system(("setpriv --reuid=65534 --regid=65534 --clear-groups -- sh -c '" + line + "'").c_str());
}

// One station: its folder (root's, 0700), a folder of root's files, and the
// daemon started on a config path of the test's choice.
class FileWrites : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
        {
            GTEST_SKIP() << "the attacks need the daemon to run as root and a second user";
        }
    }

    std::string settings(const std::string& extra) const
    {
        return "screenlog=0\nlogfile=" + logFile() + "\nadminport=" + std::to_string(port) +
               "\nadminpassword=pw\n" + extra;
    }
    void start(const std::string& configPath)
    {
        child = testSupport::spawnDaemon(outputs, {configPath}, {home.path().string(), false});
        reaper.watch(child.pid);
        ASSERT_TRUE(eventually([this] { return testSupport::accepting(port); }, 30)) << logs();
    }
    int stop()
    {
        ::kill(child.pid, SIGTERM);
        return testSupport::exitStatus(child.pid);
    }
    adminTest::httpReply command(const std::string& path) const
    {
        return adminTest::curl({"-u", "admin:pw", "http://127.0.0.1:" + std::to_string(port) + path});
    }
    // A restart, waited for until the new cycle serves again.
    void restart()
    {
        const std::size_t loads = adminTest::occurrences(logs(), "[MAIN] Loaded config from");
        ASSERT_EQ(command("/restart").status, 200);
        ASSERT_TRUE(eventually(
            [&] {
                return adminTest::occurrences(logs(), "[MAIN] Loaded config from") > loads &&
                       testSupport::accepting(port);
            },
            30))
            << logs();
    }
    std::string logFile() const { return home.file("daemon.log"); }
    // Every run's log: a restart moves the last one to a numbered backup.
    std::string logs() const
    {
        std::string all;
        for (int n = 5; n >= 1; --n)
        {
            all += readFile(home.file("daemon_" + std::to_string(n) + ".log"));
        }
        return all + readFile(logFile());
    }

    tempDir home;
    tempDir system;
    tempDir outputs;
    int port = testSupport::freePortPair();
    testSupport::daemonProcess child;
    testSupport::daemonReaper reaper;
};

} // namespace fileWritesTest
