/*
 * Drives queued HTTP requests over one non-blocking socket as a state machine. Queueing checks a
 * request against the connection's address and pushes an entry; time slices then work on the front
 * entry, from idle through connecting, sending and reading to completion or failure. An entry
 * stays at the front until one of the two end states pops it, so the states between can use it
 * without a null check. Errors while connecting, sending or reading meet in the failed state,
 * which replaces the socket and either leaves the entry for another attempt or reports the error.
 */
#include "net/httpClient/httpClient_Connection.h"

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <sys/socket.h>

namespace
{
// These signature texts begin the messages that enqueue throws, so the message tells which
// overload refused the request.
const char* const queueFourText =
    "refPtr<httpClient_Request> httpClient_Connection::queueRequest(refPtr<httpClient_Request>, void "
    "(*)(refPtr<httpClient_Request>, refPtr<httpClient_RequestResponseEntry>, void*), void "
    "(*)(refPtr<httpClient_Request>, const std::string&, void*), void (*)(refPtr<httpClient_Request>, const "
    "std::string&, void*), bool (*)(refPtr<httpClient_Request>, void*), void*)";
const char* const queueThreeText =
    "refPtr<httpClient_Request> httpClient_Connection::queueRequest(refPtr<httpClient_Request>, void "
    "(*)(refPtr<httpClient_Request>, refPtr<httpClient_RequestResponseEntry>, void*), void "
    "(*)(refPtr<httpClient_Request>, const std::string&, void*), void (*)(refPtr<httpClient_Request>, const "
    "std::string&, void*), void*)";
const char* const queueAloneText =
    "refPtr<httpClient_Request> httpClient_Connection::queueRequest(refPtr<httpClient_Request>)";

using requestState = httpClient_Connection::httpClient_RequestState;

void queueCompletion(refPtr<httpClient_Request> request, refPtr<httpClient_RequestResponseEntry> response, void*)
{
    // The entry was created with the kind `status`, so the kind must be set before the push lets a
    // waiting thread see it.
    response->kind = httpClient_RequestResponseEntry::response;
    request->pushResult(response);
}

// Makes a new entry for each report, so a later text cannot overwrite one still waiting in the
// request's queue.
void queueEntry(const refPtr<httpClient_Request>& request, int kind, const std::string& text)
{
    refPtr<httpClient_RequestResponseEntry> entry(new httpClient_RequestResponseEntry());
    entry->kind = kind;
    entry->text = text;
    request->pushResult(entry);
}

void queueError(refPtr<httpClient_Request> request, const std::string& text, void*)
{
    queueEntry(request, httpClient_RequestResponseEntry::error, text);
}

void queueStatus(refPtr<httpClient_Request> request, const std::string& text, void*)
{
    queueEntry(request, httpClient_RequestResponseEntry::status, text);
}

bool alwaysContinue(refPtr<httpClient_Request>, void*)
{
    return true;
}

// Shared by connect, send and receive: EINPROGRESS is how a non-blocking connect says it has
// begun, the other two mean that the socket has no room or no data yet. None of them fails a
// request.
bool wouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS;
}
} // namespace

// A steady clock does not jump when the system time is set, so time-outs stay right. Its start is
// arbitrary: only differences between two values mean anything.
std::int64_t nowMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A failure to make the socket leaves here as an exception, unlike in resetSocket, which swallows
// it.
httpClient_Connection::httpClient_Connection(const socketOps::resolvedHost& address) : m_address(address)
{
    createSocket();
    setNonblock(true);
}

httpClient_Connection::~httpClient_Connection()
{
    closeSocket();
}

void httpClient_Connection::createSocket()
{
    // Overwriting a live descriptor would lose the only record of it, so closeSocket has to come
    // first.
    if (m_socket != -1)
    {
        throw std::logic_error(
            "httpClient_Connection::createSocket() - Attempt to create a socket when one already exists");
    }
    m_socket = socketOps::createTCPSocketTHROW();
}

void httpClient_Connection::setNonblock(bool on)
{
    if (m_socket == -1)
    {
        throw std::logic_error("httpClient_Connection::setNonblock() - Attempt to set nonblocking on invalid socket");
    }
    socketOps::setNonblockTHROW(m_socket, on);
}

