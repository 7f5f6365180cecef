#pragma once

#include "runtime/text/uniString.h"
#include "sources/decoders/abstractDecoder.h"

#include <memory>

// What one live source (DJ, capture, relay) brings to the decoder thread's
// shared live-step shape; runLiveStep supplies the shape itself. A step
// object is consulted by the decoder thread only.
class liveStep
{
public:
    virtual ~liveStep() = default;

    // The sourceDescriptor kind the step decodes while it is current.
    virtual int kind() const = 0;
    // Readies the step and answers the decoder's type name; empty when there
    // is nothing to decode.
    virtual uniString::utf8 prepare() = 0;
    // The error for a type the factory has no decoder for.
    virtual uniString::utf8 noDecoderText(const uniString::utf8& type) const = 0;
    // Runs once, on the first pass while the source is current.
    virtual void announce() = 0;
    virtual void decodeBlock(abstractDecoder& decoder) = 0;
    // The callback the step's decoder hands its blocks to; silence that
    // stands in for a source that sends nothing goes the same way.
    virtual pcmCallback_t pcmCallback() const = 0;
    // Answers whether the decoder still holds audio.
    virtual bool finalizeBlock(abstractDecoder& decoder) = 0;
    // Ends the source's turn on air because it stayed short of real time,
    // as its own time-out ends one that stalls; answers false for a source
    // that has no such end (it is then only covered and logged).
    virtual bool dropSource() { return false; }
    // Once the source is no longer current: true when it was cut off (told
    // to stop), so that what its decoder still holds is not heard; the
    // decoder is then deleted undrained. Up to a quarter of a megabyte of a
    // show sent ahead can sit in a decoder, minutes at a low bitrate.
    virtual bool cutOff() { return false; }
    // Runs after every call of the step, whatever prepare answered and
    // whatever failed; undoes what prepare readied.
    virtual void close() noexcept {}
};

// One call of a live step: prepare; make the decoder; while the step's
// source is current, announce it once (with timed content and a crossfade)
// and decode block by block, waiting for the encoders after each, with
// silence standing in while the source sends nothing or falls behind the
// clock (a source short of real time for autodumpsourcetime seconds is
// logged and dropped); once it is
// no longer current, drain the decoder unless the source was cut off; log
// any failure; delete the decoder
// and close. `decoder` holds the live decoder while the call runs. Answers
// whether the source was current and decoded.
// Threading: the decoder thread only.
bool runLiveStep(liveStep& step, const decoderFactory& factory, std::unique_ptr<abstractDecoder>& decoder);
