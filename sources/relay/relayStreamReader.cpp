#include "sources/relay/relayStreamReader.h"

#include "config/access/config.h"
#include "runtime/buffers/circularBuffer.h"
#include "runtime/logging/message.h"
#include "runtime/logging/processLogger.h"
#include "sources/interfaces/liveBuffers.h"
#include "sources/interfaces/sourceManagerInterface.h"

#include <exception>
#include <utility>

namespace
{
void debug(const std::string& text)
{
    if (gConfig.sourcerelaydebug())
    {
        processLog(makeDebugMessage(text));
    }
}
} // namespace

relayStreamReader::relayStreamReader(std::string protocolName) : m_protocolName(std::move(protocolName))
{
    debug("[SOURCERELAY] Creating " + m_protocolName + " protocol object");
}

relayStreamReader::~relayStreamReader()
{
    debug("[SOURCERELAY] Destroying " + m_protocolName + " protocol object");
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

relayResult relayStreamReader::timeSlice(int socket)
{
    relayResult result;
    try
    {
        step(socket, result);
    }
    catch (const std::exception& e)
    {
        result.setError(e.what());
    }
    catch (...)
    {
        result.setError("Unknown exception in timeSlice");
    }
    return result;
}
