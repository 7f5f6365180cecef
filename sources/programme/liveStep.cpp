#include "sources/programme/liveStep.h"

#include "sources/programme/liveSilence.h"

#include "runtime/logging/message.h"
#include "runtime/logging/processLogger.h"
#include "sources/pcm/decodedData.h"
#include "sources/interfaces/sourceManagerInterface.h"
#include "sources/interfaces/stallManagerInterface.h"

#include <exception>
#include <stdexcept>

namespace
{
// `played` turns true on the first pass, before anything can fail.
void decodeWhileCurrent(liveStep& step, abstractDecoder& decoder, bool& played)
{
    liveSilence silence(step.pcmCallback());
    while (currentSource().kind == step.kind())
    {
        if (!played)
        {
            played = true;
            step.announce();
            theStallManager.require().setTimedContent(true);
            theDecodedData.require().startCrossfade();
        }
        step.decodeBlock(decoder);
        theDecodedData.require().waitDrained();
        if (silence.coverGap())
        {
            theDecodedData.require().waitDrained();
        }
    }
}

void drain(liveStep& step, abstractDecoder& decoder)
{
    while (step.finalizeBlock(decoder))
    {
        theDecodedData.require().waitDrained();
    }
    theDecodedData.require().waitDrained();
}
} // namespace

bool runLiveStep(liveStep& step, const decoderFactory& factory, std::unique_ptr<abstractDecoder>& decoder)
{
    // Closes the step however the call ends.
    struct closer
    {
        liveStep& step;
        std::unique_ptr<abstractDecoder>& decoder;
        ~closer()
        {
            decoder.reset();
            step.close();
        }
    } closeAtEnd{step, decoder};

    const uniString::utf8 type = step.prepare();
    if (type.empty())
    {
        return false;
    }
    bool played = false;
    try
    {
        decoder = factory.make(type);
        if (!decoder)
        {
            throw std::runtime_error(step.noDecoderText(type).toStdString());
        }
        decodeWhileCurrent(step, *decoder, played);
        drain(step, *decoder);
    }
    catch (const std::exception& e)
    {
        processLog(makeErrorMessage(uniString::utf8("[DECODE] ") + e.what()));
    }
    catch (...)
    {
        processLog(makeErrorMessage("[DECODE] Unknown exception"));
    }
    return played;
}
