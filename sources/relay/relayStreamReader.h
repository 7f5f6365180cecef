#pragma once

#include "sources/relay/microRelay.h"

#include <string>

// What both relay stream readers share: the debug lines at creation and
// deletion, the release of the relay's live ring and metadata when the
// stream is given up, and a slice that turns any exception of a step into
// a failed result.
class relayStreamReader : public microRelay
{
public:
    ~relayStreamReader() override;

    relayResult timeSlice(int socket) final;

protected:
    // The name appears in the debug lines, "Calyxtone 1" for example.
    explicit relayStreamReader(std::string protocolName);

    // One step of the reader's state machine; it may throw.
    virtual void step(int socket, relayResult& result) = 0;

private:
    std::string m_protocolName;
};
