/*
 * Gives the process one way to log: the printf-style functions render their text, build a message
 * of their severity and hand it to processLog. That reads processLogger without a lock, which is
 * why the pointer must not change while other threads log.
 */
#include "runtime/logging/processLogger.h"

#include <cstdarg>
#include <cstdio>
#include <unistd.h>

std::unique_ptr<loggerThread> processLogger;

void processLog(const Zelk_logger::message& m)
{
    if (processLogger)
    {
        processLogger->log(m);
        return;
    }
    const std::string line = Zelk_logger::formatLine(m);
    const ssize_t written = ::write(m.typeCode() == 'E' ? 2 : 1, line.data(), line.size());
    // The result is dropped on purpose: a failed console write has nowhere left to be reported.
    static_cast<void>(written);
}

namespace
{
void logFormatted(Zelk_logger::message (*make)(const uniString::utf8&), const char* format, va_list args)
{
    char buffer[1024];
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    // Only a formatting error is negative. A 2000-byte text returns 2000 and is logged as its
    // first 1023 bytes.
    if (n < 0)
    {
        return;
    }
    processLog(make(uniString::utf8(buffer)));
}
} // namespace

void logInfof(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    logFormatted(makeInfoMessage, format, args);
    va_end(args);
}

void logInfo2f(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    logFormatted(makeInfoMessage, format, args);
    va_end(args);
}

void logErrorf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    logFormatted(makeErrorMessage, format, args);
    va_end(args);
}

void logWarnf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    logFormatted(makeWarningMessage, format, args);
    va_end(args);
}
