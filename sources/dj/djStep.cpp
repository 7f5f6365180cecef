#include "sources/dj/djStep.h"

#include "config/access/config.h"
#include "runtime/logging/message.h"
#include "runtime/logging/processLogger.h"
#include "runtime/sync/quitFlag.h"
#include "sources/dj/djManager.h"
#include "sources/interfaces/liveBuffers.h"
#include "sources/interfaces/sourceDescriptor.h"
#include "sources/interfaces/sourceManagerInterface.h"
#include "sources/pcm/pcmCallbacks.h"

#include <chrono>
#include <exception>
#include <string>
#include <thread>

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
    m_decoded = false;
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

bool djStep::toldToStop() const
{
    djManager* manager = theDJManager.get();
    return manager != nullptr && manager->toldToStop(m_dj.name);
}

void djStep::decodeBlock(abstractDecoder& decoder)
{
    if (toldToStop())
    {
        // The connection ends on its own thread; until then nothing more of
        // this DJ is decoded. A DJ who left is ended here and now.
        endLeftSession(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return;
    }
    decoder.djDecode();
    m_decoded = true;
    endLeftSession(false);
}

void djStep::endLeftSession(bool now) noexcept
{
    try
    {
        djManager* manager = theDJManager.get();
        uniString::utf8 name;
        bool cut = false;
        if (manager == nullptr || !manager->leftDJ(name, cut))
        {
            return;
        }
        circularBuffer* ring = djLiveBuffer.get();
        if (!now && !cut && ring != nullptr && ring->dataSizeLocked() > 0)
        {
            return;
        }
        // In this order, and while transitions are held back: nothing of this
        // session is left for the next DJ to start on.
        if (ring != nullptr)
        {
            ring->clear();
        }
        if (sourceManagerInterface* sources = theSourceManager.get())
        {
            sources->removeSourceMetadata(sourceDescriptor_dj(name));
        }
        manager->djDone(name);
    }
    catch (const std::exception& e)
    {
        processLog(makeErrorMessage(uniString::utf8("[DECODE] ") + e.what()));
    }
    catch (...)
    {
        processLog(makeErrorMessage("[DECODE] Unknown exception"));
    }
}

pcmCallback_t djStep::pcmCallback() const
{
    return &djPcmCallback;
}

bool djStep::finalizeBlock(abstractDecoder& decoder)
{
    return decoder.djFinalize();
}

bool djStep::cutOff()
{
    return toldToStop();
}

bool djStep::dropSource()
{
    theDJManager.require().stopActiveDJ();
    return true;
}

void djStep::close() noexcept
{
    // A DJ who left with a show this call could not play (capture on air, no
    // stream type, no decoder) would otherwise hold the air for ever.
    if (!m_decoded)
    {
        endLeftSession(true);
    }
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
