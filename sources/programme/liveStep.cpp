/*
 * Carries one live source through its whole turn, from the step's preparation to its close. Each
 * pass decodes a block and waits for the encoders; liveSilence then covers a gap, and
 * liveShortfall judges the totals liveSilence has counted. The order matters, because a verdict
 * has to include the silence handed on in the same pass. Failures in making or running the decoder
 * end in the log, and the caller learns only whether a first pass began.
 */
#include "sources/programme/liveStep.h"

#include "sources/programme/liveShortfall.h"
#include "sources/programme/liveSilence.h"

#include "config/access/config.h"

#include "runtime/logging/message.h"
#include "runtime/logging/processLogger.h"
#include "sources/pcm/decodedData.h"
#include "sources/interfaces/sourceManagerInterface.h"
#include "sources/interfaces/stallManagerInterface.h"

#include <cmath>
#include <exception>
#include <stdexcept>
#include <string>

namespace
{
uniString::utf8 sourceText(int kind)
{
    switch (kind)
    {
    case sourceDescriptor::dj:
        // The name is read when the line is built, so it is that of the source current at that
        // moment.
        return "DJ `" + currentSource().name + "'";
    case sourceDescriptor::capture:
        return "The sound card";
    default:
        return "The relayed stream";
    }
}

// Says what the operator needs to know of a live source that falls behind
// the clock, and drops it once it stayed behind too long.
void reportShortfall(liveStep& step, liveShortfall::change change, const liveShortfall& shortfall,
                     int dropSeconds)
{
    const std::string seconds = std::to_string(dropSeconds);
    switch (change)
    {
    case liveShortfall::change::none:
        return;
    case liveShortfall::change::becameShort:
        // The share is rounded to a whole percent: 0.074 is written as 7%. For the sound card the
        // line announces no drop.
        processLog(makeWarningMessage(
            "[DECODE] " + sourceText(step.kind()) + " delivers less than real time: silence filled " +
            std::to_string(static_cast<int>(std::lround(shortfall.silenceShare() * 100))) + "% of the last " +
            std::to_string(shortfall.measuredSeconds()) +
            " s so that the endpoints keep their bitrate" +
            (step.kind() == sourceDescriptor::capture
                 ? std::string()
                 : "; it is dropped if it stays short for " + seconds + " s (autodumpsourcetime)")));
        return;
    case liveShortfall::change::backOnTime:
        processLog(makeInfoMessage("[DECODE] " + sourceText(step.kind()) + " delivers in real time again"));
        return;
    case liveShortfall::change::dropDue:
        // A step without such an end answers false, and no line then claims a drop. Since dropDue
        // comes once per short spell, it is tried again only after the source was on time and fell
        // short anew.
        if (step.dropSource())
        {
            processLog(makeWarningMessage("[DECODE] " + sourceText(step.kind()) +
                                          " stayed short of real time for " + seconds +
                                          " s (autodumpsourcetime): dropped"));
        }
        return;
    }
}

// `played` turns true on the first pass, before anything can fail.
void decodeWhileCurrent(liveStep& step, abstractDecoder& decoder, bool& played)
{
    // Made afresh for each call, so no totals or verdict carry over from an earlier turn.
    liveSilence silence(step.pcmCallback());
    const int dropSeconds = gConfig.autodumpsourcetime();
    liveShortfall shortfall(std::chrono::seconds(dropSeconds), liveShortfall::clock::now());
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
        // The silence went through the same callback as decoded audio, so it too has to drain
        // before the next block.
        if (silence.coverGap())
        {
            theDecodedData.require().waitDrained();
        }
        reportShortfall(step,
                        shortfall.update(silence.audioNs(), silence.silenceNs(), liveShortfall::clock::now()),
                        shortfall, dropSeconds);
    }
}

void drain(liveStep& step, abstractDecoder& decoder)
{
    while (step.finalizeBlock(decoder))
    {
        theDecodedData.require().waitDrained();
    }
    // The last finalizeBlock call ends the loop without a wait, so anything it handed on is waited
    // for here.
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
            // The decoder goes before close undoes what prepare readied, so it never outlives what
            // it was made to work with.
            decoder.reset();
            step.close();
        }
    } closeAtEnd{step, decoder};

    // closeAtEnd already exists, so close runs even if prepare answers empty or throws. A throw
    // from here is not caught below and reaches the caller.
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
        if (step.cutOff())
        {
            // What was handed on before the cut still reaches the encoders.
            theDecodedData.require().waitDrained();
        }
        else
        {
            drain(step, *decoder);
        }
    }
    catch (const std::exception& e)
    {
        processLog(makeErrorMessage(uniString::utf8("[DECODE] ") + e.what()));
    }
    catch (...)
    {
        processLog(makeErrorMessage("[DECODE] Unknown exception"));
    }
    // After a failure this depends on how far the call got: false when no decoder could be made,
    // true when a block failed to decode.
    return played;
}
