/*
 * Drives one client connection as a chain of non-blocking states: read a request piece by piece,
 * pick the page that answers it, send the reply, then start over or close. The reading states
 * share readSlice, which feeds received bytes to the parser and follows the parser's stage to the
 * next state. Exceptions caught while reading, choosing or sending lead through failedState to
 * closeState without a further reply. One request entry carries the request in and the reply out.
 */
#include "net/http/httpServer_Connection.h"

#include "net/http/httpServer_SocketListener.h"
#include "runtime/files/fileUtil.h"
#include "runtime/text/stringUtil.h"
#include "runtime/sync/waitFor.h"

#include <cerrno>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// Upper bound on what one slice takes from the socket, so a fast sender cannot hold up the other
// connections; the rest waits in the kernel.
const std::size_t receiveChunk = 32768;

bool wouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS || error == EINTR;
}

std::string okHeader(const std::string& contentType, std::size_t length)
{
    return httpServer_RequestEntry::responseHead("HTTP/1.1 200 OK", contentType, length);
}

} // namespace

// The parser takes its limits from the listener argument, not from m_listener, because m_parser is
// declared earlier and so is initialised before that member.
httpServer_Connection::httpServer_Connection(socketHandle s, httpServer_SocketListener& listener,
                                             const std::string& peerAddress)
    : m_socket(std::move(s)), m_parser(listener.settings().m_requestLimits), m_listener(listener),
      m_peerAddress(peerAddress)
{
    if (!m_socket.valid())
    {
        throw std::logic_error("httpServer_Connection::httpServer_Connection(socketOps::tSOCKET, "
                               "httpServer_SocketListener&) - Attempt to set nonblocking on invalid socket");
    }
    socketOps::setNonblockTHROW(m_socket.get(), true);
}

httpServer_Connection::~httpServer_Connection()
{
    closeSocket();
}

void httpServer_Connection::closeSocket()
{
    // Does nothing once the handle is empty, so closeState and then the destructor may both call
    // this.
    if (m_socket.valid())
    {
        socketOps::setNonblock(m_socket.get(), false);
        m_socket.reset();
    }
}

void httpServer_Connection::restartTimer()
{
    m_deadline = clock::now() + std::chrono::milliseconds(m_listener.settings().m_idleTimeoutMs);
}

trigger httpServer_Connection::startState(const message_t& m)
{
    if (m.type != message_t::timeSliceType)
    {
        return trigger();
    }
    return moveTo(&httpServer_Connection::readRequestLineState);
}

trigger httpServer_Connection::readRequestLineState(const message_t& m)
{
    // Nothing of a request is parsed yet, so stopping loses no exchange; the destructor closes the
    // socket. Right after a response the offset still counts the old request, so the enter message
    // gets past this test and the slice after restart ends the connection.
    if (m_stop && m_parser.parseOffset() == 0)
    {
        trigger t;
        t.done = true;
        return t;
    }
    if (m.type == message_t::enterType)
    {
        m_parser.restart();
        m_closeAfterResponse = false;
        // One deadline for the whole request, idle wait included: with a timeout of 30000 ms the
        // request must be complete 30 s from here.
        restartTimer();
        m_waitingSince = clock::now();
        try
        {
            // A fresh entry per request, since the application may still hold a reference to the
            // previous one.
            m_request = refPtr<httpServer_RequestEntry>(new httpServer_RequestEntry);
            socketOps::endpoint peer;
            socketOps::getPeerEndpoint(m_socket.get(), peer);
            m_request->setPeer(peer.address, peer.port);
        }
        catch (...)
        {
            // No descriptors or memory for the entry: the slice closes the
            // connection.
            m_request = refPtr<httpServer_RequestEntry>();
        }
    }
    return readSlice(m);
}

trigger httpServer_Connection::readHeaderLineState(const message_t& m)
{
    return readSlice(m);
}

trigger httpServer_Connection::readBodyState(const message_t& m)
{
    return readSlice(m);
}