// May be called again when no socket is left; the destructor relies on that. Clearing
// `m_connected` with the descriptor makes the next request connect anew instead of sending on a
// closed socket.
void httpClient_Connection::closeSocket()
{
    if (m_socket != -1)
    {
        static_cast<void>(socketOps::setNonblock(m_socket, false));
        socketOps::closeSocket(m_socket);
    }
    m_socket = -1;
    m_connected = false;
}

void httpClient_Connection::resetSocket()
{
    closeSocket();
    try
    {
        createSocket();
        setNonblock(true);
    }
    catch (...)
    {
        // The next connect attempt fails and says why.
    }
}

// The common end of the three queueRequest overloads. Both address checks come before the push, so
// a refused request leaves the queue as it was.
refPtr<httpClient_Request> httpClient_Connection::enqueue(refPtr<httpClient_Request> request,
                                                          const std::string& signature,
                                                          completionCallback onComplete, errorCallback onError,
                                                          statusCallback onStatus, continueCallback onContinue,
                                                          void* user, bool defaults)
{
    if (request->host() != m_address.name)
    {
        throw std::runtime_error(signature + " - IP host in request does not match connection object");
    }
    if (request->port() != m_address.resolved.port)
    {
        throw std::runtime_error(signature + " - IP port in request does not match connection object");
    }
    refPtr<requestState> state(new requestState());
    state->onComplete = onComplete;
    state->onError = onError;
    state->onStatus = onStatus;
    state->onContinue = onContinue;
    state->user = defaults ? state.get() : user;
    state->response = refPtr<httpClient_RequestResponseEntry>(new httpClient_RequestResponseEntry());
    state->request = request;
    // The limit and the time-out are copied here, so changing them on the request later has no
    // effect. The method, URL, headers and body are read only when sending starts.
    state->attemptLimit = request->attemptLimit;
    state->timeoutMilliseconds = request->timeoutMilliseconds;
    // The runner thread may take up the entry as soon as it is pushed, so its fields are filled in
    // before.
    m_requests.push(state);
    return request;
}

refPtr<httpClient_Request> httpClient_Connection::queueRequest(refPtr<httpClient_Request> request,
                                                               completionCallback onComplete, errorCallback onError,
                                                               statusCallback onStatus, continueCallback onContinue,
                                                               void* user)
{
    return enqueue(request, queueFourText, onComplete, onError, onStatus, onContinue, user, false);
}

refPtr<httpClient_Request> httpClient_Connection::queueRequest(refPtr<httpClient_Request> request,
                                                               completionCallback onComplete, errorCallback onError,
                                                               statusCallback onStatus, void* user)
{
    return enqueue(request, queueThreeText, onComplete, onError, onStatus, alwaysContinue, user, false);
}

refPtr<httpClient_Request> httpClient_Connection::queueRequest(refPtr<httpClient_Request> request)
{
    return enqueue(request, queueAloneText, queueCompletion, queueError, queueStatus, alwaysContinue, nullptr, true);
}

refPtr<httpClient_Request> httpClient_Connection::newRequest(const std::string& method, const std::string& path) const
{
    return refPtr<httpClient_Request>(new httpClient_Request(m_address.name, m_address.resolved.port, method, path));
}

// Answers the entry being worked on without removing it, or a null pointer when the queue is
// empty. The reference held by the caller keeps the entry alive even after a pop.
refPtr<requestState> httpClient_Connection::front()
{
    refPtr<requestState> state;
    bool found = false;
    m_requests.tryFront(state, found);
    return state;
}

void httpClient_Connection::reportStatus(const std::string& text)
{
    refPtr<requestState> state = front();
    if (state.get() != nullptr && state->onStatus != nullptr)
    {
        state->onStatus(state->request, text, state->user);
    }
}

// Turns a refusal by the caller's callback into an exception, which the calling state catches and
// treats like any other failure. It therefore counts as one attempt, and the callback is asked
// again if attempts remain.
void httpClient_Connection::abortCheck()
{
    refPtr<requestState> state = front();
    if (state.get() != nullptr && state->onContinue != nullptr && !state->onContinue(state->request, state->user))
    {
        throw std::runtime_error("User abort");
    }
}

