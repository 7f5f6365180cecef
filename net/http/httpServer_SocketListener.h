#pragma once

#include "net/fsm/fsm.h"
#include "net/http/httpServer_Connection.h"
#include "net/http/httpServer_RequestEntry.h"
#include "net/http/httpServer_RunnerSettings.h"
#include "net/http/pageMap.h"
#include "net/fsm/refCountedTimeSlicer.h"
#include "net/sockets/socketHandle.h"
#include "net/sockets/socketOps.h"
#include "runtime/logging/logFloodGuard.h"
#include "runtime/sync/event.h"
#include "runtime/sync/mutex.h"
#include "runtime/buffers/refPtr.h"
#include "runtime/text/uniString.h"

#include <string>
#include <queue>
#include <vector>

// One listening socket of the HTTP server with its connections, its pages
// and its queue of requests for the application.
// Threading: the runner thread slices it and owns the socket and the
// connections; pages may be registered and requests taken from any thread
// (each under its own mutex).
class httpServer_SocketListener : public fsmStates<httpServer_SocketListener, trigger>
{
public:
    using connectionRef = refPtr<refCountedTimeSlicer<httpServer_Connection, trigger>>;
    using endpointList = std::vector<socketOps::endpoint>;

    // Only the address text of an allow or deny list entry counts: a pattern
    // of four dot-separated pieces, each "*" or exact text.
    httpServer_SocketListener(const socketOps::endpoint& where, const endpointList& whiteList,
                              const endpointList& blackList, const httpServer_RunnerSettings& settings);
    httpServer_SocketListener(const std::string& address, int port, const endpointList& whiteList,
                              const endpointList& blackList, const httpServer_RunnerSettings& settings);
    ~httpServer_SocketListener() override;

    const socketOps::endpoint& getEndpoint() const { return m_endpoint; }
    // Where the listening socket is bound (the system's port for port 0).
    // Throws when there is no socket. Safe from the owner thread while the
    // listener accepts; a listener in its error state re-creates the socket.
    socketOps::endpoint localEndpoint() const;
    const httpServer_RunnerSettings& settings() const { return m_settings; }

    // Throws when the socket exists already or cannot be set up; a socket
    // made before the failure stays open until closeSocket.
    void createSocket();
    void setNonblock(bool on);
    void closeSocket();

    void registerPath(const std::string& path, int id);
    void registerPredicate(const std::string& path, const pageEntry::predicate_t& predicate, int value);
    void registerStaticPage(const std::string& path, const std::string& contentType,
                            const uniString::utf8& filePath);
    void registerContentPage(const std::string& path, const std::string& contentType,
                             const std::string& content);
    void registerCallback(const std::string& path, const pageEntry::callback_t& callback, int value);
    void unregisterPath(const std::string& path);
    void setDefaultPathId(int id);
    void setDefaultPredicate(const pageEntry::predicate_t& predicate, int value);
    void setDefaultStaticPage(const std::string& contentType, const uniString::utf8& filePath);
    void setDefaultContentPage(const std::string& contentType, const std::string& content);
    pageMap& pages() { return m_pages; }

    // Appends the request and sets the request event.
    void queueRequest(const refPtr<httpServer_RequestEntry>& request);
    bool requestQueueEmpty();
    // The first request, removed; an empty handle when there is none.
    refPtr<httpServer_RequestEntry> popRequest();
    // Auto-reset; set for every queued request.
    event& requestEvent() { return m_requestEvent; }

    bool onWhiteList(const std::string& address) const;
    bool onBlackList(const std::string& address) const;

protected:
    trigger startState(const message_t& m);
    trigger acceptWaitState(const message_t& m);
    trigger errorState(const message_t& m);
    trigger shutdownState(const message_t& m);

private:
    void sliceConnections(trigger& t);
    void acceptOne(trigger& t);
    std::size_t connectionsFrom(const std::string& address) const;
    // Closes the connection that has waited longest for a request; false
    // when every connection is busy with one.
    bool dropLongestWaiting();
    static bool onList(const endpointList& list, const std::string& address);
    static pageEntry pathIdPage(int id);
    static pageEntry predicatePage(const pageEntry::predicate_t& predicate, int value);
    // A static page (the text is a file path) or a content page.
    static pageEntry textPage(int kind, const std::string& contentType, const std::string& text);

    // A listener failure that peers keep causing (accept refused while they
    // hold every descriptor) recurs at once: a few lines a second.
    logFloodGuard m_lines;
    pageMap m_pages;
    const socketOps::endpoint m_endpoint;
    socketHandle m_socket;
    const endpointList m_whiteList;
    const endpointList m_blackList;
    Zelk_namespace::mutex m_requestQueueLock;
    std::queue<refPtr<httpServer_RequestEntry>> m_requestQueue; // under m_requestQueueLock
    event m_requestEvent{false};
    std::vector<connectionRef> m_connections;
    const httpServer_RunnerSettings m_settings;
};