trigger httpServer_Connection::beginChunkedBodyState(const message_t& m)
{
    return readSlice(m);
}

trigger httpServer_Connection::readBodyChunkedSizeState(const message_t& m)
{
    return readSlice(m);
}

trigger httpServer_Connection::readBodyChunkedContentState(const message_t& m)
{
    return readSlice(m);
}

trigger httpServer_Connection::readBodyChunkedTrailersState(const message_t& m)
{
    return readSlice(m);
}

// Serves whichever reading state is current. The enter message only asks for another slice,
// because the parser may already hold the next stage's bytes and the socket need not become
// readable again. A time slice checks the deadline, receives once and lets the parser work on its
// current stage.
trigger httpServer_Connection::readSlice(const message_t& m)
{
    trigger t;
    if (m.type == message_t::enterType)
    {
        t.runAgain = true;
        return t;
    }
    if (m.type != message_t::timeSliceType)
    {
        return t;
    }
    try
    {
        if (!m_request)
        {
            throw std::runtime_error("No request entry");
        }
        if (clock::now() >= m_deadline)
        {
            throw std::runtime_error("Time-out");
        }
        // The deadline set when the request began covers its body too: bytes
        // arriving do not move it, or a body trickled a byte at a time would
        // hold the connection for as long as the peer likes.
        receiveAvailable();
        if (m_parser.advance(m_request->request()))
        {
            // Tested before stateFor, which would send tooLarge to requestCompleteState as if the
            // request were to be served.
            if (m_parser.current() == httpRequestParser::stage::tooLarge)
            {
                refuseTooLarge();
                return moveTo(&httpServer_Connection::sendResponseState);
            }
            return moveTo(stateFor(m_parser.current()));
        }
        // More bytes are needed: wait until the socket is readable or the deadline passes, when
        // the next slice throws the time-out.
        t.readFds.push_back(m_socket.get());
        t.wakeBy = m_deadline;
        return t;
    }
    catch (...)
    {
        return moveTo(&httpServer_Connection::failedState);
    }
}

std::size_t httpServer_Connection::receiveAvailable()
{
    char bytes[receiveChunk];
    const ssize_t n = ::recv(m_socket.get(), bytes, sizeof bytes, 0);
    if (n > 0)
    {
        m_parser.append(bytes, static_cast<std::size_t>(n));
        return static_cast<std::size_t>(n);
    }
    if (n == 0)
    {
        m_parser.setPeerClosed();
        return 0;
    }
    const int error = socketOps::lastError();
    if (!wouldBlock(error))
    {
        throw std::runtime_error(socketOps::errorString(error));
    }
    return 0;
}

httpServer_Connection::state_t httpServer_Connection::stateFor(httpRequestParser::stage s) const
{
    using stage = httpRequestParser::stage;
    switch (s)
    {
    case stage::requestLine:
        return &httpServer_Connection::readRequestLineState;
    case stage::headerLine:
        return &httpServer_Connection::readHeaderLineState;
    case stage::body:
        return &httpServer_Connection::readBodyState;
    case stage::beginChunkedBody:
        return &httpServer_Connection::beginChunkedBodyState;
    case stage::chunkSize:
        return &httpServer_Connection::readBodyChunkedSizeState;
    case stage::chunkContent:
        return &httpServer_Connection::readBodyChunkedContentState;
    case stage::chunkTrailers:
        return &httpServer_Connection::readBodyChunkedTrailersState;
    case stage::complete:
    case stage::tooLarge:
        break;
    }
    return &httpServer_Connection::requestCompleteState;
}

void httpServer_Connection::refuseTooLarge()
{
    const std::string page = "<HTML><BODY>Request body too large</BODY></HTML>";
    m_request->responseText() =
        httpServer_RequestEntry::responseHead("HTTP/1.1 413 Payload Too Large", "text/html", page.size(),
                                              "Connection:close\r\n") +
        page;
    // Part of the body may be unread, and on a reused connection it would be taken for the next
    // request.
    m_closeAfterResponse = true;
}

