/*
 * Opens outgoing connections without blocking for long: connectBefore starts a non-blocking
 * connect and then waits in short steps, looking at the quit flag and the deadline before each
 * one. The single-socket waits it uses also serve callers that need a pause ending as soon as a
 * socket is ready. No state is kept between calls.
 */
#include "broadcast/broadcaster/serverConnect.h"

#include "net/sockets/socketWait.h"
#include "runtime/sync/quitFlag.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>

namespace
{
// Quit is looked at between waits of this length.
constexpr int pollStepMs = 100;

timespec millisecondsSpec(int milliseconds)
{
    // 1500 ms becomes 1 s and 500000000 ns; splitting it keeps the nanoseconds below one second,
    // as a timespec requires.
    return timespec{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
}
} // namespace

bool isDottedAddress(const std::string& host)
{
    in_addr ignored{};
    return inet_pton(AF_INET, host.c_str(), &ignored) == 1;
}

connectOutcome connectBefore(socketOps::tSOCKET s, const std::string& address, int port,
                             serverClock::time_point deadline, std::string& error)
{
    error.clear();
    socketOps::setNonblock(s, true);
    if (socketOps::connect(s, address, port) == 0)
    {
        return connectOutcome::connected;
    }
    const int started = socketOps::lastError();
    // A connect interrupted by a signal goes on in the background, so EINTR is waited out like
    // EINPROGRESS.
    if (started != EINPROGRESS && started != EINTR)
    {
        error = socketOps::errorString(started);
        return connectOutcome::failed;
    }
    for (;;)
    {
        if (quitRequested())
        {
            return connectOutcome::quit;
        }
        const auto now = serverClock::now();
        if (now >= deadline)
        {
            error = "time-out";
            return connectOutcome::timedOut;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        // With 250 ms left the waits are at most 100, 100 and 50 ms. The result is not needed, as
        // connectComplete is asked after a time-out too.
        waitWritable(s, static_cast<int>(std::min<long long>(left, pollStepMs)));
        switch (socketOps::connectComplete(s, error))
        {
        case 2:
            return connectOutcome::connected;
        case 0:
            return connectOutcome::failed;
        default:
            break;
        }
    }
}

std::string hostPort(const std::string& host, int port)
{
    return host + ":" + std::to_string(port);
}

std::string endpointLogTag(const std::string& endpointName)
{
    return endpointName.empty() ? std::string() : " [" + endpointName + "]";
}

bool waitReadable(socketOps::tSOCKET s, int milliseconds)
{
    const timespec t = millisecondsSpec(milliseconds);
    return waitForSockets({s}, {}, &t) > 0;
}

bool waitWritable(socketOps::tSOCKET s, int milliseconds)
{
    const timespec t = millisecondsSpec(milliseconds);
    return waitForSockets({}, {s}, &t) > 0;
}
