/*
 * Carries what the relay's protocol readers have in common: timeSlice runs one step of the derived
 * reader, which hands its audio to writeRelayAudio and its titles to relayTitle. Both feed shared
 * places, the relay live ring and the source manager, and the destructor clears what the stream
 * left there.
 */
#include "sources/relay/relayStreamReader.h"

#include "runtime/buffers/circularBuffer.h"
#include "runtime/logging/message.h"
#include "sources/interfaces/liveBuffers.h"
#include "sources/interfaces/sourceManagerInterface.h"

#include <exception>
#include <utility>

namespace
{
bool sameMetadata(const metadataRecord& a, const metadataRecord& b)
{
    return a.text == b.text && a.rawMetadata == b.rawMetadata && a.plainTitle == b.plainTitle &&
           a.metadataXml == b.metadataXml && a.newMetadataXml == b.newMetadataXml;
}
} // namespace

relayStreamReader::relayStreamReader(std::string protocolName, relayLines& lines)
    : m_lines(lines), m_protocolName(std::move(protocolName))
{
    m_lines.debug("Creating " + m_protocolName + " protocol object");
}

relayStreamReader::~relayStreamReader()
{
    m_lines.debug("Destroying " + m_protocolName + " protocol object");
    try
    {
        if (circularBuffer* live = relayLiveBuffer.get())
        {
            live->clear();
        }
        if (sourceManagerInterface* manager = theSourceManager.get())
        {
            manager->removeSourceMetadata(sourceDescriptor_relay());
        }
    }
    catch (...)
    {
        // A destructor must not throw; nothing of the stream is kept anyway.
    }
}

void relayStreamReader::writeRelayAudio(const void* bytes, std::size_t length)
{
    circularBuffer& live = relayLiveBuffer.require();
    const std::uint32_t taken = live.write(bytes, static_cast<std::uint32_t>(length));
    if (taken < length)
    {
        if (currentSource() == sourceDescriptor_relay())
        {
            m_lines.error("Data arriving too fast. Some has been lost");
        }
        // The whole ring goes, including the part of this write that did fit: if 1000 of 4096
        // bytes were taken, those 1000 are dropped too.
        live.clear();
    }
}

void relayStreamReader::relayTitle(const metadataRecord& record, const Zelk_logger::message& line,
                                   const std::string& kind)
{
    // The last record belongs to this reader, so a new connection hands its first title on even if
    // the text is the same, which it must, as the old reader's destructor removed the metadata.
    if (m_lastRecord && sameMetadata(*m_lastRecord, record))
    {
        return;
    }
    m_lastRecord = record;
    m_lines.log(line, kind);
    theSourceManager.require().setSourceMetadata(record, sourceDescriptor_relay(), false);
}

relayResult relayStreamReader::timeSlice(int socket)
{
    relayResult result;
    try
    {
        step(socket, result);
    }
    catch (const std::exception& e)
    {
        // A step may have called setRead before it threw, so read can still be true here and error
        // has to be looked at first.
        result.setError(e.what());
    }
    catch (...)
    {
        result.setError("Unknown exception in timeSlice");
    }
    return result;
}