bool httpClient_Connection::timedOut(httpClient_RequestState& state)
{
    // The limit itself still passes: with 30000, an age of 30000 ms is in time and 30001 ms is
    // not. Zero switches the time-out off.
    return state.timeoutMilliseconds != 0 && nowMilliseconds() - state.phaseStart > state.timeoutMilliseconds;
}

// The text of a failure that is no std::exception: the failing state's
// signature; the chunked-body state's text ends in a full stop.
std::string httpClient_Connection::unknownFailure(const std::string& stateName)
{
    return "trigger httpClient_Connection::" + stateName +
           "(const httpClient_Connection::message_t&) - Unknown exception" +
           (stateName == "readBodyChunkedState" ? "." : "");
}

// Reading a response is one state here; a failure is named after the part of
// the response being read.
std::string httpClient_Connection::readingStateName(httpClientResponseParser::phase part)
{
    switch (part)
    {
    case httpClientResponseParser::phase::statusLine:
        return "readStatusLineState";
    case httpClientResponseParser::phase::headers:
        return "readHeaderLineState";
    case httpClientResponseParser::phase::chunkedBody:
        return "readBodyChunkedState";
    case httpClientResponseParser::phase::trailers:
        return "entityTrailersState";
    case httpClientResponseParser::phase::body:
    case httpClientResponseParser::phase::complete:
        break;
    }
    return "readBodyState";
}

// The state change carries no text, so the message waits in `m_errorText` until requestFailedState
// reads it on entry.
trigger httpClient_Connection::fail(const std::string& text)
{
    m_errorText = text;
    return moveTo(&httpClient_Connection::requestFailedState);
}

// Names the socket to wait for, in the read or the write set. The runner merges these sets over
// its connections and sleeps on them together.
trigger httpClient_Connection::waitOn(bool read)
{
    trigger t;
    (read ? t.readFds : t.writeFds).push_back(m_socket);
    return t;
}

trigger httpClient_Connection::startState(const message_t& m)
{
    if (m.type != message_t::timeSliceType)
    {
        return {};
    }
    return moveTo(&httpClient_Connection::idleState);
}

// Asks to run again without naming a socket, so the runner uses up this connection's slices and
// then sleeps for its current wait. A request queued meanwhile is found on a later slice.
trigger httpClient_Connection::idleState(const message_t& m)
{
    trigger t;
    t.runAgain = true;
    if (m.type == message_t::timeSliceType && !m_requests.empty())
    {
        return moveTo(&httpClient_Connection::establishConnectionState);
    }
    return t;
}

trigger httpClient_Connection::establishConnectionState(const message_t& m)
{
    refPtr<requestState> state = front();
    if (m.type == message_t::enterType)
    {
        // Each attempt starts its own connect time here; waitingForConnectionState measures
        // against it.
        state->phaseStart = nowMilliseconds();
        return {};
    }
    if (m.type != message_t::timeSliceType)
    {
        return {};
    }
    try
    {
        abortCheck();
        // The socket is still connected from an earlier request, so no connect and no "Connecting"
        // report is needed.
        if (m_connected)
        {
            return moveTo(&httpClient_Connection::sendRequestState);
        }
        reportStatus("Connecting");
        if (socketOps::connect(m_socket, m_address.resolved.address, m_address.resolved.port) == 0)
        {
            m_connected = true;
            return moveTo(&httpClient_Connection::sendRequestState);
        }
        // Saved at once, since a later library call could change errno.
        const int error = errno;
        if (wouldBlock(error))
        {
            return moveTo(&httpClient_Connection::waitingForConnectionState);
        }
        return fail(socketOps::errorString(error));
    }
    catch (const std::exception& e)
    {
        return fail(e.what());
    }
    catch (...)
    {
        return fail(unknownFailure("establishConnectionState"));
    }
}

