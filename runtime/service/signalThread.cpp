/*
 * Collects signals synchronously with sigwait on one thread, so no event code runs inside an
 * asynchronous handler. Other code sees a signal only as an event being set.
 */
#include "runtime/service/signalThread.h"

#include "runtime/threads/Tthread.h"
#include "runtime/service/controlEvents.h"
#include "runtime/sync/sleep.h"

#include <atomic>
#include <csignal>

namespace
{

class signalWaiter
{
public:
    std::atomic<bool> m_stop{false};

    int operator()()
    {
        const sigset_t set = handledSignals();
        while (!m_stop.load())
        {
            int sig = 0;
            if (sigwait(&set, &sig) != 0)
            {
                // A broken wait stops the service; the pause keeps a wait that
                // keeps failing from spinning until the thread is stopped.
                sig = SIGTERM;
                selectSleep(0, 10000);
            }
            // The SIGTERM from stopSignalThread is delivered too when sigwait takes it, so ending
            // this thread can also set stopEvent.
            deliver(sig);
        }
        return 0;
    }

private:
    static void deliver(int sig)
    {
        switch (sig)
        {
        case SIGINT:
        case SIGQUIT:
        case SIGTERM:
            setEventNoThrow(stopEvent);
            break;
        case SIGHUP:
            setEventNoThrow(sigHupEvent);
            break;
        case SIGWINCH:
            setEventNoThrow(sigWinchEvent);
            break;
        case SIGUSR1:
            setEventNoThrow(sigUsr1Event);
            break;
        case SIGUSR2:
            setEventNoThrow(sigUsr2Event);
            break;
        default: // SIGPIPE and SIGCHLD are only consumed
            break;
        }
    }
};

Tthread<signalWaiter> signalThread;

} // namespace

void startSignalThread()
{
    // An earlier stop left the flag true; without this line a restarted thread would leave its
    // loop at once.
    signalThread.m_stop = false;
    signalThread.setThreadName("signals");
    signalThread.start();
}

void stopSignalThread() noexcept
{
    if (!signalThread.running())
    {
        return;
    }
    // The flag goes first: a thread woken before it was set would loop and block in sigwait again.
    signalThread.m_stop = true;
    pthread_kill(signalThread.nativeHandle(), SIGTERM);
    signalThread.join();
}
