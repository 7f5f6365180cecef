#pragma once

#include <cstdint>
#include <type_traits>

// A non-owning reference to anything callable as (sample rate, channels,
// samples, byte length): where a DSP chain delivers its output. It must not
// outlive the callable; passing a temporary to a call is fine. Implicit, like
// a function reference.
// Threading: as the callable's.
class pcmSinkRef
{
public:
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, pcmSinkRef>>>
    pcmSinkRef(const F& sink) noexcept
        : m_object(&sink),
          m_call([](const void* object, int sampleRate, int channels, const std::int16_t* samples,
                    unsigned byteLength)
                 { (*static_cast<const F*>(object))(sampleRate, channels, samples, byteLength); })
    {
    }

    void operator()(int sampleRate, int channels, const std::int16_t* samples, unsigned byteLength) const
    {
        m_call(m_object, sampleRate, channels, samples, byteLength);
    }

private:
    const void* m_object;
    void (*m_call)(const void*, int, int, const std::int16_t*, unsigned);
};
