/*
 * Tags the relay's lines and passes them through one flood guard, together with their kind and the
 * current upstream. The log method adds no tag itself, so its callers bring a finished line.
 */
#include "sources/relay/relayLines.h"

#include "config/access/config.h"

namespace
{
const std::string tag = "[SOURCERELAY] ";
} // namespace

void relayLines::log(const Zelk_logger::message& line, const std::string& kind)
{
    m_guard.log(line, kind, m_upstream);
}

void relayLines::info(const std::string& text)
{
    log(makeInfoMessage(tag + text), lineKind(tag + text));
}

void relayLines::error(const std::string& text)
{
    log(makeErrorMessage(tag + text), lineKind(tag + text));
}

void relayLines::debug(const std::string& text)
{
    if (gConfig.sourcerelaydebug())
    {
        log(makeDebugMessage(tag + text), lineKind(tag + text));
    }
}
