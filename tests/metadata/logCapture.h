#pragma once
// Puts a process logger in place for one test and gives back what was
// logged: the messages queue while the test runs and are written out when
// lines() stops the logger.

#include "runtime/processLogger.h"

#include <memory>
#include <string>
#include <vector>

class logCapture
{
public:
    logCapture()
    {
        processLogger = std::make_unique<loggerThread>();
        processLogger->addElement(std::make_unique<sink>(m_lines));
    }
    logCapture(const logCapture&) = delete;
    logCapture& operator=(const logCapture&) = delete;
    ~logCapture() { processLogger.reset(); }

    // Each line is the type letter, a space and the text; call once.
    const std::vector<std::string>& lines()
    {
        processLogger->log(makeLoggerStopMessage());
        processLogger->start();
        processLogger->join();
        return m_lines;
    }

private:
    class sink : public Zelk_logger::element
    {
    public:
        explicit sink(std::vector<std::string>& lines) : m_lines(lines) {}
        void log(const Zelk_logger::message& m) override
        {
            const auto text = m.fields().find(uniString::utf8("msg"));
            m_lines.push_back(std::string(1, m.type()) + " " +
                              (text != m.fields().end() ? text->second.toStdString() : ""));
        }

    private:
        std::vector<std::string>& m_lines;
    };

    std::vector<std::string> m_lines;
};
