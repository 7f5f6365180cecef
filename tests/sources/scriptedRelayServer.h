#pragma once

#include "tests/support/fakeServer.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sourcesTest
{

// A stream server for the relay that a test scripts: every connection gets
// the reply head, then (when there is one) the body chunk again and again
// every 20 ms until the client goes, the test drops it, or the server stops.
// Without a body chunk the connection is closed after the head (redirects,
// refusals). Every request is kept for the test.
class scriptedRelayServer
{
public:
    scriptedRelayServer(std::string head, std::string chunk) : m_head(std::move(head)), m_chunk(std::move(chunk))
    {
        m_thread = std::thread([this] { serve(); });
    }
    scriptedRelayServer(const scriptedRelayServer&) = delete;
    scriptedRelayServer& operator=(const scriptedRelayServer&) = delete;
    ~scriptedRelayServer()
    {
        m_stop = true;
        m_thread.join();
    }

    int port() const { return m_server.port(); }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port()) + path; }

    void script(std::string head, std::string chunk)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_head = std::move(head);
        m_chunk = std::move(chunk);
    }
    // Closes the connection being served; later ones are served again.
    void dropClient() { m_drop = true; }
    // While refusing, connections are closed without a reply once the request is read.
    void refuse(bool on) { m_refusing = on; }

    std::vector<std::string> requests()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_requests;
    }
    int connections() const { return m_connections; }
    bool streaming() const { return m_streaming; }

private:
    void serve()
    {
        while (!m_stop)
        {
            testSupport::fakeConnection c = m_server.accept(std::chrono::milliseconds(100));
            if (!c.valid())
            {
                continue;
            }
            ++m_connections;
            m_drop = false;
            const std::string request = c.readUntil("\r\n\r\n", std::chrono::seconds(10));
            if (m_refusing)
            {
                // Closed once the request is read: closing with it unread
                // would reset the connection instead, another error each time.
                continue;
            }
            std::string head;
            std::string chunk;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_requests.push_back(request);
                head = m_head;
                chunk = m_chunk;
            }
            try
            {
                c.send(head);
                m_streaming = !chunk.empty();
                while (!chunk.empty() && !m_stop && !m_drop)
                {
                    c.send(chunk);
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            }
            catch (const std::exception&)
            {
                // The client went away.
            }
            m_streaming = false;
        }
    }

    testSupport::fakeServer m_server;
    std::mutex m_lock;
    std::string m_head;
    std::string m_chunk;
    std::vector<std::string> m_requests;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_drop{false};
    std::atomic<bool> m_refusing{false};
    std::atomic<bool> m_streaming{false};
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};

} // namespace sourcesTest
