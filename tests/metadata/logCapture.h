#pragma once
// Collects what the code under test logs through processLogger while the
// object lives: one "E text", "W text" ... line per message.

#include "runtime/logger.h"
#include "runtime/processLogger.h"

#include <memory>
#include <string>
#include <vector>

namespace testSupport
{

class logCapture
{
public:
    logCapture()
    {
        processLogger = std::make_unique<loggerThread>();
        processLogger->addElement(std::make_unique<sink>(m_lines));
        processLogger->start();
    }
    logCapture(const logCapture&) = delete;
    logCapture& operator=(const logCapture&) = delete;
    ~logCapture() { stop(); }

    // Every line logged so far; ends the capture.
    const std::vector<std::string>& lines()
    {
        stop();
        return m_lines;
    }

private:
    class sink : public Zelk_logger::element
    {
    public:
        explicit sink(std::vector<std::string>& lines) : m_lines(lines) {}
        void log(const Zelk_logger::message& m) override
        {
            const auto text = m.fields().find("msg");
            m_lines.push_back(std::string(1, m.type()) + " " +
                              (text == m.fields().end() ? std::string() : text->second.toStdString()));
        }

    private:
        std::vector<std::string>& m_lines;
    };

    void stop()
    {
        if (!processLogger)
            return;
        processLogger->log(makeLoggerStopMessage());
        processLogger->join();
        processLogger.reset();
    }

    std::vector<std::string> m_lines;
};

} // namespace testSupport
