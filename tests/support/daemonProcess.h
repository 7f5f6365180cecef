#pragma once
// Runs the daemon binary as a child process for a test: its standard output
// and error go to files, its standard input comes from a pipe the test
// writes (or /dev/null), and it runs in a folder of the test's choice. Tests
// that let the daemon write the default log file hold defaultLogLock, so
// that parallel test processes take turns with it.

#include "tests/support/tempDir.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testSupport
{

inline const std::string defaultLogFile = "/tmp/mirolane.log";

struct daemonProcess
{
    pid_t pid = -1;
    std::string out;
    std::string err;
    // Write end of the child's standard input, -1 when it reads /dev/null.
    int input = -1;

    void closeInput()
    {
        if (input != -1)
        {
            ::close(input);
            input = -1;
        }
    }
    bool send(const std::string& text) const
    {
        return input != -1 && ::write(input, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
};

struct daemonOptions
{
    // Where the daemon runs; empty keeps the test's own folder.
    std::string folder;
    bool pipeInput = false;
};

// Starts the daemon with its output in files of outputs.
inline daemonProcess spawnDaemon(const tempDir& outputs, const std::vector<std::string>& args,
                                 const daemonOptions& options = {})
{
    daemonProcess c;
    c.out = outputs.file("stdout");
    c.err = outputs.file("stderr");
    int pipeFds[2] = {-1, -1};
    if (options.pipeInput && ::pipe2(pipeFds, O_CLOEXEC) != 0)
    {
        return c;
    }
    c.pid = ::fork();
    if (c.pid == 0)
    {
        const int in = options.pipeInput ? pipeFds[0] : ::open("/dev/null", O_RDONLY);
        const int out = ::open(c.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(c.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (!options.folder.empty() && ::chdir(options.folder.c_str()) != 0)
        {
            ::_exit(126);
        }
        std::vector<char*> argv{const_cast<char*>(MIROLANE_BINARY)};
        for (const std::string& a : args)
        {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(MIROLANE_BINARY, argv.data());
        ::_exit(127);
    }
    if (options.pipeInput)
    {
        ::close(pipeFds[0]);
        c.input = pipeFds[1];
    }
    return c;
}

// The exit status (the low 8 bits, so -2 reads 254), -100 - signal when a
// signal ended it, or -1000 when it did not end in time (it is killed).
inline int exitStatus(pid_t pid, int seconds = 30)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline)
    {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
        {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -100 - WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1000;
}

inline bool waitForText(const std::string& path, const std::string& text, int seconds = 30)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (readFile(path).find(text) != std::string::npos)
        {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Holds the lock on the default log file while it lives.
class defaultLogLock
{
public:
    defaultLogLock()
        : m_fd(::open((defaultLogFile + ".test-lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666))
    {
        if (m_fd != -1)
        {
            ::flock(m_fd, LOCK_EX);
        }
    }
    defaultLogLock(const defaultLogLock&) = delete;
    defaultLogLock& operator=(const defaultLogLock&) = delete;
    ~defaultLogLock()
    {
        if (m_fd != -1)
        {
            ::close(m_fd);
        }
    }
    bool held() const { return m_fd != -1; }

private:
    int m_fd;
};

// Kills and reaps children a failed test left running.
class daemonReaper
{
public:
    daemonReaper() = default;
    daemonReaper(const daemonReaper&) = delete;
    daemonReaper& operator=(const daemonReaper&) = delete;
    ~daemonReaper()
    {
        for (pid_t pid : m_pids)
        {
            if (::waitpid(pid, nullptr, WNOHANG) == 0)
            {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    }
    void watch(pid_t pid) { m_pids.push_back(pid); }

private:
    std::vector<pid_t> m_pids;
};

} // namespace testSupport