// Polls a connect that is under way. From connectComplete, 0 means failed with the reason in
// `error`, 2 means connected, and anything else means still pending.
trigger httpClient_Connection::waitingForConnectionState(const message_t& m)
{
    if (m.type != message_t::timeSliceType)
    {
        return {};
    }
    try
    {
        abortCheck();
        if (timedOut(*front()))
        {
            return fail("Connect timeout");
        }
        std::string error;
        const int state = socketOps::connectComplete(m_socket, error);
        if (state == 0)
        {
            return fail(error);
        }
        if (state == 2)
        {
            m_connected = true;
            return moveTo(&httpClient_Connection::sendRequestState);
        }
        // A pending connect makes the socket writable when it ends, in success or failure, so the
        // write set wakes the runner for both.
        return waitOn(false);
    }
    catch (const std::exception& e)
    {
        return fail(e.what());
    }
    catch (...)
    {
        return fail(unknownFailure("waitingForConnectionState"));
    }
}

// The abort check comes before the time-out check, so a request that is both refused and late
// fails with "User abort". Both run before `slice`, so neither sends nor receives anything more
// for such a request.
template <class Enter, class Slice, class Name>
trigger httpClient_Connection::requestPhase(const message_t& m, Enter enter, Slice slice, Name stateName)
{
    refPtr<requestState> state = front();
    if (m.type == message_t::enterType)
    {
        enter(*state);
        return {};
    }
    if (m.type != message_t::timeSliceType)
    {
        return {};
    }
    try
    {
        abortCheck();
        if (timedOut(*state))
        {
            return fail("Timeout");
        }
        return slice(*state);
    }
    catch (const std::exception& e)
    {
        return fail(e.what());
    }
    catch (...)
    {
        // The name is asked for only now, so while reading it reflects the part the parser had
        // reached when the exception was thrown.
        return fail(unknownFailure(stateName()));
    }
}

trigger httpClient_Connection::sendRequestState(const message_t& m)
{
    return requestPhase(
        m,
        [this](requestState& state) {
            // Starts the clock for sending and reading together, since readResponseState does not
            // set it again. With a time-out of 30000 ms, a send that took 10000 leaves 20000 for
            // the response.
            state.phaseStart = nowMilliseconds();
            // Built again for each attempt, with the count of sent bytes back at zero, so a retry
            // sends the whole request from its first byte.
            state.requestText = buildRequestText(*state.request);
            state.bytesSent = 0;
            reportStatus("Sending request");
        },
        [this](requestState& state) -> trigger {
            const std::size_t left = state.requestText.size() - state.bytesSent;
            if (left == 0)
            {
                return moveTo(&httpClient_Connection::readResponseState);
            }
            // The call may take only part of the text. MSG_NOSIGNAL makes a connection closed by
            // the peer come back as an error instead of a SIGPIPE, which by default ends the
            // process.
            const ssize_t n = ::send(m_socket, state.requestText.data() + state.bytesSent, left, MSG_NOSIGNAL);
            if (n < 0)
            {
                const int error = errno;
                return wouldBlock(error) ? waitOn(false) : fail(socketOps::errorString(error));
            }
            // Keeps `bytesSent` from passing the size of the text; otherwise the unsigned
            // subtraction for `left` would wrap to a huge length on the next slice.
            if (static_cast<std::size_t>(n) > left)
            {
                return fail("Impossible socket send() error");
            }
            // For a text of 100000 bytes of which 65536 were taken, the next slice starts at
            // offset 65536 with 34464 left.
            state.bytesSent += static_cast<std::size_t>(n);
            if (state.bytesSent == state.requestText.size())
            {
                return moveTo(&httpClient_Connection::readResponseState);
            }
            return waitOn(false);
        },
        [] { return std::string("sendRequestState"); });
}

// Reads at most 32768 bytes per call. Whatever remains stays in the socket, which is then still
// readable, so the runner's next wait ends promptly.
bool httpClient_Connection::receive(int& failure)
{
    char buffer[32768];
    const ssize_t n = ::recv(m_socket, buffer, sizeof buffer, 0);
    if (n > 0)
    {
        m_parser.append(buffer, static_cast<std::size_t>(n));
        return false;
    }
    if (n == 0)
    {
        // Zero bytes mean an orderly close by the peer: the stream has ended, but `failure` stays
        // 0.
        return true;
    }
    const int error = errno;
    // Nothing came this time, which is neither an end nor a failure; the parser just keeps its
    // present data.
    if (wouldBlock(error) || error == EINTR)
    {
        return false;
    }
    failure = error;
    return true;
}

