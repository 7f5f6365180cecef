#pragma once
// Collects what the process logs while it lives: it installs a logger
// thread with a sink that keeps every message, and removes it again.

#include "runtime/logger.h"
#include "runtime/processLogger.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testSupport
{

class logCapture
{
public:
    struct line
    {
        char type;
        std::string text;
    };

    logCapture() : m_shared(std::make_shared<store>())
    {
        auto logger = std::make_unique<loggerThread>();
        logger->addElement(std::make_unique<sink>(m_shared));
        logger->start();
        m_previous = std::move(processLogger);
        processLogger = std::move(logger);
    }
    logCapture(const logCapture&) = delete;
    logCapture& operator=(const logCapture&) = delete;
    ~logCapture()
    {
        flush();
        processLogger = std::move(m_previous);
    }

    // Stops the logger once everything queued is written; nothing is
    // captured after this.
    void flush()
    {
        if (!m_flushed)
        {
            processLogger->log(makeLoggerStopMessage());
            processLogger->join();
            m_flushed = true;
        }
    }

    // After a flush: every line as its type letter, a blank and its text
    // ("I [DECODE] Begin decoding") that starts with prefix.
    std::vector<std::string> linesStartingWith(const std::string& prefix)
    {
        flush();
        std::vector<std::string> result;
        for (const auto& l : lines())
        {
            std::string text = std::string(1, l.type) + " " + l.text;
            if (text.rfind(prefix, 0) == 0)
            {
                result.push_back(std::move(text));
            }
        }
        return result;
    }

    std::vector<line> lines() const
    {
        std::lock_guard<std::mutex> guard(m_shared->lock);
        return m_shared->lines;
    }

    // Lines of that type whose text contains `part`.
    int count(char type, const std::string& part) const
    {
        int n = 0;
        for (const auto& l : lines())
        {
            n += (l.type == type && l.text.find(part) != std::string::npos) ? 1 : 0;
        }
        return n;
    }

    // Waits until `count(type, part)` reaches `atLeast`; false on time-out.
    bool waitFor(char type, const std::string& part, std::chrono::milliseconds limit, int atLeast = 1) const
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (count(type, part) < atLeast)
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Every line, for failure messages.
    std::string text() const
    {
        std::string all;
        for (const auto& l : lines())
        {
            all += l.type;
            all += " " + l.text + "\n";
        }
        return all;
    }

private:
    struct store
    {
        mutable std::mutex lock;
        std::vector<line> lines;
    };

    class sink : public Zelk_logger::element
    {
    public:
        explicit sink(std::shared_ptr<store> s) : m_store(std::move(s)) {}
        void log(const Zelk_logger::message& m) override
        {
            const auto found = m.fields().find(uniString::utf8("msg"));
            std::lock_guard<std::mutex> guard(m_store->lock);
            m_store->lines.push_back(
                {m.type(), found == m.fields().end() ? "" : found->second.toStdString()});
        }

    private:
        std::shared_ptr<store> m_store;
    };

    std::shared_ptr<store> m_shared;
    std::unique_ptr<loggerThread> m_previous;
    bool m_flushed = false;
};

} // namespace testSupport