trigger httpServer_Connection::requestCompleteState(const message_t& m)
{
    trigger t;
    t.runAgain = true;
    if (m.type == message_t::enterType)
    {
        m_waitingSince = clock::time_point::max();
        m_request->responseText().clear();
        m_request->bytesSent() = 0;
        m_pageChosen = false;
        return t;
    }
    if (m.type != message_t::timeSliceType)
    {
        return t;
    }
    try
    {
        // Chosen once per request: once it is queued the application reads
        // the path id, so it must not be written again.
        if (!m_pageChosen)
        {
            m_page = m_listener.pages().lookupPage(m_request->path());
            // If the default page is none as well, answerFromPage takes its default branch and
            // replies not found.
            if (m_page.kind == pageEntry::none)
            {
                m_page = m_listener.pages().defaultPage();
            }
            m_request->setPathId(m_page.value);
            m_pageChosen = true;
        }
        return answerFromPage(m_page);
    }
    catch (...)
    {
        return moveTo(&httpServer_Connection::failedState);
    }
}

// May run over many slices for one request: the pathId and predicate kinds can return a waiting
// trigger and are then asked again with the same m_page.
trigger httpServer_Connection::answerFromPage(const pageEntry& page)
{
    switch (page.kind)
    {
    case pageEntry::pathId:
        return waitForApplication();
    case pageEntry::predicate:
        if (page.predicateFunction && page.predicateFunction(m_request))
        {
            return moveTo(&httpServer_Connection::sendResponseState);
        }
        {
            // Ask again soon, letting the runner serve everything else.
            trigger t;
            t.wakeBy = clock::now() + std::chrono::milliseconds(10);
            return t;
        }
    case pageEntry::staticPage:
        answerStaticPage(page);
        return moveTo(&httpServer_Connection::sendResponseState);
    case pageEntry::contentPage:
        m_request->responseText() =
            okHeader(page.contentType, page.fileOrContent.size()) + page.fileOrContent;
        return moveTo(&httpServer_Connection::sendResponseState);
    case pageEntry::callback:
        if (page.callbackFunction)
        {
            // The callback owns the socket once it has returned; one that
            // throws leaves it to this connection, which closes it.
            page.callbackFunction(m_request, m_socket.get());
            m_socket.release();
        }
        return moveTo(&httpServer_Connection::closeState);
    default:
        answerNotFound();
        return moveTo(&httpServer_Connection::sendResponseState);
    }
}

// Queues the request on the first call and polls for the reply on later ones. The descriptor
// becomes readable when responseReady writes its byte. No wakeBy is set, so the idle timeout does
// not limit the application's time to answer.
trigger httpServer_Connection::waitForApplication()
{
    trigger t;
    if (!m_request->queued())
    {
        // Marked before queueing, because from queueRequest on the entry may belong to the
        // application thread.
        m_request->setQueued();
        t.readFds.push_back(m_request->responseWakeDescriptor());
        m_listener.queueRequest(m_request);
        return t;
    }
    const int signalled = waitFor(m_request->responseEvent(), 0);
    if (signalled < 0)
    {
        throw std::runtime_error("Event object abandonded");
    }
    if (signalled == 0)
    {
        t.readFds.push_back(m_request->responseWakeDescriptor());
        return t;
    }
    char wake = 0;
    // Takes the wake byte out. The pipe is non-blocking, so the read returns at once even if the
    // event was seen before the byte arrived.
    const ssize_t got = ::read(m_request->responseWakeDescriptor(), &wake, 1);
    static_cast<void>(got);
    return moveTo(&httpServer_Connection::sendResponseState);
}

void httpServer_Connection::answerNotFound()
{
    const std::string page = notFoundPage;
    m_request->responseText() =
        httpServer_RequestEntry::responseHead(notFoundStatusLine, "text/html", page.size()) + page;
}

