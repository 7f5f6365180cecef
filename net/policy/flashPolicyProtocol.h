#pragma once

#include "net/microServer/microProtocol.h"
#include "net/policy/policyFileReader.h"
#include "runtime/buffers/sendBuffer.h"
#include "runtime/text/uniString.h"

#include <ctime>
#include <map>
#include <memory>
#include <string>

// One connection of the Flash policy server: reads "<policy-file-request/>"
// and its zero byte, answers with the bytes of flashpolicyfile once and
// ends. Anything else ends the connection without a reply.
// Threading: only the server's thread calls it.
class flashPolicyProtocol : public microProtocol
{
public:
    // The request the players send, without its zero byte.
    static constexpr const char* policyRequest = "<policy-file-request/>";
    // The longest request text kept (printable bytes only).
    static constexpr std::size_t maxRequestText = 1024;
    // Bytes that are not kept still count here, so a client cannot keep a
    // connection busy with an endless run of them.
    static constexpr std::size_t maxRequestBytes = 4 * maxRequestText;
    static constexpr int idleLimitSeconds = 10;

    flashPolicyProtocol(const std::string& peerAddress, int peerPort, policyFileReader& policyFile);
    ~flashPolicyProtocol() override;

    timeSliceResult timeSlice(socketOps::tSOCKET s) override;

private:
    enum stateNumber
    {
        EMPTY = 0,
        NEEDREQ = 1,
        KILL = 2,
        SENDREPLY = 3,
        CHECKREQ = 4,
    };
    using handler = timeSliceResult (flashPolicyProtocol::*)(socketOps::tSOCKET);

    timeSliceResult stateEMPTY(socketOps::tSOCKET s);
    timeSliceResult stateNEEDREQ(socketOps::tSOCKET s);
    timeSliceResult stateKILL(socketOps::tSOCKET s);
    timeSliceResult stateSENDREPLY(socketOps::tSOCKET s);
    timeSliceResult stateCHECKREQ(socketOps::tSOCKET s);
    void debugLine(const char* state) const;
    // address:port of the player, for the lines that need it.
    std::string peer() const;

    const std::string m_peerAddress;
    const int m_peerPort;
    policyFileReader& m_policyFile;
    std::time_t m_lastActivity = 0;
    std::unique_ptr<sendBuffer> m_reply;
    int m_state = EMPTY;
    int m_stateAfterReply = EMPTY;
    uniString::utf8 m_request;
    std::size_t m_bytesRead = 0;
    bool m_lastWasZero = false;
    const std::map<int, handler> m_states;
};
