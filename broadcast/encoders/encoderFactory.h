#pragma once
// Encoders made from an endpoint record: broadcast encoders (with a thread,
// registered with the PCM source) and file encoders (on demand only).
// Threading: called by the thread that will own the encoder.

#include "broadcast/encoders/abstractEncoder.h"
#include "broadcast/encoders/encoderBase.h"
#include "config/records/endpointRecord.h"

#include <memory>

class encoderPcmSource;

// The lowest bitrate an endpoint may ask for, in bits per second.
constexpr int minimumBitrate = 8000;

// Null for an encoder type it does not know ("mp3", "mpeg", "aac" and
// "aacp", compared exactly). The codec is opened before the encoder is
// returned, so settings it refuses are a std::runtime_error here rather than
// a failure of the encoder's thread; so is a bitrate below minimumBitrate.
// Whether the type names an encoder that createEncoder knows.
bool knownEncoderType(const uniString::utf8& type);

std::unique_ptr<abstractEncoder> createEncoder(const endpointRecord& record, encoderPcmSource& source);
std::unique_ptr<encoderBase> createFileEncoder(const endpointRecord& record);
