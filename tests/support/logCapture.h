#pragma once

#include "runtime/logging/logger.h"
#include "runtime/logging/processLogger.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testSupport
{

// Runs a real process logger whose one sink records every line as its type
// letter, a space and its text ("I [DECODE] Begin decoding"). The logger is
// removed again when the capture goes.
class logCapture
{
public:
    logCapture()
    {
        processLogger = std::make_unique<loggerThread>();
        processLogger->addElement(std::make_unique<sink>(*this));
        processLogger->start();
    }
    logCapture(const logCapture&) = delete;
    logCapture& operator=(const logCapture&) = delete;
    ~logCapture() { stop(); }

    // Every line logged so far, after the logger has written what was queued.
    std::vector<std::string> lines()
    {
        stop();
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }

    // The lines that start with prefix ("I [RESAMPLER]").
    std::vector<std::string> linesStartingWith(const std::string& prefix)
    {
        std::vector<std::string> all = lines();
        std::vector<std::string> result;
        std::copy_if(all.begin(), all.end(), std::back_inserter(result),
                     [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
        return result;
    }

    // Waits (up to the time-out) until some line contains text, without
    // stopping the logger.
    bool waitFor(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_added.wait_for(guard, timeout,
                                [&]
                                {
                                    return std::any_of(m_lines.begin(), m_lines.end(),
                                                       [&](const std::string& l)
                                                       { return l.find(text) != std::string::npos; });
                                });
    }

    // How many lines contain text, without stopping the logger.
    std::size_t countContaining(const std::string& text) const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return std::size_t(std::count_if(m_lines.begin(), m_lines.end(),
                                         [&](const std::string& l)
                                         { return l.find(text) != std::string::npos; }));
    }

    // Lines of that type ('I', 'W', 'E', 'D') whose text contains part,
    // without stopping the logger.
    int count(char type, const std::string& part) const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return countLocked(type, part);
    }

    // Waits (up to limit) until count(type, part) reaches atLeast.
    bool waitFor(char type, const std::string& part, std::chrono::milliseconds limit, int atLeast = 1) const
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_added.wait_for(guard, limit, [&] { return countLocked(type, part) >= atLeast; });
    }

    // Every line so far, one per line, for failure messages; the logger runs on.
    std::string text() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::string all;
        for (const auto& l : m_lines)
        {
            all += l + "\n";
        }
        return all;
    }

private:
    int countLocked(char type, const std::string& part) const
    {
        return static_cast<int>(std::count_if(m_lines.begin(), m_lines.end(),
                                              [&](const std::string& l) {
                                                  return !l.empty() && l[0] == type &&
                                                         l.find(part, 2) != std::string::npos;
                                              }));
    }

    class sink : public Zelk_logger::element
    {
    public:
        explicit sink(logCapture& owner) : m_owner(owner) {}
        void log(const Zelk_logger::message& m) override
        {
            const auto it = m.fields().find(uniString::utf8("msg"));
            std::string line(1, m.type());
            line += ' ';
            if (it != m.fields().end())
            {
                line += it->second.toStdString();
            }
            std::lock_guard<std::mutex> guard(m_owner.m_lock);
            m_owner.m_lines.push_back(line);
            m_owner.m_added.notify_all();
        }

    private:
        logCapture& m_owner;
    };

    void stop()
    {
        if (!processLogger)
        {
            return;
        }
        processLogger->log(makeLoggerStopMessage());
        processLogger->join();
        processLogger.reset();
    }

    mutable std::mutex m_lock;
    mutable std::condition_variable m_added;
    std::vector<std::string> m_lines;
};

} // namespace testSupport
