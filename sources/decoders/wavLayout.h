#pragma once

#include <cstdint>
#include <cstdio>

// The "fmt " chunk body of a RIFF WAVE file, as stored (little-endian).
struct wavFormatRecord
{
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t byteRate = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
};

// Where a WAVE file keeps its PCM. dataSize is the data chunk's size clamped
// to the bytes the file really holds after dataOffset (so the placeholder
// size 0xFFFFFFFF of streaming recorders plays to the end of the file) and
// cut to whole sample frames.
struct wavLayout
{
    wavFormatRecord format;
    uint64_t dataOffset = 0;
    uint64_t dataSize = 0;
    uint32_t statedDataSize = 0;
};

// Walks the RIFF chunks of the file from its start until both "fmt " and
// "data" were seen, with 64-bit offsets that only move forward. Accepts only
// 16-bit integer PCM in one or two channels at a usable rate; throws
// std::runtime_error with the reason otherwise. Leaves the file position
// undefined.
wavLayout readWavLayout(std::FILE* file);
