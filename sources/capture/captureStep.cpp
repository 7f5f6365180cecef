/*
 * Supplies the capture-specific answers of a live step: prepare yields a decoder type only while
 * capture is the current source, and decoding and finalizing are passed on to the decoder's
 * capture methods.
 */
#include "sources/capture/captureStep.h"

#include "sources/interfaces/metadataRecord.h"
#include "sources/interfaces/sourceDescriptor.h"
#include "sources/interfaces/sourceManagerInterface.h"
#include "sources/pcm/pcmCallbacks.h"

int captureStep::kind() const
{
    return sourceDescriptor::capture;
}

uniString::utf8 captureStep::prepare()
{
    // An empty type is the answer when another source has taken over.
    return currentSource().kind == sourceDescriptor::capture ? uniString::utf8("wav") : uniString::utf8();
}

uniString::utf8 captureStep::noDecoderText(const uniString::utf8& type) const
{
    return "No capture decoder for type " + type;
}

void captureStep::announce()
{
    metadataRecord record;
    record.text = "Live";
    // require() is used because the title can only be set through an existing source manager.
    theSourceManager.require().setSourceMetadata(record, sourceDescriptor_capture(), true);
}

void captureStep::decodeBlock(abstractDecoder& decoder)
{
    decoder.captureDecode();
}

pcmCallback_t captureStep::pcmCallback() const
{
    return &capturePcmCallback;
}

bool captureStep::finalizeBlock(abstractDecoder& decoder)
{
    return decoder.captureFinalize();
}
