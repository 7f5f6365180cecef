/*
 * Feeds the whole stream to the decoder in one call, then keeps calling it without new input until
 * the output is drained, gathering the samples in one vector. A failed set-up throws. A decoding
 * error only ends the loop, so the caller then gets what was decoded up to that point.
 */
#pragma once
// Decodes a whole MP3 byte stream with libmpg123, for tests that check what
// an encoder produced.

#include <mpg123.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace testSupport
{

struct decodedMp3
{
    long samplerate = 0;
    int channels = 0;
    std::vector<std::int16_t> pcm;
};

inline decodedMp3 decodeMp3(const std::string& bytes)
{
    static const int initialised = mpg123_init();
    static_cast<void>(initialised);
    int error = 0;
    std::unique_ptr<mpg123_handle, void (*)(mpg123_handle*)> handle(mpg123_new(nullptr, &error),
                                                                    mpg123_delete);
    if (!handle || mpg123_param(handle.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0) != MPG123_OK ||
        mpg123_open_feed(handle.get()) != MPG123_OK)
    {
        throw std::runtime_error("mpg123 set-up failed");
    }
    decodedMp3 out;
    std::vector<unsigned char> buffer(65536);
    std::size_t done = 0;
    int result = mpg123_decode(handle.get(), reinterpret_cast<const unsigned char*>(bytes.data()),
                               bytes.size(), buffer.data(), buffer.size(), &done);
    for (;;)
    {
        if (result == MPG123_NEW_FORMAT)
        {
            int encoding = 0;
            mpg123_getformat(handle.get(), &out.samplerate, &out.channels, &encoding);
        }
        const auto* samples = reinterpret_cast<const std::int16_t*>(buffer.data());
        // done counts bytes, so half of it is the number of 16-bit values over all channels: 4608
        // bytes give 2304 values, or 1152 stereo pairs.
        out.pcm.insert(out.pcm.end(), samples, samples + done / 2);
        // NEED_MORE is the usual end, as a feed handle cannot know that no more input will come.
        if (result == MPG123_ERR || result == MPG123_NEED_MORE || result == MPG123_DONE)
        {
            break;
        }
        result = mpg123_decode(handle.get(), nullptr, 0, buffer.data(), buffer.size(), &done);
    }
    return out;
}

} // namespace testSupport
