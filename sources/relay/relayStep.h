#pragma once

#include "sources/programme/liveStep.h"

// The relayed stream's live step: with the relay's ready flag down for the
// whole step, decodes the relay live ring with the decoder the stream's type
// names while the relay is the current source.
class relayStep : public liveStep
{
public:
    int kind() const override;
    uniString::utf8 prepare() override;
    uniString::utf8 noDecoderText(const uniString::utf8& type) const override;
    void announce() override;
    void decodeBlock(abstractDecoder& decoder) override;
    pcmCallback_t pcmCallback() const override;
    bool finalizeBlock(abstractDecoder& decoder) override;
    bool dropSource() override;
    void close() noexcept override;
};
