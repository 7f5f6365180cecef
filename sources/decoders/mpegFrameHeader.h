#pragma once

#include <cstddef>

// What the first MPEG audio frame header of a buffer says.
struct mpegFrameHeader
{
    int sampleRate = 0;
    int channels = 0;
    int bitRate = 0;
    bool found = false;
};

// Finds the first frame sync in the bytes and decodes that one header (no
// walk over later frames). Reserved layers, free-format or bad bit-rate
// indexes, sampling index 3, and MPEG-2.5 other than Layer III up to
// 64 kbit/s count as not found.
mpegFrameHeader scanMPEGFrames(const unsigned char* bytes, std::size_t count);
