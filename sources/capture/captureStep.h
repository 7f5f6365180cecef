#pragma once

#include "sources/programme/liveStep.h"

// The sound card's live step: decodes the capture ring's PCM with the "wav"
// decoder while capture is the current source, titled "Live".
class captureStep : public liveStep
{
public:
    int kind() const override;
    uniString::utf8 prepare() override;
    uniString::utf8 noDecoderText(const uniString::utf8& type) const override;
    void announce() override;
    void decodeBlock(abstractDecoder& decoder) override;
    pcmCallback_t pcmCallback() const override;
    bool finalizeBlock(abstractDecoder& decoder) override;
};
