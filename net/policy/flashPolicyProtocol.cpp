/*
 * Answers a client's policy request with the contents of the policy file, as a state machine
 * driven in short slices. timeSlice calls the method of the current state, which sets the next
 * state and returns what to wait for: reading, writing, another run or the end. The usual path is
 * EMPTY, NEEDREQ, CHECKREQ, SENDREPLY, KILL. A state reports failure by throwing; timeSlice logs
 * it and moves on to KILL, so no state needs cleanup code of its own. Progress is kept in members,
 * which lets a request or reply spread over many slices.
 */
#include "net/policy/flashPolicyProtocol.h"

#include "config/access/config.h"
#include "net/sockets/socketOps.h"
#include "runtime/logging/logFloodGuard.h"
#include "runtime/logging/processLogger.h"

#include <cerrno>
#include <stdexcept>
#include <string>
#include <sys/socket.h>

namespace
{

const char* const logTag = "[FLASHPOLICYSERVER] ";

void logError(const std::string& text)
{
    processLog(makeErrorMessage(logTag + text));
}

} // namespace

// The table ties each state to its method. A state added without an entry here ends in the
// "Unknown state" exception of timeSlice.
flashPolicyProtocol::flashPolicyProtocol(const std::string& peerAddress, int peerPort, policyFileReader& policyFile,
                                         logFloodGuard& peerLog)
    : m_peerAddress(peerAddress), m_peerPort(peerPort), m_policyFile(policyFile), m_peerLog(peerLog),
      m_states{{EMPTY, &flashPolicyProtocol::stateEMPTY},
               {NEEDREQ, &flashPolicyProtocol::stateNEEDREQ},
               {KILL, &flashPolicyProtocol::stateKILL},
               {SENDREPLY, &flashPolicyProtocol::stateSENDREPLY},
               {CHECKREQ, &flashPolicyProtocol::stateCHECKREQ}}
{
}

// Exceptions are caught here because one leaving a destructor would end the process. stateKILL
// does not use its socket argument, so an invalid one will do.
flashPolicyProtocol::~flashPolicyProtocol()
{
    try
    {
        stateKILL(socketOps::invalidSocket);
    }
    catch (const std::exception& e)
    {
        logError(std::string("~flashPolicyProtocol() - ") + e.what());
    }
    catch (...)
    {
        logError("~flashPolicyProtocol() - Unknown exception");
    }
}

void flashPolicyProtocol::logPeerError(const std::string& text) const
{
    // The failures are the protocol's fixed texts, each a kind of its own;
    // the one that goes on with the peer's request is cut before it.
    const std::string unknown = "Unknown request";
    const std::string kind = text.rfind(unknown, 0) == 0 ? unknown : text;
    // An address with a colon is IPv6 and gets brackets, so that the port stays readable: "::1"
    // and 5000 become "[::1]:5000".
    const std::string peer = m_peerAddress.find(':') == std::string::npos
                                 ? m_peerAddress + ":" + std::to_string(m_peerPort)
                                 : "[" + m_peerAddress + "]:" + std::to_string(m_peerPort);
    m_peerLog.log(makeErrorMessage(logTag + text + " at " + peer), logTag + kind, m_peerAddress);
}

// Checks the configuration on each call, so tracing follows the setting as it is at that moment.
void flashPolicyProtocol::debugLine(const char* state) const
{
    if (gConfig.flashpolicyserverdebug())
    {
        m_peerLog.log(makeDebugMessage(std::string(logTag) + "State " + state), std::string(logTag) + "State " + state,
                      m_peerAddress);
    }
}

// Runs one state and turns whatever it throws into a log line and an ordered end. Callers get a
// result in either case and need not handle these failures.
timeSliceResult flashPolicyProtocol::timeSlice(socketOps::tSOCKET s)
{
    timeSliceResult r;
    try
    {
        const auto found = m_states.find(m_state);
        if (found == m_states.end())
        {
            throw std::runtime_error("Unknown state " + std::to_string(m_state));
        }
        return (this->*(found->second))(s);
    }
    catch (const std::exception& e)
    {
        logPeerError(e.what());
    }
    catch (...)
    {
        logPeerError("Unknown exception");
    }
    // Reached after an exception only. The run asked for here lets stateKILL report the end to the
    // caller.
    m_state = KILL;
    r.runAgain();
    return r;
}

// Starts a fresh request: clears what an earlier one left and starts the idle clock, then asks to
// be called when there is something to read.
timeSliceResult flashPolicyProtocol::stateEMPTY(socketOps::tSOCKET)
{
    debugLine("EMPTY");
    m_request = uniString::utf8();
    m_bytesRead = 0;
    m_lastWasZero = false;
    m_stateAfterReply = EMPTY;
    m_lastActivity = std::time(nullptr);
    m_state = NEEDREQ;
    timeSliceResult r;
    r.readSet();
    return r;
}

