#pragma once

#include "sources/interfaces/metadataRecord.h"
#include "sources/relay/microRelay.h"
#include "sources/relay/relayLines.h"

#include <optional>
#include <string>

// What both relay stream readers share: the relay thread's lines (which the
// upstream causes), the debug lines at creation and deletion, the release
// of the relay's live ring and metadata when the stream is given up, and a
// slice that turns any exception of a step into a failed result.
class relayStreamReader : public microRelay
{
public:
    ~relayStreamReader() override;

    relayResult timeSlice(int socket) final;

protected:
    // The name appears in the debug lines, "Calyxtone 1" for example; the
    // lines outlive the reader.
    relayStreamReader(std::string protocolName, relayLines& lines);

    // One step of the reader's state machine; it may throw.
    virtual void step(int socket, relayResult& result) = 0;

    // Writes relayed audio into the relay live ring; what does not fit
    // empties the ring, with an error line while the relay is on air.
    void writeRelayAudio(const void* bytes, std::size_t length);
    // Hands a title on as the relay source's metadata, unless it is the one
    // this stream handed on last (an upstream may repeat it in every block).
    void relayTitle(const metadataRecord& record, const Zelk_logger::message& line, const std::string& kind);

    relayLines& m_lines;

private:
    std::string m_protocolName;
    std::optional<metadataRecord> m_lastRecord;
};
