#pragma once
// The HTTP server on adminport: one runner with one listener whose URL table
// queues "/api" and the command paths for the main thread by path id, hands
// the VU-meter connections over and serves "/crossdomain.xml" from a file.
// Threading: the main thread builds and destroys it and takes the queued
// requests; the runner's thread serves the connections.

#include "net/http/httpServer_Runner.h"

#include <string>

class adminServer : public httpServer_Runner
{
public:
    // Listens on port at address (every interface when empty). Throws
    // std::runtime_error "API server startup error. " + the reason.
    adminServer(int port, const std::string& address);

    void localAddress(std::string& address, int& port) const;

    listenerRef listener;

private:
    void registerUrlTable();
    void registerPolicyFile(const std::string& path);
};
