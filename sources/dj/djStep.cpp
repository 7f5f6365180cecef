#include "sources/dj/djStep.h"

#include "config/access/config.h"
#include "runtime/logging/message.h"
#include "runtime/logging/processLogger.h"
#include "runtime/sync/quitFlag.h"
#include "sources/dj/djManager.h"
#include "sources/interfaces/sourceDescriptor.h"
#include "sources/interfaces/sourceManagerInterface.h"
#include "sources/pcm/pcmCallbacks.h"

#include <string>

int djStep::kind() const
{
    return sourceDescriptor::dj;
}

uniString::utf8 djStep::prepare()
{
    djManager* manager = theDJManager.get();
    if (manager == nullptr)
    {
        return {};
    }
    manager->disallowTransitions();
    std::string type;
    std::string address;
    int port = 0;
    const bool active = manager->getActiveDJ(m_dj, type, address, port);
    if (!active || quitRequested() || type.empty())
    {
        return {};
    }
    if (gConfig.djdebug())
    {
        processLog(makeDebugMessage("[DECODE] Decoding DJ stream. Type is [" + type + "]"));
    }
    return type;
}

uniString::utf8 djStep::noDecoderText(const uniString::utf8& type) const
{
    return "No DJ decoder for type " + type;
}

void djStep::announce()
{
    theSourceManager.require().refreshSourceMetadata(sourceDescriptor_dj(m_dj.name), true, false);
}

void djStep::decodeBlock(abstractDecoder& decoder)
{
    decoder.djDecode();
}

pcmCallback_t djStep::pcmCallback() const
{
    return &djPcmCallback;
}

bool djStep::finalizeBlock(abstractDecoder& decoder)
{
    return decoder.djFinalize();
}

bool djStep::dropSource()
{
    theDJManager.require().stopActiveDJ();
    return true;
}

void djStep::close() noexcept
{
    if (djManager* manager = theDJManager.get())
    {
        try
        {
            manager->allowTransitions();
        }
        catch (...)
        {
            // A mutex failure here leaves new DJs waiting; nothing better to do.
        }
    }
}
