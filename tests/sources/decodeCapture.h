#pragma once
// Collects what a decoder hands to its PCM callback, per thread, so that
// several decoders can be watched at once in different threads.

#include "sources/decoders/abstractDecoder.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace decodeCapture
{

struct block
{
    int sampleRate = 0;
    int channels = 0;
    int bytes = 0;
};

struct capture
{
    std::vector<block> blocks;
    std::vector<int16_t> samples;
    int sampleRate = 0;
    int channels = 0;

    std::size_t frames() const
    {
        return channels == 0 ? 0 : samples.size() / static_cast<std::size_t>(channels);
    }
};

// The callback to hand to getFileInfo; it appends to the calling thread's
// current capture.
void callback(int sampleRate, int channels, const int16_t* samples, int byteLength);

// Makes `target` the calling thread's capture while it lives.
class scope
{
public:
    explicit scope(capture& target);
    ~scope();
    scope(const scope&) = delete;
    scope& operator=(const scope&) = delete;

private:
    capture* m_previous;
};

// An open stdio stream over bytes written to a file in the folder.
FILE* openBytes(const std::string& path, const std::string& bytes);

struct decoded
{
    fileInfo info;
    capture pcm;
    bool ownsFile = false;
    int calls = 0;
};

// Follows the callers' order: make, getFileInfo, ownsFile, diskDecode until
// false, delete, close unless owned. Exceptions pass on after the clean-up.
decoded decodeFile(const std::string& type, const std::string& path, int maxCalls = 1 << 22);

} // namespace decodeCapture