void httpServer_Connection::answerStaticPage(const pageEntry& page)
{
    const uniString::utf8 path(page.fileOrContent);
    // A missing file and an empty one both give size 0, hence no file handle and a not-found
    // reply.
    const std::uint32_t size = fileUtil::exists(path) ? fileUtil::fileSize(path) : 0;
    fileUtil::cFile file = size == 0 ? fileUtil::cFile() : fileUtil::fopen(path, "rb");
    if (!file)
    {
        answerNotFound();
        return;
    }
    std::string body(size, '\0');
    // Shrinks to what was really read, so Content-Length matches the body: size 5000 with 4096
    // bytes read gives 4096. A file that has grown meanwhile is cut at size.
    body.resize(std::fread(body.data(), 1, size, file.get()));
    m_request->responseText() = okHeader(page.contentType, body.size()) + body;
}

// Makes at most one send per slice. If the socket takes 60000 of 100000 bytes, the next slice
// offers the remaining 40000, and once those are taken the slice after that finds nothing unsent
// and moves on.
trigger httpServer_Connection::sendResponseState(const message_t& m)
{
    trigger t;
    if (m.type == message_t::enterType)
    {
        // Reset here as well because a 413 reply skips requestCompleteState.
        m_waitingSince = clock::time_point::max();
        m_request->bytesSent() = 0;
        restartTimer();
        t.runAgain = true;
        return t;
    }
    if (m.type != message_t::timeSliceType)
    {
        return t;
    }
    try
    {
        const std::string& text = m_request->responseText();
        std::size_t& sent = m_request->bytesSent();
        if (sent < text.size())
        {
            if (clock::now() >= m_deadline)
            {
                throw std::runtime_error("Time-out");
            }
            const std::size_t unsent = text.size() - sent;
            // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error, handled below;
            // SIGPIPE would by default end the process.
            const ssize_t n = ::send(m_socket.get(), text.data() + sent, unsent, MSG_NOSIGNAL);
            if (n < 0)
            {
                const int error = socketOps::lastError();
                if (!wouldBlock(error))
                {
                    throw std::runtime_error(socketOps::errorString(error));
                }
            }
            else if (static_cast<std::size_t>(n) > unsent)
            {
                throw std::runtime_error("Impossible socket send() error");
            }
            else
            {
                sent += static_cast<std::size_t>(n);
                // Unlike when reading, progress moves the deadline, so a large reply may outlast
                // the idle timeout while the peer keeps taking bytes.
                restartTimer();
            }
            t.writeFds.push_back(m_socket.get());
            t.wakeBy = m_deadline;
            return t;
        }
        return moveTo(keepAlive() ? &httpServer_Connection::readRequestLineState
                                  : &httpServer_Connection::closeState);
    }
    catch (...)
    {
        return moveTo(&httpServer_Connection::failedState);
    }
}

// A forced close comes first, then an explicit keep-alive, which wins for any version. Otherwise
// HTTP/1.0 closes, and other versions stay open unless the header says close: HTTP/1.1 without the
// header is kept, HTTP/1.0 without it is not.
bool httpServer_Connection::keepAlive() const
{
    if (m_closeAfterResponse)
    {
        return false;
    }
    const std::string connection = toLower(m_request->getHeader("connection"));
    if (connection == "keep-alive")
    {
        return true;
    }
    if (m_request->version() == "HTTP/1.0")
    {
        return false;
    }
    return connection != "close";
}

trigger httpServer_Connection::failedState(const message_t& m)
{
    if (m.type != message_t::timeSliceType)
    {
        return trigger();
    }
    return moveTo(&httpServer_Connection::closeState);
}

trigger httpServer_Connection::closeState(const message_t& m)
{
    trigger t;
    if (m.type != message_t::timeSliceType)
    {
        t.runAgain = true;
        return t;
    }
    // Closed here, so the peer need not wait for this object to be destroyed.
    closeSocket();
    t.done = true;
    return t;
}
