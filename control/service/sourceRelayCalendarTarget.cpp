/*
 * Hands the calendar's relay events on to the source relay with URL and priority unchanged.
 */
#include "control/service/sourceRelayCalendarTarget.h"

#include "sources/relay/sourceRelay.h"

void sourceRelayCalendarTarget::addRelay(const std::string& url, int priority)
{
    m_relay.addRelay(url, priority);
}

void sourceRelayCalendarTarget::removeRelay(const std::string& url, int priority)
{
    m_relay.removeRelay(url, priority);
}
