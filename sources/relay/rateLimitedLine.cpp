/*
 * Holds back warnings that follow a written one within a second. The count goes out with the next
 * line written: after three held back, that line ends in "(3 more held back)".
 */
#include "sources/relay/rateLimitedLine.h"

#include "runtime/logging/message.h"
#include "runtime/logging/processLogger.h"
#include "runtime/text/stringUtil.h"

void rateLimitedLine::warn(const uniString::utf8& text)
{
    const auto now = std::chrono::steady_clock::now();
    if (m_written && now - m_last < std::chrono::seconds(1))
    {
        ++m_heldBack;
        return;
    }
    uniString::utf8 line = text;
    if (m_heldBack > 0)
    {
        line += " (" + tos(m_heldBack) + " more held back)";
    }
    processLog(makeWarningMessage(line));
    m_written = true;
    m_last = now;
    m_heldBack = 0;
}
