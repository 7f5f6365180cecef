/*
 * Runs a shell command with its standard output on a pipe and returns what it printed.
 * runRemoteApp spawns the shell in a process group of its own, reads until the pipe closes, then
 * waits for the exit status. Both phases wait in short steps through nextWaitMs, which throws on
 * shutdown or once the shared deadline has passed. Every failure leaves by exception, and
 * unwinding then makes shellChild kill the group and reap the shell if it has not been reaped yet.
 */
#include "control/playlists/remoteApp.h"

#include "config/access/config.h"
#include "runtime/files/fileDescriptor.h"
#include "runtime/logging/processLogger.h"
#include "runtime/sync/quitFlag.h"
#include "runtime/text/stringUtil.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{

using clock_type = std::chrono::steady_clock;

// How often a wait looks at the quit flag.
constexpr int pollStepMs = 100;

std::runtime_error failure(const std::string& what, const uniString::utf8& command)
{
    return std::runtime_error(what + " [" + command.toStdString() + "]");
}

// posix_spawn attributes: a fresh process group, no blocked signals and
// default dispositions (this process blocks its handled signals in every
// thread, and a child would inherit that mask).
class spawnAttributes
{
public:
    spawnAttributes()
    {
        // A throw from the constructor means the destructor does not run, so attributes that were
        // never initialised are not destroyed.
        if (::posix_spawnattr_init(&m_attr) != 0)
        {
            throw std::runtime_error("posix_spawnattr_init failed");
        }
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGCHLD, SIGWINCH, SIGUSR1, SIGUSR2})
        {
            sigaddset(&defaults, sig);
        }
        ::posix_spawnattr_setsigmask(&m_attr, &none);
        ::posix_spawnattr_setsigdefault(&m_attr, &defaults);
        ::posix_spawnattr_setpgroup(&m_attr, 0);
        ::posix_spawnattr_setflags(&m_attr,
                                   POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    }
    spawnAttributes(const spawnAttributes&) = delete;
    spawnAttributes& operator=(const spawnAttributes&) = delete;
    ~spawnAttributes() { ::posix_spawnattr_destroy(&m_attr); }

    const posix_spawnattr_t* get() const { return &m_attr; }

private:
    posix_spawnattr_t m_attr;
};

// Owns the list of descriptor changes made in the child before the shell starts, and frees it on
// every way out.
class spawnFileActions
{
public:
    spawnFileActions()
    {
        if (::posix_spawn_file_actions_init(&m_actions) != 0)
        {
            throw std::runtime_error("posix_spawn_file_actions_init failed");
        }
    }
    spawnFileActions(const spawnFileActions&) = delete;
    spawnFileActions& operator=(const spawnFileActions&) = delete;
    ~spawnFileActions() { ::posix_spawn_file_actions_destroy(&m_actions); }

    posix_spawn_file_actions_t* get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions;
};

// The shell running the command. Until it has been waited for, the owner
// kills its process group and reaps it.
class shellChild
{
public:
    explicit shellChild(pid_t pid) : m_pid(pid) {}
    shellChild(const shellChild&) = delete;
    shellChild& operator=(const shellChild&) = delete;
    ~shellChild()
    {
        // Still positive only if tryReap never collected the child. The negative pid addresses the
        // whole group, which works because the spawn attributes make the shell its leader, so
        // commands started by the shell die with it.
        if (m_pid > 0)
        {
            ::kill(-m_pid, SIGKILL);
            int ignored = 0;
            // Waiting again after a signal keeps the killed shell from staying behind as a zombie.
            while (::waitpid(m_pid, &ignored, 0) == -1 && errno == EINTR)
            {
            }
        }
    }

    // The wait status; -1 in status when waitpid fails. False while the
    // child is still running.
    bool tryReap(int& status)
    {
        const pid_t got = ::waitpid(m_pid, &status, WNOHANG);
        if (got == 0 || (got == -1 && errno == EINTR))
        {
            return false;
        }
        if (got == -1)
        {
            status = -1;
        }
        // Once reaped, the pid may be given to another process. Forgetting it keeps the destructor
        // from signalling a stranger.
        m_pid = -1;
        return true;
    }

private:
    pid_t m_pid;
};

