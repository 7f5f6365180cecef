#pragma once

#include "runtime/logging/logFloodGuard.h"
#include "runtime/logging/message.h"

#include <string>

// The lines a relay upstream can cause, from its reply header and errors to
// the title of every metadata block: one flood guard for the relay thread's
// life keeps each kind to a few lines a second, whatever the upstream sends
// and however often it is reconnected.
// Threading: the relay thread (the guard itself takes any thread).
class relayLines
{
public:
    // The upstream the next lines are about, "host:port".
    void setUpstream(const std::string& hostPort) { m_upstream = hostPort; }

    // kind: the line's fixed words, never a text the upstream chose.
    void log(const Zelk_logger::message& line, const std::string& kind);
    // "[SOURCERELAY] " + text, of the kind of its fixed words.
    void info(const std::string& text);
    void error(const std::string& text);
    // Written only while the option sourcerelaydebug is on.
    void debug(const std::string& text);

private:
    std::string m_upstream;
    logFloodGuard m_guard;
};
