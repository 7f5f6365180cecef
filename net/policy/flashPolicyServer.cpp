/*
 * Builds a protocol object for each connection and lends it the server's own policy reader, which
 * must outlive it.
 */
#include "net/policy/flashPolicyServer.h"

#include "net/policy/flashPolicyProtocol.h"

flashPolicyServer::flashPolicyServer(int port) : microServer(port, 1) {}

std::unique_ptr<microProtocol> flashPolicyServer::createProtocol(const std::string& peerAddress, int peerPort)
{
    return std::make_unique<flashPolicyProtocol>(peerAddress, peerPort, m_policyFile, m_peerLog);
}
