#pragma once
// The admin interface as the control loop sees it: the admin server on
// adminport (127.0.0.1 only while adminpassword is empty), its request
// queue, the cross-site refusal and the authentication check, and the XML
// API.
// Threading: main thread only.

#include "admin/server/adminServer.h"
#include "admin/api/apiStatusSource.h"
#include "control/loop/adminHooks.h"
#include "net/login/loginThrottle.h"
#include "runtime/logging/logFloodGuard.h"

#include <memory>

class adminInterface : public adminHooks
{
public:
    explicit adminInterface(std::unique_ptr<apiStatusSource> status);

    void start() override;
    void stop() override;
    int localPort() const override;
    Win32SyncObject& requestEvent() override;
    refPtr<httpServer_RequestEntry> popRequest() override;
    bool authenticate(httpServer_RequestEntry& request) override;
    bool runApi(httpServer_RequestEntry& request) override;

    // Where the server listens; throws while it is stopped.
    void localAddress(std::string& address, int& port) const;

private:
    adminServer& server() const;

    std::unique_ptr<apiStatusSource> m_status;
    std::unique_ptr<adminServer> m_server;
    // Kept across restarts of the server: a restart is no fresh start for
    // an address that was guessing.
    loginThrottle m_loginThrottle;
    logFloodGuard m_guessLog;
};

// Installs the factories of the admin interface and of the API's log sink,
// so that the service builds them.
void installAdminInterface();
