#pragma once

#include "net/microServer/microServer.h"

#include <memory>
#include <string>

// A DJ receiver: a listening server whose connections each get a protocol
// object of type P (made from the peer's address and port). Runs as the T of
// a Tthread<djConnection<P>>; each wait lasts at most one second.
template <class P> class djConnection : public microServer
{
public:
    explicit djConnection(int port) : microServer(port, 1) {}

protected:
    std::unique_ptr<microProtocol> createProtocol(const std::string& peerAddress, int peerPort) override
    {
        return std::make_unique<P>(peerAddress, peerPort);
    }
};
