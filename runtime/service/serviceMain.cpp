#include "runtime/service/serviceMain.h"

#include "runtime/service/controlEvents.h"
#include "runtime/files/fileUtil.h"
#include "runtime/service/signalThread.h"
#include "runtime/text/stringUtil.h"
#include "runtime/threads/thread_CORE.h"

#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

bool daemonFlag = false;
uniString::utf8 daemonStartFolder;

namespace
{

void writeError(const std::string& line)
{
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
    if (null > 2)
    {
        ::close(null);
    }
}

// A readable regular file: what the daemon will be able to load once it has
// left the start folder.
bool readableConfigFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd == -1)
    {
        return false;
    }
    struct stat status
    {
    };
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    ::close(fd);
    return regular;
}

} // namespace

int serviceMain(argumentList args, serviceRunner runService)
{
    if (args.empty())
    {
        return run_run(args, runService);
    }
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

int runDaemon(const argumentList& given, serviceRunner runService)
{
    // After the move to "/" a relative path names another file, and a file
    // that cannot be read would only be found missing by the detached child:
    // both are settled here, where the operator still sees the error.
    argumentList args = given;
    try
    {
        daemonStartFolder = fileUtil::currentDirectory();
    }
    catch (const std::exception& e)
    {
        writeError(e.what());
        return -1;
    }
    if (args.empty())
    {
        // A detached daemon has nobody to ask which file to load.
        writeError("[MAIN] No config file given; a daemon cannot ask for one (mirolane daemon station.conf)");
        return -1;
    }
    if (args.front().empty() || args.front()[0] != '/')
    {
        args.front() = daemonStartFolder + args.front();
    }
    if (!readableConfigFile(args.front().toStdString()))
    {
        writeError("[MAIN] Passed config file does not exist (check the file path exists)");
        writeError("  " + args.front().toStdString());
        return -1;
    }
    daemonFlag = true;
    resetEventNoThrow(stopEvent);
    std::cout.flush();
    std::fflush(nullptr);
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
