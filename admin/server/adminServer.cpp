/*
 * Sets up the admin port: one listener and the table that decides how each path is handled.
 * Command paths are queued under a numeric id for the main thread, VU paths give their raw socket
 * away, and the policy file is answered directly by a page function. The table is filled during
 * construction, and a failure there takes the listener down again before the error is passed on.
 */
#include "admin/server/adminServer.h"

#include "admin/vu/VUPush.h"
#include "admin/vu/vuMeterStream.h"
#include "config/access/config.h"
#include "config/options/optionText.h"
#include "control/loop/adminHooks.h"
#include "net/http/pageEntry.h"
#include "net/policy/policyFileReader.h"
#include "net/sockets/socketOps.h"

#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

namespace
{

// The three VU paths take the connection over; the meters own the socket
// from here on.
void vuMeterLeftCallback(refPtr<httpServer_RequestEntry>, socketOps::tSOCKET socket)
{
    // The socket has one owner at every moment: the push object if it exists, otherwise this
    // function, which must close it or the connection would leak.
    if (VUPush* push = theVUPush.get())
    {
        push->setLeftSocket(socket);
    }
    else
    {
        socketOps::closeSocket(socket);
    }
}

void vuMeterRightCallback(refPtr<httpServer_RequestEntry>, socketOps::tSOCKET socket)
{
    if (VUPush* push = theVUPush.get())
    {
        push->setRightSocket(socket);
    }
    else
    {
        socketOps::closeSocket(socket);
    }
}

void vuBinCallback(refPtr<httpServer_RequestEntry> request, socketOps::tSOCKET socket)
{
    // The period comes from the query string, with the stream's default when it is not given; the
    // socket is handed on together with the peer address.
    vuMeterStream::start(mapGetInt(request->queryParameters(), "period", vuMeterStream::defaultPeriodMs), socket,
                         request->peerAddress());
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
        // The listener is still empty if createListener itself threw. If filling the table threw,
        // a listener with a partial table exists and has to be removed here, because the
        // destructor of an object whose constructor throws does not run.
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
    // Asks the listener for its address instead of repeating the constructor's arguments;
    // adminInterface compares requests with this address in its cross-site check.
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
        // The id travels as a plain int, so whoever takes the request from the queue has to
        // convert it back to adminPathId.
        listener->registerPath(path, static_cast<int>(id));
    }
    listener->registerCallback("/vumeterleft", &vuMeterLeftCallback, 0);
    listener->registerCallback("/vumeterright", &vuMeterRightCallback, 0);
    listener->registerCallback("/vu.bin", &vuBinCallback, 0);
    registerPolicyFile(gConfig.flashpolicyfile().toStdString());
}

void adminServer::registerPolicyFile(const std::string& path)
{
    // Served through the shared reader rather than as a plain file page:
    // only the configured file, never through a symbolic link, never a large
    // one. The reader is shared with the runner thread, which may still run
    // the page while this object goes.
    auto reader = std::make_shared<policyFileReader>("[ADMIN]");
    // The lambda holds its own copies of the reader pointer and the path, so it needs nothing from
    // this object. The path is fixed at registration: a changed flashpolicyfile takes effect when
    // the server is next built, while the file is read anew for each request.
    listener->registerPredicate(
        "/crossdomain.xml",
        [reader, path](refPtr<httpServer_RequestEntry> request)
        {
            const policyFileReader::result file = reader->read(path);
            // Every outcome other than ok gets the same not-found page, so the reply does not tell
            // a missing file from a refused one.
            request->responseText() =
                file.what == policyFileReader::outcome::ok
                    ? httpServer_RequestEntry::responseHead("HTTP/1.1 200 OK", "text/xml", file.bytes.size()) +
                          file.bytes
                    : httpServer_RequestEntry::responseHead(notFoundStatusLine, "text/html",
                                                            std::char_traits<char>::length(notFoundPage)) +
                          notFoundPage;
            return true;
        },
        0);
}
