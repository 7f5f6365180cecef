#pragma once

#include "net/fsm/fsm.h"
#include "net/http/httpRequestParser.h"
#include "net/http/httpServer_RequestEntry.h"
#include "net/http/pageEntry.h"
#include "net/sockets/socketHandle.h"
#include "runtime/buffers/refPtr.h"

#include <string>

class httpServer_SocketListener;

// One accepted connection of the HTTP server: reads a request, has it
// answered through its listener's pages, sends the response, then waits for
// the next request or closes. No state blocks.
// Threading: only the runner thread slices it (through its listener).
class httpServer_Connection : public fsmStates<httpServer_Connection, trigger>
{
public:
    // Throws std::logic_error for an invalid socket; switches it to
    // non-blocking mode.
    httpServer_Connection(socketHandle s, httpServer_SocketListener& listener,
                          const std::string& peerAddress = std::string());
    ~httpServer_Connection() override;

    // The server is stopping: an idle connection ends at its next slice, a
    // busy one finishes its exchange first.
    void setStopFlag() { m_stop = true; }
    // The address the connection came from, as accepted.
    const std::string& peerAddress() const { return m_peerAddress; }
    // When the connection began to wait for the request it is reading (or
    // for its next one, when idle); max() while a request is answered. A
    // full listener drops the connection that has waited longest.
    trigger::clock::time_point waitingSince() const { return m_waitingSince; }

protected:
    trigger startState(const message_t& m);
    trigger readRequestLineState(const message_t& m);
    trigger readHeaderLineState(const message_t& m);
    trigger readBodyState(const message_t& m);
    trigger beginChunkedBodyState(const message_t& m);
    trigger readBodyChunkedSizeState(const message_t& m);
    trigger readBodyChunkedContentState(const message_t& m);
    trigger readBodyChunkedTrailersState(const message_t& m);
    trigger requestCompleteState(const message_t& m);
    trigger sendResponseState(const message_t& m);
    trigger failedState(const message_t& m);
    trigger closeState(const message_t& m);

private:
    using clock = trigger::clock;

    // The work of every reading state: receive, parse, move on.
    trigger readSlice(const message_t& m);
    // The bytes received, 0 when none (peer closed or would block).
    std::size_t receiveAvailable();
    state_t stateFor(httpRequestParser::stage s) const;
    void refuseTooLarge();
    trigger answerFromPage(const pageEntry& page);
    trigger waitForApplication();
    void answerNotFound();
    void answerStaticPage(const pageEntry& page);
    bool keepAlive() const;
    void closeSocket();
    void restartTimer();

    socketHandle m_socket;
    httpRequestParser m_parser;
    refPtr<httpServer_RequestEntry> m_request;
    pageEntry m_page;
    bool m_pageChosen = false;
    httpServer_SocketListener& m_listener;
    const std::string m_peerAddress;
    bool m_stop = false;
    // Set for a response after which the connection must close.
    bool m_closeAfterResponse = false;
    clock::time_point m_deadline = clock::time_point::max();
    clock::time_point m_waitingSince = clock::time_point::max();
};
