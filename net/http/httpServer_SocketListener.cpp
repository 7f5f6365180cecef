/*
 * Accepts peers on one listening socket, slices their connections, keeps the pages they are
 * answered from and hands requests to the application through a locked queue. Each time slice runs
 * the current state: startState leads to acceptWaitState, a failure there leads to errorState,
 * which re-creates the socket and goes back, and a stop message leads to shutdownState until the
 * connections are gone. createSocket should run before the first slice, because startState moves
 * on without making a socket. The connection list has no lock and belongs to the slicing thread.
 */
#include "net/http/httpServer_SocketListener.h"

#include "net/http/addressPattern.h"

#include <algorithm>
#include <stdexcept>
#include <sys/socket.h>

namespace
{

const char* const createSocketName = "void httpServer_SocketListener::createSocket()";
// How long a listener whose socket could not be made waits before it tries
// again.
const std::chrono::seconds retryPause(1);

} // namespace

httpServer_SocketListener::httpServer_SocketListener(const socketOps::endpoint& where,
                                                     const endpointList& whiteList,
                                                     const endpointList& blackList,
                                                     const httpServer_RunnerSettings& settings)
    : m_endpoint(where), m_whiteList(whiteList), m_blackList(blackList), m_settings(settings)
{
    // Until the application sets another default, a path without an entry is answered with the
    // not-found page.
    setDefaultContentPage("text/html", notFoundPage);
}

httpServer_SocketListener::httpServer_SocketListener(const std::string& address, int port,
                                                     const endpointList& whiteList,
                                                     const endpointList& blackList,
                                                     const httpServer_RunnerSettings& settings)
    : httpServer_SocketListener(socketOps::endpoint{address, port}, whiteList, blackList, settings)
{
}

httpServer_SocketListener::~httpServer_SocketListener()
{
    // Each connection was given a reference to this listener, so the handles go first. Left to
    // member destruction, m_settings would be gone before them, as it is declared after
    // m_connections.
    m_connections.clear();
    closeSocket();
}

socketOps::endpoint httpServer_SocketListener::localEndpoint() const
{
    socketOps::endpoint local;
    socketOps::getLocalEndpointTHROW(m_socket.get(), local);
    return local;
}

