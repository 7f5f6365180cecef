#pragma once
// What the calendar asks of the source relay: a relay event's URL and
// priority join the relay's list while the event runs and leave it after.
// The names match the source relay's own operations, so binding the real one
// is one forwarding line per call.
// Threading: called on the main thread with the calendar's lock held; an
// implementation takes only locks of its own.

#include <string>

class relayControl
{
public:
    virtual ~relayControl() = default;
    // Throws std::runtime_error for a URL it refuses (the list is unchanged).
    virtual void addRelay(const std::string& url, int priority) = 0;
    virtual void removeRelay(const std::string& url, int priority) = 0;
};
