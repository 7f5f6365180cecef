#pragma once
// The source relay as the calendar's relay target: a relay event's URL and
// priority go to the relay's list while the event runs.
// Threading: main thread, as the calendar calls it.

#include "control/calendar/relayControl.h"

class sourceRelay;

class sourceRelayCalendarTarget : public relayControl
{
public:
    explicit sourceRelayCalendarTarget(sourceRelay& relay) : m_relay(relay) {}

    void addRelay(const std::string& url, int priority) override;
    void removeRelay(const std::string& url, int priority) override;

private:
    sourceRelay& m_relay;
};
