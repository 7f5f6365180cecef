/*
 * Runs a thread that slices its connections in turn, gathers the sockets they wait for and sleeps
 * until one is ready or the wait runs out. The machine lock guards the connection list during a
 * pass, and the turnstile lets other threads in between passes.
 */
#include "net/httpClient/httpClient_Runner.h"

#include "net/sockets/socketWait.h"
#include "runtime/text/stringUtil.h"

#include <algorithm>
#include <stdexcept>

namespace
{
// Limits how long one busy connection can keep the others waiting in a pass.
constexpr int slicesPerPass = 5;
}

httpClient_Runner::httpClient_Runner(const httpClient_RunnerSettings& settings)
    : m_settings(settings), m_waitMicroseconds(settings.shortestWait)
{
    start();
}

httpClient_Runner::~httpClient_Runner()
{
    // The thread must have ended before the list is cleared and the members go away.
    m_stop = true;
    join();
    stackLock guard(m_machineLock);
    m_connections.clear();
}

// With a shortest wait of 1000, a step of 500 and a longest of 2000, quiet passes wait 1000, 1500,
// 2000 and 2000; a nonzero result returns to 1000.
void httpClient_Runner::waitAnswered(int result)
{
    m_waitMicroseconds = result != 0 ? m_settings.shortestWait
                                     : std::min(m_waitMicroseconds + m_settings.waitStep, m_settings.longestWait);
}

int httpClient_Runner::operator()()
{
    while (!m_stop)
    {
        {
            stackLock guard(m_machineLock);
            trigger collected;
            for (auto& connection : m_connections)
            {
                for (int slice = 0; slice < slicesPerPass; ++slice)
                {
                    const trigger t = connection->timeSlice();
                    if (!t.runAgain)
                    {
                        collected.readFds.insert(collected.readFds.end(), t.readFds.begin(), t.readFds.end());
                        collected.writeFds.insert(collected.writeFds.end(), t.writeFds.begin(), t.writeFds.end());
                        break;
                    }
                }
            }
            // The seconds are fixed at 0, so the wait must stay below 1000000 microseconds to be a
            // valid timespec.
            const timespec wait{0, static_cast<long>(m_waitMicroseconds) * 1000};
            waitAnswered(waitForSockets(collected.readFds, collected.writeFds, &wait));
        }
        // Lets a thread that waits to change the list in.
        stackLock turn(m_turnstile);
    }
    return 0;
}

void httpClient_Runner::addConnection(const refPtr<httpClientMachine>& connection)
{
    // Taken before the machine lock, in removeConnection too. The runner then stops at the
    // turnstile after its pass instead of taking the machine lock again at once.
    stackLock turn(m_turnstile);
    stackLock guard(m_machineLock);
    connection->resetSocket();
    m_connections.push_back(connection);
}

refPtr<httpClientMachine> httpClient_Runner::newConnection(const socketOps::resolvedHost& address)
{
    refPtr<httpClientMachine> connection(new httpClientMachine(address));
    addConnection(connection);
    return connection;
}

void httpClient_Runner::removeConnection(const refPtr<httpClientMachine>& connection)
{
    stackLock turn(m_turnstile);
    stackLock guard(m_machineLock);
    const auto found = std::find(m_connections.begin(), m_connections.end(), connection);
    if (found == m_connections.end())
    {
        const socketOps::endpoint& where = connection->address().resolved;
        throw std::logic_error("void httpClient_Runner::removeConnection(refPtr<refCountedTimeSlicer<httpClient_"
                               "Connection, trigger> >) Connection for " +
                               where.address + ":" + tos(where.port) + " does not exist");
    }
    // Only the socket is closed; requests still queued stay on the connection.
    connection->closeSocket();
    m_connections.erase(found);
}
