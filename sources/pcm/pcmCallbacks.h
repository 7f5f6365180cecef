#pragma once

#include <cstdint>

// The fixed callbacks through which decoders hand their blocks on: each runs
// its source's DSP chain of the process-wide set into the process-wide
// decodedData. The file callback serves playlist files, the DJ and relay
// callbacks the live streams of those sources, the capture callback the
// sound card's blocks.
// Threading: called by the decoder that the decoder thread drives; they take
// the DSP chain set's lock, then decodedData's.
void filePcmCallback(int sampleRate, int channels, const std::int16_t* samples, int byteLength);
void djPcmCallback(int sampleRate, int channels, const std::int16_t* samples, int byteLength);
void relayPcmCallback(int sampleRate, int channels, const std::int16_t* samples, int byteLength);
void capturePcmCallback(int sampleRate, int channels, const std::int16_t* samples, int byteLength);
