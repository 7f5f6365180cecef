/*
 * Opens the admin HTTP listener and fills its URL table. Command paths are registered with the
 * integer value of their adminPathId, the meter paths with a callback that closes the connection,
 * and one page with its text from the configuration. All of it happens in the constructor, so an
 * adminServer that exists has a listener with the whole table.
 */
#include "admin/adminServer.h"

#include "config/config.h"
#include "control/adminHooks.h"
#include "net/socketOps.h"

#include <exception>
#include <stdexcept>
#include <utility>

namespace
{

// The VU meters are not part of this build: their connections are closed
// without a reply, as when no meter exists.
void closeVuConnection(refPtr<httpServer_RequestEntry>, socketOps::tSOCKET socket)
{
    socketOps::closeSocket(socket);
}

} // namespace

adminServer::adminServer(int port, const std::string& address)
{
    try
    {
        listener = createListener(port, address, {}, {});
        registerUrlTable();
    }
    catch (const std::exception& e)
    {
        // A constructor that throws never runs its own class's destructor, so the listener is
        // taken down here. It is set when registerUrlTable threw and still empty when
        // createListener did.
        if (listener)
        {
            removeListener(listener);
            listener = listenerRef();
        }
        throw std::runtime_error(std::string("API server startup error. ") + e.what());
    }
}

void adminServer::localAddress(std::string& address, int& port) const
{
    // Relies on the listener that the constructor either created or threw for.
    const socketOps::endpoint local = listener->localEndpoint();
    address = local.address;
    port = local.port;
}

void adminServer::registerUrlTable()
{
    const std::pair<const char*, adminPathId> queued[] = {
        {"/api", adminPathId::api},
        {"/quit", adminPathId::quit},
        {"/rotatelogs", adminPathId::rotateLogs},
        {"/nextsong", adminPathId::nextSong},
        {"/loadplaylist", adminPathId::loadPlaylist},
        {"/toggleshuffle", adminPathId::toggleShuffle},
        {"/kickdj", adminPathId::kickDj},
        {"/restart", adminPathId::restart},
        {"/timeshift", adminPathId::timeShift},
        {"/writeconfig", adminPathId::writeConfig},
    };
    for (const auto& [path, id] : queued)
    {
        listener->registerPath(path, static_cast<int>(id));
    }
    for (const char* path : {"/vumeterleft", "/vumeterright", "/vu.bin"})
    {
        listener->registerCallback(path, &closeVuConnection, 0);
    }
    listener->registerStaticPage("/crossdomain.xml", "text/xml", gConfig.flashpolicyfile());
}
