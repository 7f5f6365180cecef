/*
 * Turns the encoding settings of an endpoint record into an encoder. Both factories and
 * knownEncoderType go through kindOf, so they agree on the accepted type names. An unknown name
 * gives null before the bitrate is looked at, while a known name with too low a bitrate throws.
 */
#include "broadcast/encoders/encoderFactory.h"

#include "broadcast/encoders/aacenc.h"
#include "broadcast/encoders/mp3enc.h"
#include "broadcast/encoders/encoderWithThread.h"

#include <stdexcept>
#include <string>

namespace
{
enum class encoderKind
{
    mp3,
    aac,
    unknown
};

encoderKind kindOf(const uniString::utf8& type)
{
    if (type == "mp3" || type == "mpeg")
    {
        return encoderKind::mp3;
    }
    if (type == "aac" || type == "aacp")
    {
        return encoderKind::aac;
    }
    return encoderKind::unknown;
}

void checkBitrate(const endpointRecord::encodingSettings& e)
{
    // The limit itself is accepted: 8000 passes, 7999 throws.
    if (e.bitrate < minimumBitrate)
    {
        throw std::runtime_error("createEncoder bitrate " + std::to_string(e.bitrate) + " is below " +
                                 std::to_string(minimumBitrate) + " bits per second");
    }
}

} // namespace

bool knownEncoderType(const uniString::utf8& type)
{
    return kindOf(type) != encoderKind::unknown;
}

std::unique_ptr<abstractEncoder> createEncoder(const endpointRecord& record, encoderPcmSource& source)
{
    const auto& e = record.encoding;
    switch (kindOf(e.encoder))
    {
    case encoderKind::mp3:
    {
        checkBitrate(e);
        auto encoder = std::make_unique<specific_encoder<mp3enc>>(&source, e.samplerate, e.channels,
                                                                  e.bitrate, e.mp3quality, e.mp3mode);
        // Construction has already registered the encoder with the source. When prime throws, the
        // unique_ptr destroys the encoder and the base destructor takes it out of the source
        // again.
        encoder->prime();
        return encoder;
    }
    case encoderKind::aac:
    {
        checkBitrate(e);
        auto encoder =
            std::make_unique<specific_encoder<aacenc>>(&source, e.samplerate, e.channels, e.bitrate);
        encoder->prime();
        return encoder;
    }
    default:
        return nullptr;
    }
}

std::unique_ptr<encoderBase> createFileEncoder(const endpointRecord& record)
{
    const auto& e = record.encoding;
    switch (kindOf(e.encoder))
    {
    case encoderKind::mp3:
        checkBitrate(e);
        // The null source means no registration. The codec is not opened here, so settings that
        // LAME refuses show up when prime or the first demand_process opens it.
        return std::make_unique<mp3enc>(nullptr, e.samplerate, e.channels, e.bitrate, e.mp3quality,
                                        e.mp3mode);
    case encoderKind::aac:
        checkBitrate(e);
        return std::make_unique<aacenc>(nullptr, e.samplerate, e.channels, e.bitrate);
    default:
        return nullptr;
    }
}
