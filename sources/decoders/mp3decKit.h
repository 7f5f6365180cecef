#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct mpg123_handle_struct;

// Result of a kit operation: a code whose two top bits are both set is a
// failure, anything else success.
using mp3decResult = uint32_t;
inline constexpr mp3decResult mp3decOk = 0;
constexpr bool mp3decFailed(mp3decResult result)
{
    return (result & 0xC0000000u) == 0xC0000000u;
}

struct mp3decStreamInfo
{
    int channels = 0;
    int sampleRate = 0;
};

// MPEG audio decoding of data fed in pieces, over libmpg123 in feed mode:
// compressed bytes go in with fill as they arrive (whole frames are not
// needed), decode lets out 16-bit host-order interleaved PCM as soon as whole
// frames are buffered, and after setInputEof the buffered frames drain.
// Threading: one thread at a time.
class mp3decKit
{
public:
    mp3decKit();
    ~mp3decKit();
    mp3decKit(const mp3decKit&) = delete;
    mp3decKit& operator=(const mp3decKit&) = delete;

    // Creates the decoding instance (16-bit output at the stream's own rate
    // and channel count); call once before anything else.
    mp3decResult open();
    // How many compressed bytes the instance takes now; fill accepts all of
    // them, and nothing once setInputEof was called.
    mp3decResult getInputFree(std::size_t& bytes);
    mp3decResult fill(const unsigned char* bytes, std::size_t count, std::size_t& used);
    mp3decResult setInputEof();
    // Decodes what it can, up to capacity bytes; 0 bytes means more input is
    // needed (or, after the end of input, that nothing is left). One call
    // never mixes two formats.
    mp3decResult decode(void* pcm, std::size_t capacity, std::size_t& bytes);
    // The format of the PCM last returned by decode; null before any.
    const mp3decStreamInfo* getStreamInfo() const;

    // "libmpg123 <version> (API <n>)", for log lines.
    static std::string libraryName();

private:
    struct handleDeleter
    {
        void operator()(mpg123_handle_struct* handle) const noexcept;
    };

    static constexpr std::size_t inputLimit = 262144;

    mp3decStreamInfo queryFormat();

    std::unique_ptr<mpg123_handle_struct, handleDeleter> m_handle;
    mp3decStreamInfo m_info;
    mp3decStreamInfo m_nextInfo;
    bool m_infoKnown = false;
    bool m_nextInfoPending = false;
    bool m_inputEof = false;
};
