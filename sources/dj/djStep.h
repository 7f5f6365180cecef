#pragma once

#include "config/records/djInfo.h"
#include "sources/programme/liveStep.h"

// The live DJ's step: holds the DJ manager's transitions back while it runs,
// decodes the active DJ's stream from the DJ live buffer with the decoder of
// its stream type while the DJ is the current source, and lets the next DJ
// in only once this one is drained. A DJ who has left is played out from
// the buffer; the step then ends the DJ's session (buffer, title, manager),
// at once when the DJ was told to stop or its show cannot be played.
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
    // Ends the session of a DJ who has left once the buffer holds nothing
    // more of the show, or at once when `now`.
    void endLeftSession(bool now) noexcept;

    djInfo m_dj;
    // This call of the step decoded at least one block.
    bool m_decoded = false;
};