trigger httpClient_Connection::readResponseState(const message_t& m)
{
    return requestPhase(
        m,
        [this](requestState& state) {
            // A retry fills the same response entry again, so it is cleared here; otherwise
            // headers or body text of a failed attempt would mix with the new ones.
            m_parser.start(state.response);
            reportStatus("Reading response status");
        },
        [this](requestState&) -> trigger {
            int failure = 0;
            const bool ended = receive(failure);
            // Outside the body phase a socket error fails the request at once. In the body phase
            // the parser is first told that the stream has ended, because the bytes it holds may
            // already make up the response.
            if (failure != 0 && m_parser.current() != httpClientResponseParser::phase::body)
            {
                return fail(socketOps::errorString(failure));
            }
            using phase = httpClientResponseParser::phase;
            const phase before = m_parser.current();
            const phase after = m_parser.advance(ended);
            // The body was not complete after all, so the saved socket error is reported.
            if (failure != 0 && after != phase::complete)
            {
                return fail(socketOps::errorString(failure));
            }
            // One call to advance may pass through several parts. From statusLine straight to
            // chunkedBody gives both the headers and the body report; a short response that goes
            // straight to complete gives only the headers report.
            if (after != before)
            {
                // Each part of the response announces itself as it begins.
                if (before == phase::statusLine && after != phase::statusLine)
                {
                    reportStatus("Reading response headers");
                }
                if (after == phase::body)
                {
                    reportStatus("Reading response body (identity encoding)");
                }
                else if (after == phase::chunkedBody)
                {
                    reportStatus("Reading response body (chunked encoding)");
                }
            }
            if (after == phase::complete)
            {
                // Such a body ends with the connection, so the next request needs a fresh socket.
                if (m_parser.readUntilClose())
                {
                    resetSocket();
                }
                return moveTo(&httpClient_Connection::responseCompleteState);
            }
            return waitOn(true);
        },
        [this] { return readingStateName(m_parser.current()); });
}

// Hands over the response while the entry is still at the front of the queue. The callback runs on
// the runner thread, so a slow one holds up the runner's other connections too.
trigger httpClient_Connection::responseCompleteState(const message_t& m)
{
    if (m.type != message_t::timeSliceType)
    {
        return {};
    }
    refPtr<requestState> state = front();
    if (state->onComplete != nullptr)
    {
        state->onComplete(state->request, state->response, state->user);
    }
    const auto& headers = state->response->headers;
    const auto connection = headers.find("Connection");
    // The server will not take another request on this connection, so the socket is replaced
    // before idleState can start the next one.
    if (connection != headers.end() && connection->second == "close")
    {
        resetSocket();
    }
    m_requests.pop();
    return moveTo(&httpClient_Connection::idleState);
}

// The work is done once, on entry; the following time slice only leads back to idleState. An entry
// that was not popped is still at the front, so it is tried again before the requests queued
// behind it.
trigger httpClient_Connection::requestFailedState(const message_t& m)
{
    if (m.type == message_t::enterType)
    {
        // A failed attempt may leave half a request or half a response on the socket, so it is
        // never reused for the next attempt.
        resetSocket();
        refPtr<requestState> state = front();
        state->lastError = m_errorText;
        ++state->attempts;
        // With a limit of 3, failures one and two go to the status callback and the third to the
        // error callback. A limit of 1 or less gives a single attempt.
        if (state->attempts >= state->attemptLimit)
        {
            if (state->onError != nullptr)
            {
                state->onError(state->request, m_errorText, state->user);
            }
            m_requests.pop();
        }
        else if (state->onStatus != nullptr)
        {
            state->onStatus(state->request, m_errorText, state->user);
        }
        return {};
    }
    if (m.type != message_t::timeSliceType)
    {
        return {};
    }
    return moveTo(&httpClient_Connection::idleState);
}
