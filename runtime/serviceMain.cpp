/*
 * Picks a command from the first argument and runs the service in the foreground or in a forked
 * child. Both paths block the handled signals before starting the signal thread, because new
 * threads inherit the mask and sigwait needs the signals blocked. The runner then works until it
 * returns, the signal thread is stopped, and the runner's result is passed back.
 */
#include "runtime/serviceMain.h"

#include "runtime/controlEvents.h"
#include "runtime/signalThread.h"
#include "runtime/stringUtil.h"
#include "runtime/thread_CORE.h"

#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <unistd.h>

bool daemonFlag = false;

namespace
{

void writeError(const std::string& line)
{
    // Text and newline go out in one write, past the stream buffers.
    const std::string text = line + "\n";
    const ssize_t written = ::write(2, text.data(), text.size());
    static_cast<void>(written);
}

// The part of a run that follows the signal mask.
int runWithSignalThread(const argumentList& args, serviceRunner runService)
{
    try
    {
        startSignalThread();
    }
    catch (const std::exception& e)
    {
        // Without it no stop signal would ever reach the service.
        writeError(e.what());
        return -1;
    }
    const int result = runService(args);
    stopSignalThread();
    return result;
}

void detachStandardDescriptors()
{
    const int null = ::open("/dev/null", O_RDWR);
    if (null == -1)
    {
        return;
    }
    for (int fd = 0; fd <= 2; ++fd)
    {
        ::dup2(null, fd);
    }
    // If one of descriptors 0 to 2 was closed beforehand, open may return that number, say 1;
    // closing it would undo the redirection just made.
    if (null > 2)
    {
        ::close(null);
    }
}

} // namespace

int serviceMain(argumentList args, serviceRunner runService)
{
    if (args.empty())
    {
        return run_run(args, runService);
    }
    // Only the comparison uses the lowered copy: "RUN" selects run, while "Station.conf" stays in
    // the list with its case intact.
    const std::string word = toLower(args.front().toStdString());
    if (word == "install" || word == "uninstall" || word == "daemon" || word == "run")
    {
        args.erase(args.begin());
    }
    if (word == "install")
    {
        return installService();
    }
    if (word == "uninstall")
    {
        return uninstallService();
    }
    if (word == "daemon")
    {
        return runDaemon(args, runService);
    }
    return run_run(args, runService);
}

int installService()
{
    writeError("install not supported on this platform");
    return -1;
}

int uninstallService()
{
    writeError("uninstall not supported on this platform");
    return -1;
}

int run_run(const argumentList& args, serviceRunner runService)
{
    if (blockSignals() != 0)
    {
        writeError("pthread_sigmask failed in run_run()");
        return -1;
    }
    return runWithSignalThread(args, runService);
}

int runDaemon(const argumentList& args, serviceRunner runService)
{
    daemonFlag = true;
    // stopEvent is manual-reset, so an earlier set would persist and be copied into the child.
    resetEventNoThrow(stopEvent);
    // fork copies unflushed buffers, and parent and child could then both print the same text.
    std::cout.flush();
    std::fflush(nullptr);
    // Only the calling thread exists in the child, so the signal thread is started after the fork.
    const pid_t pid = ::fork();
    if (pid < 0)
    {
        return -1;
    }
    if (pid > 0)
    {
        std::cout << "mirolane going daemon with PID [" << pid << "]" << std::endl;
        return 0;
    }
    ::setsid();
    if (::chdir("/") != 0)
    {
        // Staying in the start folder only keeps it from being unmounted.
    }
    // Console lines of a daemon would fail without a terminal; /dev/null takes them.
    detachStandardDescriptors();
    blockSignals();
    return runWithSignalThread(args, runService);
}
