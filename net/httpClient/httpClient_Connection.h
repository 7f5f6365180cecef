#pragma once

#include "net/fsm/fsm.h"
#include "net/httpClient/httpClientResponseParser.h"
#include "net/httpClient/httpClient_Request.h"
#include "net/sockets/socketOps.h"
#include "net/fsm/threadSafeQueue.h"

#include <cstdint>
#include <string>

// One HTTP/1.1 client connection to one host and port over one non-blocking
// socket. Requests queue on it and are worked off one at a time by its state
// machine, which a client runner slices: connect, send, read the response,
// hand it to the caller, and keep the socket for the next request unless the
// server asked to close or the body ran until close. Failures are retried up
// to the request's attempt limit.
// Threading: only the runner thread slices the machine and runs the
// callbacks; queueRequest may be called from any thread.
class httpClient_Connection : public fsmStates<httpClient_Connection, trigger>
{
public:
    using completionCallback = void (*)(refPtr<httpClient_Request>, refPtr<httpClient_RequestResponseEntry>, void*);
    using errorCallback = void (*)(refPtr<httpClient_Request>, const std::string&, void*);
    using statusCallback = void (*)(refPtr<httpClient_Request>, const std::string&, void*);
    using continueCallback = bool (*)(refPtr<httpClient_Request>, void*);

    // One request queued on the connection with its progress and callbacks.
    class httpClient_RequestState : public refCountBaseMT
    {
    public:
        std::int64_t timeoutMilliseconds = 0;
        std::int64_t phaseStart = 0;
        int attempts = 0;
        int attemptLimit = 1;
        std::string lastError;
        std::string requestText;
        std::size_t bytesSent = 0;
        refPtr<httpClient_RequestResponseEntry> response;
        refPtr<httpClient_Request> request;
        errorCallback onError = nullptr;
        statusCallback onStatus = nullptr;
        completionCallback onComplete = nullptr;
        continueCallback onContinue = nullptr;
        void* user = nullptr;
    };

    explicit httpClient_Connection(const socketOps::resolvedHost& address);
    ~httpClient_Connection() override;

    // Queues the request; throws std::runtime_error when its host or port is
    // not this connection's. Without callbacks the request's own result
    // queue receives the outcome.
    refPtr<httpClient_Request> queueRequest(refPtr<httpClient_Request> request, completionCallback onComplete,
                                            errorCallback onError, statusCallback onStatus,
                                            continueCallback onContinue, void* user);
    refPtr<httpClient_Request> queueRequest(refPtr<httpClient_Request> request, completionCallback onComplete,
                                            errorCallback onError, statusCallback onStatus, void* user);
    refPtr<httpClient_Request> queueRequest(refPtr<httpClient_Request> request);

    refPtr<httpClient_Request> newRequest(const std::string& method, const std::string& path) const;

    const socketOps::resolvedHost& address() const { return m_address; }
    void closeSocket();
    // A fresh unconnected socket; failures leave the connection without one.
    void resetSocket();

    trigger startState(const message_t& m);

private:
    void createSocket();
    void setNonblock(bool on);
    refPtr<httpClient_Request> enqueue(refPtr<httpClient_Request> request, const std::string& signature,
                                       completionCallback onComplete, errorCallback onError,
                                       statusCallback onStatus, continueCallback onContinue, void* user,
                                       bool defaults);
    refPtr<httpClient_RequestState> front();
    void reportStatus(const std::string& text);
    void abortCheck();
    bool timedOut(httpClient_RequestState& state);
    // One receive into the parser; answers whether the peer has closed or
    // failed (and sets `failure` to the error number on a failure).
    bool receive(int& failure);
    trigger fail(const std::string& text);
    static std::string unknownFailure(const std::string& stateName);
    static std::string readingStateName(httpClientResponseParser::phase part);
    trigger waitOn(bool read);
    // What the send and receive states share: `enter` runs on entry, `slice`
    // on each time slice once the abort request and the request's time-out
    // have been checked; whatever either throws fails the request, named by
    // `stateName` when it is no std::exception.
    template <class Enter, class Slice, class Name>
    trigger requestPhase(const message_t& m, Enter enter, Slice slice, Name stateName);

    trigger idleState(const message_t& m);
    trigger establishConnectionState(const message_t& m);
    trigger waitingForConnectionState(const message_t& m);
    trigger sendRequestState(const message_t& m);
    trigger readResponseState(const message_t& m);
    trigger responseCompleteState(const message_t& m);
    trigger requestFailedState(const message_t& m);

    socketOps::resolvedHost m_address;
    socketOps::tSOCKET m_socket = -1;
    bool m_connected = false;
    std::string m_errorText;
    threadSafeQueue<httpClient_RequestState> m_requests;
    httpClientResponseParser m_parser;
};

// Milliseconds of a steady clock.
std::int64_t nowMilliseconds();