void httpServer_SocketListener::createSocket()
{
    // Without this check the reset below would silently replace a socket that is in use.
    if (m_socket.valid())
    {
        throw std::logic_error(std::string(createSocketName) + " - " + " socket already exists");
    }
    // The member owns the socket before the later steps can throw. A failed bind therefore leaves
    // a valid handle behind, and closeSocket has to run before the next attempt.
    m_socket.reset(socketOps::createTCPSocketTHROW());
    const int on = 1;
    // This has to precede the bind to have an effect on it. It lets a restarted server take its
    // port again while old connections still linger in TIME_WAIT.
    if (::setsockopt(m_socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    {
        throw std::runtime_error(std::string(createSocketName) + " - " +
                                 " could not set socket address reuse becase " + socketOps::errorString());
    }
    socketOps::bindTHROW(m_socket.get(), m_endpoint);
    socketOps::listenTHROW(m_socket.get(), 10);
    // acceptOne is called on each slice, whether or not a peer is waiting. On a blocking socket it
    // would hold up the thread and with it the connections.
    setNonblock(true);
}

void httpServer_SocketListener::setNonblock(bool on)
{
    if (!m_socket.valid())
    {
        throw std::logic_error(
            "httpServer_SocketListener::setNonblock() - Attempt to set nonblocking on invalid socket");
    }
    socketOps::setNonblockTHROW(m_socket.get(), on);
}

// Does nothing without a socket, so errorState can call it on entry and again before each attempt,
// and the destructor can call it in any state.
void httpServer_SocketListener::closeSocket()
{
    if (m_socket.valid())
    {
        socketOps::setNonblock(m_socket.get(), false);
        m_socket.reset();
    }
}

pageEntry httpServer_SocketListener::pathIdPage(int id)
{
    pageEntry e;
    e.kind = pageEntry::pathId;
    e.value = id;
    return e;
}

pageEntry httpServer_SocketListener::predicatePage(const pageEntry::predicate_t& predicate, int value)
{
    pageEntry e;
    e.kind = pageEntry::predicate;
    e.predicateFunction = predicate;
    e.value = value;
    return e;
}

pageEntry httpServer_SocketListener::textPage(int kind, const std::string& contentType,
                                              const std::string& text)
{
    pageEntry e;
    e.kind = kind;
    e.contentType = contentType;
    e.fileOrContent = text;
    return e;
}

void httpServer_SocketListener::registerPath(const std::string& path, int id)
{
    m_pages.setPage(path, pathIdPage(id));
}

void httpServer_SocketListener::registerPredicate(const std::string& path,
                                                  const pageEntry::predicate_t& predicate, int value)
{
    m_pages.setPage(path, predicatePage(predicate, value));
}

void httpServer_SocketListener::registerStaticPage(const std::string& path, const std::string& contentType,
                                                   const uniString::utf8& filePath)
{
    // Only the path is stored. The file is not opened here, so a missing file goes unnoticed at
    // registration.
    m_pages.setPage(path, textPage(pageEntry::staticPage, contentType, filePath.toStdString()));
}

void httpServer_SocketListener::registerContentPage(const std::string& path, const std::string& contentType,
                                                    const std::string& content)
{
    m_pages.setPage(path, textPage(pageEntry::contentPage, contentType, content));
}

void httpServer_SocketListener::registerCallback(const std::string& path,
                                                 const pageEntry::callback_t& callback, int value)
{
    pageEntry e;
    e.kind = pageEntry::callback;
    e.callbackFunction = callback;
    e.value = value;
    m_pages.setPage(path, e);
}

void httpServer_SocketListener::unregisterPath(const std::string& path)
{
    // A lookup made earlier returned its own copy of the entry, so the removal affects only later
    // lookups.
    m_pages.removePage(path);
}

void httpServer_SocketListener::setDefaultPathId(int id)
{
    m_pages.setDefaultPage(pathIdPage(id));
}

void httpServer_SocketListener::setDefaultPredicate(const pageEntry::predicate_t& predicate, int value)
{
    m_pages.setDefaultPage(predicatePage(predicate, value));
}

void httpServer_SocketListener::setDefaultStaticPage(const std::string& contentType,
                                                     const uniString::utf8& filePath)
{
    m_pages.setDefaultPage(textPage(pageEntry::staticPage, contentType, filePath.toStdString()));
}

void httpServer_SocketListener::setDefaultContentPage(const std::string& contentType,
                                                      const std::string& content)
{
    m_pages.setDefaultPage(textPage(pageEntry::contentPage, contentType, content));
}

void httpServer_SocketListener::queueRequest(const refPtr<httpServer_RequestEntry>& request)
{
    stackLock guard(m_requestQueueLock);
    m_requestQueue.push(request);
    // Set after the push, so a woken thread finds the request. Several requests queued before a
    // wait may cause a single wake-up, so a consumer should call popRequest until it returns an
    // empty handle.
    m_requestEvent.set();
}

// The answer may be out of date once the lock is released. With several consumers, rely on the
// empty handle from popRequest instead.
bool httpServer_SocketListener::requestQueueEmpty()
{
    stackLock guard(m_requestQueueLock);
    return m_requestQueue.empty();
}

refPtr<httpServer_RequestEntry> httpServer_SocketListener::popRequest()
{
    stackLock guard(m_requestQueueLock);
    if (m_requestQueue.empty())
    {
        return {};
    }
    // The handle is copied before the pop, which destroys the queue's own one.
    refPtr<httpServer_RequestEntry> first = m_requestQueue.front();
    m_requestQueue.pop();
    return first;
}

bool httpServer_SocketListener::onList(const endpointList& list, const std::string& address)
{
    return std::any_of(list.begin(), list.end(),
                       [&address](const socketOps::endpoint& entry)
                       { return addressMatchesPattern(address, entry.address); });
}

bool httpServer_SocketListener::onWhiteList(const std::string& address) const
{
    return onList(m_whiteList, address);
}

bool httpServer_SocketListener::onBlackList(const std::string& address) const
{
    return onList(m_blackList, address);
}

trigger httpServer_SocketListener::startState(const message_t& m)
{
    if (m.type != message_t::timeSliceType)
    {
        return trigger();
    }
    return moveTo(&httpServer_SocketListener::acceptWaitState);
}

trigger httpServer_SocketListener::acceptWaitState(const message_t& m)
{
    trigger t;
    if (m.type == message_t::stopType)
    {
        return moveTo(&httpServer_SocketListener::shutdownState);
    }
    if (m.type != message_t::timeSliceType)
    {
        return t;
    }
    try
    {
        // Existing connections are sliced before the accept, so a new one gets its first slice in
        // the next pass.
        sliceConnections(t);
        acceptOne(t);
        // Naming the listening socket lets the arrival of the next peer end the runner's wait.
        t.readFds.push_back(m_socket.get());
    }
    catch (const std::exception& e)
    {
        m_lines.log(makeErrorMessage("[HTTPSERVER] " + m_endpoint.text() + ": " + e.what()),
                    "[HTTPSERVER] " + lineKind(e.what()), m_endpoint.text());
        // errorState closes the listening socket on entry but leaves m_connections alone, so
        // connections already accepted go on being served.
        return moveTo(&httpServer_SocketListener::errorState);
    }
    return t;
}

void httpServer_SocketListener::acceptOne(trigger& t)
{
    socketOps::endpoint peer;
    // The handle owns the new socket from here on, so each early return below closes it. One call
    // takes one peer; others stay in the backlog for later slices.
    socketHandle accepted(socketOps::acceptTHROW(m_socket.get(), peer, true));
    if (!accepted.valid())
    {
        return;
    }
    if (!onWhiteList(peer.address) && onBlackList(peer.address))
    {
        return;
    }
    // A connection past its address's share is closed at once, which also
    // keeps the backlog draining while the server is full. When every place
    // is taken, the connection that has waited longest for a request (idle
    // or trickling) makes room: peers that hold connections open cannot
    // lock out one that sends its request at once.
    if (connectionsFrom(peer.address) >= m_settings.m_maxConnectionsPerPeer)
    {
        // This test comes before the one for a full server, so an address over its share cannot
        // push out another peer's connection. With the default share of 16, the seventeenth
        // connection ends here even while places are free.
        return;
    }
    // The order of the two conditions matters: dropLongestWaiting closes a connection, so it may
    // run only when the list is full.
    if (m_connections.size() >= m_settings.m_maxConnections && !dropLongestWaiting())
    {
        return;
    }
    m_connections.push_back(connectionRef(
        new refCountedTimeSlicer<httpServer_Connection, trigger>(std::move(accepted), *this, peer.address)));
    // The new connection missed this pass and has named no descriptor yet. Without another pass
    // the runner could go to sleep without watching it.
    t.runAgain = true;
}

bool httpServer_SocketListener::dropLongestWaiting()
{
    const auto longest = std::min_element(m_connections.begin(), m_connections.end(),
                                          [](const connectionRef& a, const connectionRef& b)
                                          { return a->waitingSince() < b->waitingSince(); });
    // A connection that is busy with a request reports time_point::max() and so sorts last; if
    // even the smallest value is max, none is waiting. Given connections waiting since second 12,
    // since second 7 and busy, the one from second 7 is dropped. The end test comes first because
    // an empty list has nothing to dereference.
    if (longest == m_connections.end() || (*longest)->waitingSince() == trigger::clock::time_point::max())
    {
        return false;
    }
    m_connections.erase(longest);
    return true;
}

// Counts afresh from the list each time, so there is no per-address counter to keep in step when
// connections end.
std::size_t httpServer_SocketListener::connectionsFrom(const std::string& address) const
{
    return static_cast<std::size_t>(std::count_if(m_connections.begin(), m_connections.end(),
                                                  [&address](const connectionRef& c)
                                                  { return c->peerAddress() == address; }));
}

trigger httpServer_SocketListener::errorState(const message_t& m)
{
    trigger t;
    if (m.type == message_t::enterType)
    {
        closeSocket();
        return t;
    }
    if (m.type == message_t::stopType)
    {
        return moveTo(&httpServer_SocketListener::shutdownState);
    }
    if (m.type != message_t::timeSliceType)
    {
        return t;
    }
    // Accepted connections keep getting their slices while the listening socket is down.
    sliceConnections(t);
    try
    {
        // An earlier attempt may have failed after making the socket, and createSocket throws if
        // one still exists.
        closeSocket();
        createSocket();
        return moveTo(&httpServer_SocketListener::acceptWaitState);
    }
    catch (const std::exception& e)
    {
        m_lines.log(makeErrorMessage("[HTTPSERVER] " + m_endpoint.text() + ": " + e.what()),
                    "[HTTPSERVER] " + lineKind(e.what()), m_endpoint.text());
        // With no listening socket to wait on, a deadline has to bring the next attempt. The
        // minimum keeps an earlier one: if a connection wants to wake in 200 ms, that stands. Each
        // slice tries again, so the pause is the longest wait between attempts and not the
        // shortest.
        t.wakeBy = std::min(t.wakeBy, trigger::clock::now() + retryPause);
    }
    return t;
}

trigger httpServer_SocketListener::shutdownState(const message_t& m)
{
    trigger t;
    if (m.type == message_t::enterType)
    {
        // The connections are told once, on entry; the slices that follow let them finish.
        for (connectionRef& c : m_connections)
        {
            c->setStopFlag();
        }
        return t;
    }
    if (m.type != message_t::timeSliceType)
    {
        return t;
    }
    sliceConnections(t);
    // Tested after the slicing, which may have ended the last connection. Nothing is accepted in
    // this state and the listening socket is not named for the wait, as a peer in the backlog
    // would keep ending it.
    t.done = m_connections.empty();
    return t;
}

void httpServer_SocketListener::sliceConnections(trigger& t)
{
    sliceEach(m_connections, t);
}
