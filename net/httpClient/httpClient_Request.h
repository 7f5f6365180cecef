#pragma once

#include "runtime/sync/event.h"
#include "runtime/sync/mutex.h"
#include "runtime/buffers/refCountBaseMT.h"
#include "runtime/buffers/refPtr.h"
#include "runtime/text/urlUtil.h"

#include <deque>
#include <map>
#include <string>

class httpClient_Connection;
class httpClient_Runner;

// One result of an HTTP client request: a status report, an error, or the
// finished response (version, status code, reason phrase in `text`, headers,
// body).
class httpClient_RequestResponseEntry : public refCountBaseMT
{
public:
    enum kindCode
    {
        status = 0,
        error = 1,
        response = 2
    };

    int kind = status;
    std::string text;
    std::string httpVersion;
    int statusCode = 0;
    std::map<std::string, std::string> headers;
    std::string body;
};

// An HTTP/1.1 request to send (URL, method, headers, body, attempt limit
// and time-out) with the queue through which a waiting thread learns its
// results. The fields are plain members, set before the request is queued
// and left alone while it is.
// Threading: the result queue is shared by the client's runner thread
// (pushes) and an application thread (pops), under the result mutex.
class httpClient_Request : public refCountBaseMT
{
public:
    httpClient_Request(const std::string& host, const std::string& path);
    httpClient_Request(const std::string& host, int port, const std::string& path);
    httpClient_Request(const std::string& host, int port, const std::string& method, const std::string& path);
    httpClient_Request(const urlUtil::urlParts& url, const std::string& method);

    std::string host() const;
    int port() const;

    void pushResult(const refPtr<httpClient_RequestResponseEntry>& result);
    bool resultsEmpty();
    refPtr<httpClient_RequestResponseEntry> popResult();
    event& resultEvent() { return m_resultEvent; }

    // Runs the request to its end and hands back the response; throws
    // std::runtime_error with the failure of the last attempt. `self` must
    // hold this request. On a connection of a running runner, on a new
    // connection of a runner, or on a runner of its own.
    static void execute(const refPtr<httpClient_Request>& self, httpClient_Connection& connection,
                        refPtr<httpClient_RequestResponseEntry>& response);
    static void execute(const refPtr<httpClient_Request>& self, httpClient_Runner& runner,
                        refPtr<httpClient_RequestResponseEntry>& response);
    static void execute(const refPtr<httpClient_Request>& self, refPtr<httpClient_RequestResponseEntry>& response);

    urlUtil::urlParts url;
    std::string method;
    int attemptLimit = 1;
    int timeoutMilliseconds = 30000; // 0: none
    std::map<std::string, std::string> headers;
    std::string body;

private:
    void setDefaults();

    Zelk_namespace::mutex m_resultLock;
    std::deque<refPtr<httpClient_RequestResponseEntry>> m_results;
    event m_resultEvent{false};
};

// The bytes of the request on the wire.
std::string buildRequestText(const httpClient_Request& request);

// GET of an "http://" URL on a runner of its own; throws for transport
// failures only, any status code comes back.
void httpGet(const std::string& url, int& statusCode, std::string& body);
