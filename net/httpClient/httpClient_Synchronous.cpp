// The synchronous forms of the HTTP client: one request run to its end from
// an application thread.
#include "net/httpClient/httpClient_Request.h"
#include "net/httpClient/httpClient_Runner.h"

#include <stdexcept>

// Blocks the calling thread until a response or an error comes back, so another thread must be
// slicing the connection meanwhile. The response argument is set only on success; an error entry
// is thrown with its text.
void httpClient_Request::execute(const refPtr<httpClient_Request>& self, httpClient_Connection& connection,
                                 refPtr<httpClient_RequestResponseEntry>& response)
{
    connection.queueRequest(self);
    for (;;)
    {
        self->resultEvent().blockingWait();
        // One wake-up may stand for several results, so the queue is emptied before the next wait.
        // Entries that are neither error nor response are dropped.
        while (!self->resultsEmpty())
        {
            refPtr<httpClient_RequestResponseEntry> result = self->popResult();
            if (result->kind == httpClient_RequestResponseEntry::error)
            {
                throw std::runtime_error(result->text);
            }
            if (result->kind == httpClient_RequestResponseEntry::response)
            {
                response = result;
                return;
            }
        }
    }
}

void httpClient_Request::execute(const refPtr<httpClient_Request>& self, httpClient_Runner& runner,
                                 refPtr<httpClient_RequestResponseEntry>& response)
{
    // Stays outside the try: if resolving or connecting throws here, there is no connection to
    // remove.
    refPtr<httpClientMachine> connection =
        runner.newConnection(socketOps::endpoint::resolve(self->host(), self->port()));
    try
    {
        execute(self, *connection, response);
    }
    catch (...)
    {
        runner.removeConnection(connection);
        throw;
    }
    // Kept out of the try block, so that a throw from this removal does not lead to a second one.
    runner.removeConnection(connection);
}

void httpClient_Request::execute(const refPtr<httpClient_Request>& self, refPtr<httpClient_RequestResponseEntry>& response)
{
    httpClient_Runner runner;
    execute(self, runner, response);
}

void httpGet(const std::string& url, int& statusCode, std::string& body)
{
    const std::string scheme = "http://";
    if (url.compare(0, scheme.size(), scheme) != 0)
    {
        throw std::runtime_error("Not an http url");
    }
    std::string rest = url.substr(scheme.size());
    if (rest.find('/') == std::string::npos)
    {
        rest += "/";
    }
    const std::size_t slash = rest.find('/');
    std::string host = rest.substr(0, slash);
    const std::string path = rest.substr(slash);
    int port = 80;
    if (const std::size_t colon = host.find(':'); colon != std::string::npos)
    {
        // The port must be read before the next line cuts it off host.
        port = std::atoi(host.c_str() + colon + 1);
        host = host.substr(0, colon);
    }
    if (host.empty())
    {
        throw std::runtime_error("Address is blank");
    }
    refPtr<httpClient_Request> request(new httpClient_Request(host, port, path));
    refPtr<httpClient_RequestResponseEntry> response;
    httpClient_Request::execute(request, response);
    statusCode = response->statusCode;
    body = response->body;
}
