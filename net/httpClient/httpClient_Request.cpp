/*
 * Holds a request's settings, turns them into the text that is sent, and passes results from the
 * runner thread to a waiting thread through a locked queue with an event.
 */
#include "net/httpClient/httpClient_Request.h"

#include "runtime/text/stringUtil.h"

#include <cstdlib>

httpClient_Request::httpClient_Request(const std::string& host, const std::string& path)
    : httpClient_Request(host, 80, "GET", path)
{
}

httpClient_Request::httpClient_Request(const std::string& host, int port, const std::string& path)
    : httpClient_Request(host, port, "GET", path)
{
}

httpClient_Request::httpClient_Request(const std::string& host, int port, const std::string& method,
                                       const std::string& path)
    : method(method)
{
    url.scheme = "http";
    url.host = host;
    // The port is kept as text in the URL; port() turns it back, so "8080" gives 8080 and text
    // without leading digits gives 0.
    url.port = tos(port);
    url.path = path;
    setDefaults();
}

httpClient_Request::httpClient_Request(const urlUtil::urlParts& url, const std::string& method)
    : url(url), method(method)
{
    setDefaults();
}

void httpClient_Request::setDefaults()
{
    attemptLimit = 1;
    timeoutMilliseconds = 30000;
    headers["Accept"] = "*/*";
    headers["Host"] = url.host.toStdString();
}

std::string httpClient_Request::host() const
{
    return url.host.toStdString();
}

int httpClient_Request::port() const
{
    return std::atoi(url.port.c_str());
}

void httpClient_Request::pushResult(const refPtr<httpClient_RequestResponseEntry>& result)
{
    stackLock guard(m_resultLock);
    m_results.push_back(result);
    // Set only after the entry is in the queue, so a thread woken by the event finds it there.
    m_resultEvent.set();
}

bool httpClient_Request::resultsEmpty()
{
    stackLock guard(m_resultLock);
    return m_results.empty();
}

// Answers a null pointer when nothing is waiting and never blocks; waiting is done on the event.
refPtr<httpClient_RequestResponseEntry> httpClient_Request::popResult()
{
    stackLock guard(m_resultLock);
    if (m_results.empty())
    {
        return {};
    }
    refPtr<httpClient_RequestResponseEntry> front = m_results.front();
    m_results.pop_front();
    return front;
}

std::string buildRequestText(const httpClient_Request& request)
{
    std::string text = request.method + " " + urlUtil::pathAndQuery(request.url) + " HTTP/1.1\r\n";
    for (const auto& [name, value] : request.headers)
    {
        text += name + ": " + value + "\r\n";
    }
    // Written even for an empty body, as "Content-Length:0". Since it is derived from the body
    // here, `headers` must not hold a length of its own.
    text += "Content-Length:" + tos(request.body.size()) + "\r\n\r\n";
    text += request.body;
    return text;
}
