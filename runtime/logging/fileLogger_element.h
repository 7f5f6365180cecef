#pragma once

#include "runtime/files/fileDescriptor.h"
#include "runtime/logging/logger.h"

#include <cstdint>
#include <string>

namespace Zelk_logger
{

// Appends lines to a log file that it rotates when created, on request, when
// the interval has passed and when the clock went back, keeping numbered
// backups. Threading: built by the main thread, then used by the logger thread.
class fileLogger_element : public element
{
public:
    using msClock = std::int64_t (*)();

    // Throws "logger could not open file " + path when the file cannot be opened.
    // A failed write throws the operation's name, " Error writing to log
    // file " + path, ": " and the reason.
    fileLogger_element(const uniString::utf8& name, const uniString::utf8& path, int rotationIntervalMs,
                       int backups, msClock clock = wallClockMs);

    void log(const message& m) override;
    void rotate() override;

    // Backup n of path: stem + "_" + n + "." + extension, the extension
    // taken from the file's own name (a dot in a folder's name is none).
    static uniString::utf8 backupName(const uniString::utf8& path, int n);
    static std::int64_t wallClockMs();

private:
    // Append, created with mode 0660 whatever the umask, in the folder
    // reached as heldFolder reaches it; empty on failure, also for a
    // symbolic link, a file that is not a regular file, a file another user
    // owns and a file with a second name, with why set to the reason.
    fileDescriptor openLogFile(std::string& why) const;
    void rotateFiles() const;

    fileDescriptor m_fd;
    std::int64_t m_lastRotation = 0;
    int m_rotationInterval;
    int m_backups;
    uniString::utf8 m_path;
    uniString::utf8 m_name;
    msClock m_clock;
    // Why the last open failed, for the write failures that follow it.
    std::string m_openFailure;
};

} // namespace Zelk_logger
