/*
 * Builds log messages and renders them as lines. The time is taken in the constructor, so a line
 * shows when its message was built, not when a sink wrote it. The four text makers pass their text
 * through logSafeMessage first, while the control messages carry only a code for logger::dispatch.
 */
#include "runtime/logging/message.h"

#include "runtime/text/logSafeText.h"

#include <ctime>

namespace Zelk_logger
{

message::message(int type, const fieldMap& fields)
    : m_type(type), m_timeStamp(Zelk_logger::timeStamp()), m_fields(fields)
{
}

uniString::utf8 timeStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // Fills a local structure, whereas localtime would share one static result between the threads
    // that log.
    localtime_r(&now, &local);
    char buffer[255];
    const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    return uniString::utf8(buffer, n);
}

std::string formatLine(const message& m)
{
    std::string line = m.timeStamp().toStdString();
    line += '\t';
    line += m.type();
    // The map yields fields in key order, whatever order they were added in.
    for (const auto& [key, value] : m.fields())
    {
        if (key.empty())
        {
            continue;
        }
        line += '\t';
        line.append(key.begin(), key.end());
        line += ':';
        line.append(value.begin(), value.end());
    }
    line += '\n';
    return line;
}

} // namespace Zelk_logger

namespace
{
Zelk_logger::message textMessage(int type, const uniString::utf8& text)
{
    return Zelk_logger::message(type, {{uniString::utf8("msg"), uniString::utf8(logSafeMessage(text.toStdString()))}});
}
} // namespace

Zelk_logger::message makeErrorMessage(const uniString::utf8& text)
{
    return textMessage('E', text);
}

Zelk_logger::message makeWarningMessage(const uniString::utf8& text)
{
    return textMessage('W', text);
}

Zelk_logger::message makeInfoMessage(const uniString::utf8& text)
{
    return textMessage('I', text);
}

Zelk_logger::message makeDebugMessage(const uniString::utf8& text)
{
    return textMessage('D', text);
}

Zelk_logger::message makeLoggerStopMessage()
{
    return Zelk_logger::message(0, {});
}

// Rotation travels through the queue like a line, so lines queued before it still go to the old
// file.
Zelk_logger::message makeLoggerRotateMessage()
{
    return Zelk_logger::message(1, {});
}
