#pragma once

#include "runtime/buffers/circularBuffer.h"
#include "sources/interfaces/processWidePointer.h"

#include <cstdint>

// The rings between the live sources' receiving threads and the decoder
// thread's decoders, created by the service at start-up: the DJ ring (both DJ
// protocols write it), the capture ring (the capture thread) and the relay
// ring (the relay's protocol objects).
inline constexpr std::uint32_t liveBufferBytes = 0x100000;

extern processWide<circularBuffer> djLiveBuffer;
extern processWide<circularBuffer> captureLiveBuffer;
extern processWide<circularBuffer> relayLiveBuffer;
