/*
 * Gathers the PCM a decoder hands to its callback, which carries no user argument, through a
 * thread-local pointer to the capture in force. A scope sets that pointer and later restores the
 * former one, so scopes nest and must end in reverse order. decodeFile drives one decoder through
 * a whole file under such a scope.
 */
#include "decodeCapture.h"

#include "metadata/model/metadata.h"

#include <fstream>
#include <memory>
#include <stdexcept>

namespace decodeCapture
{

namespace
{

thread_local capture* current = nullptr;

} // namespace

void callback(int sampleRate, int channels, const int16_t* samples, int byteLength)
{
    if (current == nullptr)
    {
        return;
    }
    current->blocks.push_back({sampleRate, channels, byteLength});
    current->sampleRate = sampleRate;
    current->channels = channels;
    // The length is in bytes and a sample takes two: 4608 bytes append 2304 values.
    current->samples.insert(current->samples.end(), samples, samples + byteLength / 2);
}

scope::scope(capture& target) : m_previous(current)
{
    current = &target;
}

scope::~scope()
{
    current = m_previous;
}

FILE* openBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
    {
        throw std::runtime_error("cannot open " + path);
    }
    return file;
}

decoded decodeFile(const std::string& type, const std::string& path, int maxCalls)
{
    decoded result;
    std::unique_ptr<abstractDecoder> decoder = decoderFactory().make(type);
    if (!decoder)
    {
        throw std::runtime_error("no decoder for " + type);
    }
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
    {
        throw std::runtime_error("cannot open " + path);
    }
    scope collecting(result.pcm);
    metadata tags;
    try
    {
        result.info = decoder->getFileInfo(file, path, tags, &callback);
        result.ownsFile = decoder->ownsFile();
        while (decoder->diskDecode())
        {
            // Turns a decoder that never reports its end into a failure instead of a hang.
            if (++result.calls >= maxCalls)
            {
                throw std::runtime_error("decoder did not end");
            }
        }
    }
    catch (...)
    {
        // Ask before reset(), which destroys the decoder; only then may an unowned file be closed.
        const bool owned = decoder->ownsFile();
        decoder.reset();
        if (!owned)
        {
            std::fclose(file);
        }
        throw;
    }
    decoder.reset();
    if (!result.ownsFile)
    {
        std::fclose(file);
    }
    return result;
}

} // namespace decodeCapture
