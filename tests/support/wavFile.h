#pragma once
// A canonical 16-bit PCM WAV file's bytes, for tests that need an audio file
// any decoder of the daemon reads.

#include <cstdint>
#include <string>
#include <vector>

namespace testSupport
{

inline std::string wavFile(const std::vector<std::int16_t>& pcm, int samplerate, int channels)
{
    auto le = [](std::uint32_t v, int bytes)
    {
        std::string s;
        for (int i = 0; i < bytes; ++i)
        {
            s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
        }
        return s;
    };
    const auto dataBytes = static_cast<std::uint32_t>(pcm.size() * 2);
    std::string w = "RIFF" + le(36 + dataBytes, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) +
                    le(static_cast<std::uint32_t>(channels), 2) +
                    le(static_cast<std::uint32_t>(samplerate), 4) +
                    le(static_cast<std::uint32_t>(samplerate * channels * 2), 4) +
                    le(static_cast<std::uint32_t>(channels * 2), 2) + le(16, 2) + "data" + le(dataBytes, 4);
    w.append(reinterpret_cast<const char*>(pcm.data()), dataBytes);
    return w;
}

} // namespace testSupport
