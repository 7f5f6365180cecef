#pragma once

#include "config/records/djInfo.h"
#include "sources/programme/liveStep.h"

// The live DJ's step: holds the DJ manager's transitions back while it runs,
// decodes the active DJ's stream from the DJ live buffer with the decoder of
// its stream type while the DJ is the current source, and lets the next DJ
// in only once this one is drained. A DJ who has left is played out from
// the buffer; the step then ends the DJ's session (buffer, title, manager),
// at once when the DJ was told to stop or its show cannot be played. A DJ
// told to stop (a kick, a ban, its account disabled or deleted) is cut
// where its audio is decoded: no further block of it is decoded, and what
// the decoder holds is dropped, so that listeners hear it no longer than
// any other switch takes and the next DJ is let on within seconds.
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
    bool cutOff() override;
    void close() noexcept override;

private:
    // Ends the session of a DJ who has left once the buffer holds nothing
    // more of the show, or at once when `now`.
    void endLeftSession(bool now) noexcept;
    bool toldToStop() const;

    djInfo m_dj;
    // This call of the step decoded at least one block.
    bool m_decoded = false;
};
