/*
 * Builds the refusal text in one helper, so the public functions differ just in the source word
 * they pass: "FLAC" refused for a disk gives "FLAC decoder cannot be used for a disk source".
 */
#include "sources/decoders/unsupportedSource.h"

#include <stdexcept>
#include <string>

namespace
{

[[noreturn]] void refuse(const char* decoder, const char* source)
{
    throw std::runtime_error(std::string(decoder) + " decoder cannot be used for a " + source + " source");
}

} // namespace

void refuseDiskSource(const char* decoder)
{
    refuse(decoder, "disk");
}

void refuseDJSource(const char* decoder)
{
    refuse(decoder, "DJ");
}

void refuseRelaySource(const char* decoder)
{
    // Relayed streams come from a Calyxtone server.
    refuse(decoder, "Calyxtone");
}

void refuseCaptureSource(const char* decoder)
{
    refuse(decoder, "capture");
}
