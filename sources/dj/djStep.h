#pragma once

#include "config/records/djInfo.h"
#include "sources/programme/liveStep.h"

// The live DJ's step: holds the DJ manager's transitions back while it runs,
// decodes the active DJ's stream from the DJ live buffer with the decoder of
// its stream type while the DJ is the current source, and lets the next DJ
// in only once this one is drained.
class djStep : public liveStep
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

private:
    djInfo m_dj;
};
