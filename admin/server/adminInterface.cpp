#include "admin/server/adminInterface.h"

#include "admin/server/adminAuth.h"
#include "admin/api/apiLogger_element.h"
#include "admin/api/apiRequest.h"
#include "admin/server/crossSiteCheck.h"
#include "admin/api/daemonStatusSource.h"
#include "admin/vu/vuMeterService.h"
#include "config/access/config.h"

#include <stdexcept>
#include <utility>

adminInterface::adminInterface(std::unique_ptr<apiStatusSource> status) : m_status(std::move(status)) {}

void adminInterface::start()
{
    // Without a password anyone who reaches the port could act as admin, so
    // the port is then offered to this machine only.
    const std::string address = gConfig.adminpassword().empty() ? "127.0.0.1" : "";
    m_server = std::make_unique<adminServer>(gConfig.adminport(), address);
    m_server->setThreadName("admin");
}

void adminInterface::stop()
{
    m_server.reset();
}

int adminInterface::localPort() const
{
    std::string address;
    int port = 0;
    localAddress(address, port);
    return port;
}

adminServer& adminInterface::server() const
{
    if (!m_server)
    {
        throw std::logic_error("the admin server is not running");
    }
    return *m_server;
}

Win32SyncObject& adminInterface::requestEvent()
{
    return server().listener->requestEvent();
}

refPtr<httpServer_RequestEntry> adminInterface::popRequest()
{
    return m_server ? m_server->listener->popRequest() : refPtr<httpServer_RequestEntry>();
}

bool adminInterface::authenticate(httpServer_RequestEntry& request)
{
    // Before the credentials: a page of another site must not learn from a
    // 401 or a 200 whether the browser's stored login works.
    const auto listening = [this]() -> std::string
    {
        try
        {
            std::string address;
            int port = 0;
            localAddress(address, port);
            return address + ":" + std::to_string(port);
        }
        catch (const std::exception&)
        {
            // No address to compare with: the request is refused.
            return std::string();
        }
    };
    // A page of another site that has its own name resolve to this machine
    // (DNS rebinding) reaches the port with that name as the host, and the
    // browser holds no login for that name. Where no credentials are needed
    // (an empty adminpassword) such a name is refused outright. Otherwise a
    // foreign name, which is also how the station's own DNS name looks, gets
    // the 401 below like any request without credentials, so that a browser
    // asks for them; only right ones are served, under any name.
    const bool foreignHost =
        request.hasHeader("host") && !namesThisMachine(request.getHeader("host"), machineHostName());
    if (foreignHost && gConfig.adminpassword().empty())
    {
        sendForeignHostRefusal(request);
        return false;
    }
    if (isCrossSiteRequest(request, listening))
    {
        sendCrossSiteRefusal(request);
        return false;
    }
    return checkAdminAuth(request, m_loginThrottle, m_guessLog);
}

bool adminInterface::runApi(httpServer_RequestEntry& request)
{
    return handleAPIRequest(request, *m_status);
}

void adminInterface::localAddress(std::string& address, int& port) const
{
    server().localAddress(address, port);
}

void installAdminInterface()
{
    setAdminHooksFactory(
        []() -> std::unique_ptr<adminHooks>
        { return std::make_unique<adminInterface>(std::make_unique<daemonStatusSource>()); });
    setApiLogSinkFactory(&makeApiLogger);
    setVuMeterHooks(&processVuMeters());
}