// Milliseconds left before the deadline, at most one poll step; throws once
// the deadline has passed or the process is shutting down.
int nextWaitMs(clock_type::time_point deadline, const remoteAppLimits& limits, const uniString::utf8& command)
{
    // Checked before each wait, so a shutdown ends the command within about one poll step even
    // when it prints nothing.
    if (quitRequested())
    {
        throw failure("runRemoteApp stopped because the program is shutting down", command);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
    if (left.count() <= 0)
    {
        throw failure("runRemoteApp did not finish within " + tos(limits.timeLimit.count()) + " ms", command);
    }
    // With 250 ms left the wait is 100 ms, with 40 ms left it is 40. A remainder below one
    // millisecond was cut to 0 above and counts as expired.
    return static_cast<int>(std::min<long long>(left.count(), pollStepMs));
}

// Collects output until every holder of the pipe's write end has closed it. A background process
// that inherited the shell's output therefore keeps the reading going after the shell itself has
// exited.
void readOutput(int fd, uniString::utf8& output, clock_type::time_point deadline,
                const remoteAppLimits& limits, const uniString::utf8& command)
{
    unsigned char buffer[4096];
    for (;;)
    {
        pollfd wanted{fd, POLLIN, 0};
        const int ready = ::poll(&wanted, 1, nextWaitMs(deadline, limits, command));
        // A step that ran out or was interrupted goes back through nextWaitMs, which looks at the
        // quit flag and the deadline again.
        if (ready == 0 || (ready < 0 && errno == EINTR))
        {
            continue;
        }
        if (ready < 0)
        {
            throw failure("runRemoteApp ferror() indicated a failure", command);
        }
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // End of file is the normal end: poll also wakes when the last writer closes, and read
        // then returns 0.
        if (got == 0)
        {
            return;
        }
        if (got < 0)
        {
            if (errno == EINTR || errno == EAGAIN)
            {
                continue;
            }
            throw failure("runRemoteApp ferror() indicated a failure", command);
        }
        // Tested before appending, so output never grows past the limit. Exactly maxOutput bytes
        // are still accepted; one more throws.
        if (output.size() + static_cast<std::size_t>(got) > limits.maxOutput)
        {
            throw failure("runRemoteApp printed more than " + tos(limits.maxOutput) + " bytes", command);
        }
        output.append(buffer, static_cast<std::size_t>(got));
    }
}

// A command can close its output and keep running, so the exit is polled for, at most 10 ms apart,
// instead of blocking in waitpid, where neither the deadline nor a shutdown would be noticed.
int waitForExit(shellChild& child, clock_type::time_point deadline, const remoteAppLimits& limits,
                const uniString::utf8& command)
{
    int status = 0;
    while (!child.tryReap(status))
    {
        ::poll(nullptr, 0, std::min(10, nextWaitMs(deadline, limits, command)));
    }
    return status;
}

} // namespace

bool isRemoteAppLine(const uniString::utf8& text)
{
    return text.size() >= 2 && text[0] == '#' && text[1] == '!';
}

uniString::utf8 runRemoteApp(const uniString::utf8& command)
{
    return runRemoteApp(command, remoteAppLimits());
}

uniString::utf8 runRemoteApp(const uniString::utf8& command, const remoteAppLimits& limits)
{
    if (gConfig.playlistdebug())
    {
        processLog(makeDebugMessage("[PLAYLISTMGR] Attempting to run [" + command + "]"));
    }
    // One deadline covers reading and waiting together: if the output takes 29 of 30 seconds, the
    // shell has one second left to exit.
    const auto deadline = clock_type::now() + limits.timeLimit;

    int ends[2];
    // Close-on-exec keeps both ends out of programs started elsewhere in the process; the child
    // gets the write end only as its standard output.
    if (::pipe2(ends, O_CLOEXEC) != 0)
    {
        throw failure("popen() failed", command);
    }
    fileDescriptor readEnd(ends[0]);
    fileDescriptor writeEnd(ends[1]);

    spawnFileActions actions;
    ::posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), STDOUT_FILENO);
    const spawnAttributes attributes;
    // posix_spawn takes non-const argument strings, hence the writable copies, which must live
    // until the call returns.
    std::string text = command.toStdString();
    char shellName[] = "sh";
    char dashC[] = "-c";
    char* argv[] = {shellName, dashC, text.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, "/bin/sh", actions.get(), attributes.get(), argv, environ) != 0)
    {
        throw failure("popen() failed", command);
    }
    shellChild child(pid);
    // The parent's copy of the write end has to go before reading starts, or the pipe would never
    // report end of file.
    writeEnd.reset();

    uniString::utf8 output;
    readOutput(readEnd.get(), output, deadline, limits, command);
    readEnd.reset();

    const int status = waitForExit(child, deadline, limits, command);
    // Tested first, because -1 stands for a failed waitpid and must not be decoded as a wait
    // status by the macros below.
    if (status == -1)
    {
        throw failure("runRemoteApp pclose() indicated a failure (-1)", command);
    }
    if (!WIFEXITED(status))
    {
        throw failure("runRemoteApp WIFEXITED() indicated a failure", command);
    }
    // A non-zero status discards the output already read. A command the shell cannot find ends up
    // here with 127.
    if (WEXITSTATUS(status) != 0)
    {
        throw failure("runRemoteApp WEXITSTATUS() == " + tos(WEXITSTATUS(status)), command);
    }
    if (gConfig.playlistdebug())
    {
        processLog(makeDebugMessage("[PLAYLISTMGR] Return string is " + output));
    }
    return output;
}
