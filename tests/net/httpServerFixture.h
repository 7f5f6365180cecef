#pragma once
// A running HTTP server on 127.0.0.1 for the tests, and the pieces of the
// application side they need.

#include "net/http/httpServer_Runner.h"
#include "runtime/threads/Tthread.h"

#include "netTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace netTest
{

// The settings the tests start from: a short grace time, so that stopping
// the server never waits long.
inline httpServer_RunnerSettings quickSettings()
{
    httpServer_RunnerSettings s;
    s.m_graceTimeUs = 200000;
    return s;
}

class httpServerFixture : public ::testing::Test
{
protected:
    using listenerRef = httpServer_Runner::listenerRef;
    using endpointList = httpServer_Runner::endpointList;

    void startServer(const httpServer_RunnerSettings& settings = quickSettings(),
                     const endpointList& whiteList = {}, const endpointList& blackList = {})
    {
        runner = std::make_unique<httpServer_Runner>(settings);
        listener = runner->createListener(0, "127.0.0.1", whiteList, blackList);
        port = listener->localEndpoint().port;
    }

    void TearDown() override
    {
        listener = listenerRef();
        runner.reset();
    }

    // Takes the next queued request, waiting up to a few seconds, as the
    // main thread does: the request event, then the queue until it is empty.
    refPtr<httpServer_RequestEntry> nextRequest()
    {
        for (int i = 0; i < 500; ++i)
        {
            if (!listener->requestQueueEmpty())
            {
                return listener->popRequest();
            }
            listener->requestEvent().timedWait(10);
        }
        return refPtr<httpServer_RequestEntry>();
    }

    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }

    std::unique_ptr<httpServer_Runner> runner;
    listenerRef listener;
    int port = 0;
};

// A thread standing in for the main thread: answers every queued request of
// one listener with the given function until it is destroyed.
class applicationThread
{
public:
    using answer_t = std::function<void(httpServer_RequestEntry&)>;

    applicationThread(httpServer_Runner::listenerRef listener, answer_t answer)
        : m_thread(std::move(listener), std::move(answer))
    {
        m_thread.start();
    }
    ~applicationThread()
    {
        m_thread.stop = true;
        m_thread.join();
    }

private:
    struct body
    {
        body(httpServer_Runner::listenerRef l, answer_t a) : listener(std::move(l)), answer(std::move(a)) {}
        int operator()()
        {
            while (!stop)
            {
                listener->requestEvent().timedWait(10);
                while (!listener->requestQueueEmpty())
                {
                    refPtr<httpServer_RequestEntry> request = listener->popRequest();
                    if (request)
                    {
                        answer(*request);
                    }
                }
            }
            return 0;
        }
        httpServer_Runner::listenerRef listener;
        answer_t answer;
        std::atomic<bool> stop{false};
    };
    Tthread<body> m_thread;
};

// The body of a response (what follows the empty line).
inline std::string bodyOf(const std::string& response)
{
    const std::size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
}

} // namespace netTest
