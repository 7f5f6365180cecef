#pragma once
// A child process started with fork and exec, stopped by its pid.

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testSupport
{

class childProcess
{
public:
    struct options
    {
        // Run as this user and group when the test runs as root; -1 keeps ours.
        uid_t uid = static_cast<uid_t>(-1);
        gid_t gid = static_cast<gid_t>(-1);
        // Standard output goes here when set, else to /dev/null; standard
        // error follows it.
        std::string outputFile;
    };

    childProcess() = default;
    childProcess(const std::vector<std::string>& argv, const options& opts) { start(argv, opts); }
    childProcess(const childProcess&) = delete;
    childProcess& operator=(const childProcess&) = delete;
    ~childProcess() { stop(); }

    void start(const std::vector<std::string>& argv, const options& opts)
    {
        if (m_pid > 0)
        {
            throw std::logic_error("child already running");
        }
        std::vector<char*> args;
        for (const auto& a : argv)
        {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        const pid_t pid = fork();
        if (pid < 0)
        {
            throw std::runtime_error("fork failed");
        }
        if (pid == 0)
        {
            // The test's blocked signals must not leak into the child.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            const int out = ::open(opts.outputFile.empty() ? "/dev/null" : opts.outputFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out >= 0)
            {
                dup2(out, 1);
                dup2(out, 2);
                close(out);
            }
            if (geteuid() == 0 && opts.uid != static_cast<uid_t>(-1))
            {
                if (setgroups(0, nullptr) != 0 || setgid(opts.gid) != 0 || setuid(opts.uid) != 0)
                {
                    _exit(126);
                }
            }
            execvp(args[0], args.data());
            _exit(127);
        }
        m_pid = pid;
    }

    pid_t pid() const { return m_pid; }

    // True while the child has not ended; reaps it when it has.
    bool running()
    {
        if (m_pid <= 0)
        {
            return false;
        }
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid)
        {
            m_status = status;
            m_pid = -1;
            return false;
        }
        return true;
    }

    // Waits up to `limit` for the child to end by itself; false on time-out.
    bool waitFor(std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (running())
        {
            if (std::chrono::steady_clock::now() >= deadline)
            {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // SIGTERM, then SIGKILL when it has not ended within five seconds.
    void stop()
    {
        if (!running())
        {
            return;
        }
        kill(m_pid, SIGTERM);
        if (!waitFor(std::chrono::seconds(5)))
        {
            kill(m_pid, SIGKILL);
            waitFor(std::chrono::seconds(5));
        }
    }

    int exitStatus() const { return m_status; }

private:
    pid_t m_pid = -1;
    int m_status = 0;
};

} // namespace testSupport
