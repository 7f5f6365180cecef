/*
 * Lets live decoding play the relayed stream by passing each stage on to the relay, the source
 * manager or the decoder. prepare lowers the relay's ready flag and answers the stream's type, or
 * an empty string when there is nothing to decode. close raises the flag again, so it has to
 * follow prepare even after an empty answer.
 */
#include "sources/relay/relayStep.h"

#include "config/access/config.h"
#include "runtime/logging/message.h"
#include "runtime/logging/processLogger.h"
#include "runtime/sync/quitFlag.h"
#include "sources/interfaces/sourceDescriptor.h"
#include "sources/interfaces/sourceManagerInterface.h"
#include "sources/pcm/pcmCallbacks.h"
#include "sources/relay/serverText.h"
#include "sources/relay/sourceRelay.h"

int relayStep::kind() const
{
    return sourceDescriptor::relay;
}

uniString::utf8 relayStep::prepare()
{
    sourceRelay* relay = theSourceRelay.get();
    if (relay == nullptr)
    {
        return {};
    }
    relay->clearReady();
    std::string type;
    int bitrate = 0;
    std::string url;
    // status fills the three variables, so the type is looked at only once it has succeeded.
    if (!relay->status(type, bitrate, url) || quitRequested() || type.empty())
    {
        return {};
    }
    if (gConfig.sourcerelaydebug())
    {
        processLog(makeDebugMessage("[DECODE] Decoding relay stream. Type is [" + printableServerText(type) + "]"));
    }
    return type;
}

uniString::utf8 relayStep::noDecoderText(const uniString::utf8& type) const
{
    return "No relay decoder for type " + type;
}

void relayStep::announce()
{
    theSourceManager.require().refreshSourceMetadata(sourceDescriptor_relay(), true, false);
}

void relayStep::decodeBlock(abstractDecoder& decoder)
{
    decoder.relayDecode();
}

pcmCallback_t relayStep::pcmCallback() const
{
    return &relayPcmCallback;
}

bool relayStep::finalizeBlock(abstractDecoder& decoder)
{
    return decoder.relayFinalize();
}

bool relayStep::dropSource()
{
    theSourceRelay.require().dropStream();
    return true;
}

void relayStep::close() noexcept
{
    // The relay may be gone by now, in which case there is no flag to raise.
    if (sourceRelay* relay = theSourceRelay.get())
    {
        relay->setReady();
    }
}