// Collects the request up to its closing zero byte, reading one byte at a time until the socket
// has no more. The end is noticed at the top of the loop, before the limits, so a request that has
// just been completed is not refused for its size or age.
timeSliceResult flashPolicyProtocol::stateNEEDREQ(socketOps::tSOCKET s)
{
    debugLine("NEEDREQ");
    timeSliceResult r;
    while (true)
    {
        if (m_lastWasZero)
        {
            m_state = CHECKREQ;
            r.runAgain();
            return r;
        }
        // Every received byte restarts this clock, so it limits silence and not the whole request;
        // the byte limit below bounds a peer that keeps sending.
        if (std::time(nullptr) - m_lastActivity > idleLimitSeconds)
        {
            throw std::runtime_error("Timeout while waiting for request");
        }
        // Two limits are needed because m_request takes printable characters alone: a peer sending
        // nothing but control bytes would never reach the first, yet m_bytesRead counts them all.
        if (m_request.size() > maxRequestText || m_bytesRead >= maxRequestBytes)
        {
            throw std::runtime_error("Request length has been exceeded");
        }
        unsigned char byte = 0;
        const ssize_t n = ::recv(s, &byte, 1, 0);
        if (n == 1)
        {
            ++m_bytesRead;
            m_lastActivity = std::time(nullptr);
            m_lastWasZero = byte == 0;
            // Bytes outside printable ASCII are dropped, among them the closing zero and line
            // ends, so they do not disturb the comparison in stateCHECKREQ.
            if (byte >= 0x20 && byte <= 0x7E)
            {
                m_request += byte;
                if (m_request.size() > maxRequestText)
                {
                    throw std::runtime_error("Request length has been exceeded");
                }
            }
        }
        else if (n == 0)
        {
            throw std::runtime_error("Remote socket was closed while waiting for request");
        }
        else if (errno == EAGAIN || errno == EWOULDBLOCK)
        {
            r.readSet();
            return r;
        }
        else if (errno != EINTR)
        {
            // Copied at once, since building the message could change errno. An interrupted call
            // is not an error and simply goes round the loop again.
            const int error = errno;
            throw std::runtime_error(socketOps::socketErrorText(error) + " receiving the request");
        }
    }
}

// The request must equal the expected text exactly. The file is asked for on every request, with
// the path configured at that time.
timeSliceResult flashPolicyProtocol::stateCHECKREQ(socketOps::tSOCKET)
{
    debugLine("CHECKREQ");
    if (m_request != policyRequest)
    {
        throw std::runtime_error("Unknown request " + uniString::toANSI(m_request, false));
    }
    m_reply.reset();
    const policyFileReader::result file = m_policyFile.read(gConfig.flashpolicyfile().toStdString());
    if (file.what != policyFileReader::outcome::ok)
    {
        // Reported once while it stays missing, not for every player that
        // asks; the connection still ends without a reply.
        if (file.what == policyFileReader::outcome::missing && file.firstOfItsKind)
        {
            logError("Flash policy file is missing");
        }
        m_state = KILL;
        timeSliceResult r;
        r.runAgain();
        return r;
    }
    // The buffer is made to the size of the file, so the whole reply is written in one go and sent
    // from memory.
    m_reply = std::make_unique<sendBuffer>(static_cast<std::uint32_t>(file.bytes.size()));
    m_reply->writeTHROW(file.bytes.data(), file.bytes.size(), true);
    // Restarted here so that the reply gets the full idle limit, whatever time the request took.
    m_lastActivity = std::time(nullptr);
    // One reply per connection: once it is out, stateSENDREPLY goes on to KILL.
    m_stateAfterReply = KILL;
    m_state = SENDREPLY;
    timeSliceResult r;
    r.writeSet();
    return r;
}

// Sends what the socket will take and comes back for the rest when it can be written again. The
// next state follows once nothing is pending.
timeSliceResult flashPolicyProtocol::stateSENDREPLY(socketOps::tSOCKET s)
{
    debugLine("SENDREPLY");
    if (!m_reply)
    {
        throw std::runtime_error("Flash policy file is missing");
    }
    timeSliceResult r;
    if (m_reply->sendTo(s) > 0)
    {
        // Progress restarts the clock, so a slow reader may take long over the reply as long as
        // some bytes keep moving.
        m_lastActivity = std::time(nullptr);
    }
    else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
    {
        const int error = errno;
        throw std::runtime_error(socketOps::socketErrorText(error) + " sending the policy file");
    }
    if (m_reply->pending() > 0)
    {
        // A player that stops reading must not keep its connection for ever.
        if (std::time(nullptr) - m_lastActivity > idleLimitSeconds)
        {
            throw std::runtime_error("Timeout while sending reply");
        }
        r.writeSet();
        return r;
    }
    m_reply->reset();
    // Taken from the member set in stateCHECKREQ, which then falls back to its starting value.
    m_state = m_stateAfterReply;
    m_stateAfterReply = EMPTY;
    r.runAgain();
    return r;
}

// Reports the end to the caller through done(); the socket is not touched here. The state goes
// back to EMPTY, so a further slice would begin a new request from a clean start.
timeSliceResult flashPolicyProtocol::stateKILL(socketOps::tSOCKET)
{
    debugLine("KILL");
    m_state = EMPTY;
    m_request = uniString::utf8();
    timeSliceResult r;
    r.done();
    return r;
}
