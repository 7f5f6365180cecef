#pragma once

#include "net/microServer/microServer.h"
#include "net/policy/policyFileReader.h"
#include "runtime/logging/logFloodGuard.h"

// The Flash policy server on flashpolicyserverport: one flashPolicyProtocol
// per connection, all sharing one reader of the policy file so that a
// missing file is reported once. Runs as Tthread<flashPolicyServer>.
class flashPolicyServer : public microServer
{
public:
    // Throws as microServer does when the port cannot be opened.
    explicit flashPolicyServer(int port);

protected:
    std::unique_ptr<microProtocol> createProtocol(const std::string& peerAddress, int peerPort) override;

private:
    policyFileReader m_policyFile{"[FLASHPOLICYSERVER]"};
    // Any peer can make a connection fail: those lines go a few a second.
    logFloodGuard m_peerLog;
};
