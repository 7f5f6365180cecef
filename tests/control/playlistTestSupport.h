#pragma once
// Shared set-up of the playlist tests: options given through a real config
// file loaded into the process's configuration, audio-named files and
// playlist files in a temporary folder, and a calendar that records what the
// playlist manager reports.

#include "config/access/config.h"
#include "control/playlists/calendarDeactivator.h"
#include "control/playlists/nextEntryResult.h"
#include "control/playlists/playlistEntry.h"
#include "control/playlists/playlistManager.h"

#include "tests/support/logCapture.h"
#include "tests/support/tempDir.h"

#include <chrono>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace playlistTest
{

// Loads the option lines into gConfig for the scope, and clears it after.
class optionScope
{
public:
    explicit optionScope(const std::string& lines)
    {
        testSupport::writeFile(m_dir.file("mirolane-defaults.conf"), "adminpassword=a\ndjpassword=d\n");
        const std::string path = m_dir.file("options.conf");
        testSupport::writeFile(path, "log=0\nscreenlog=0\n" + lines);
        gConfig.clearAll();
        gConfig.loadConfigFile(path);
    }
    optionScope(const optionScope&) = delete;
    optionScope& operator=(const optionScope&) = delete;
    ~optionScope() { gConfig.clearAll(); }

private:
    testSupport::tempDir m_dir;
};

// A folder of files for playlists to name.
class mediaFolder
{
public:
    // Creates an empty file (and its folders) under the folder; answers its path.
    std::string touch(const std::string& name) const
    {
        const std::filesystem::path path = dir.path() / name;
        std::filesystem::create_directories(path.parent_path());
        testSupport::writeFile(path.string(), "");
        return path.string();
    }
    // Writes a file; answers its path.
    std::string write(const std::string& name, const std::string& content) const
    {
        const std::filesystem::path path = dir.path() / name;
        std::filesystem::create_directories(path.parent_path());
        testSupport::writeFile(path.string(), content);
        return path.string();
    }
    // Writes an executable shell script; answers its path.
    std::string script(const std::string& name, const std::string& body) const
    {
        const std::string path = write(name, "#!/bin/sh\n" + body);
        ::chmod(path.c_str(), 0755);
        return path;
    }
    std::string file(const std::string& name) const { return dir.file(name); }

    testSupport::tempDir dir;
};

inline std::vector<std::string> paths(const std::deque<playlistEntry>& entries)
{
    std::vector<std::string> out;
    for (const playlistEntry& e : entries)
    {
        out.push_back(e.path().toStdString());
    }
    return out;
}

inline std::vector<std::string> paths(const std::vector<playlistEntry>& entries)
{
    return paths(std::deque<playlistEntry>(entries.begin(), entries.end()));
}

// Waits until the logger has handed the capture everything logged so far,
// then counts the lines of that type holding the text.
inline int logged(testSupport::logCapture& log, char type, const std::string& part)
{
    static int marker = 0;
    const std::string text = "-- settled " + std::to_string(++marker);
    processLog(makeDebugMessage(text));
    log.waitFor('D', text, std::chrono::seconds(10));
    return log.count(type, part);
}

// Records the ids the manager hands over.
class recordingCalendar : public calendarDeactivator
{
public:
    void deactivateByID(int id) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_ids.push_back(id);
    }
    std::vector<int> ids() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_ids;
    }

private:
    mutable std::mutex m_lock;
    std::vector<int> m_ids;
};

} // namespace playlistTest
