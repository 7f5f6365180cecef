/*
 * Wraps one libmpg123 handle in feed mode, so compressed bytes and PCM move in separate calls.
 * open configures the handle and drops it again on failure, which lets the other methods take a
 * non-null m_handle as ready for use. Callers then alternate getInputFree, fill and decode, and
 * call setInputEof when the input ends. A format change met while reading is held back until the
 * PCM of the old format has been handed out.
 */
#include "sources/decoders/mp3decKit.h"

#include <mpg123.h>

#include <mutex>

namespace
{

// Drops the sign, keeps the low 16 bits and sets the two top bits that mp3decFailed tests:
// MPG123_ERR, which is -1, becomes 0xC0000001. A code of 1 gives the same value, so the sign
// cannot be recovered.
constexpr mp3decResult failureCode(int mpg123Code)
{
    return 0xC0000000u | (static_cast<uint32_t>(mpg123Code < 0 ? -mpg123Code : mpg123Code) & 0xFFFFu);
}

constexpr mp3decResult openFailure = 0xC0000000u | 0x1000u;

bool libraryReady()
{
    // mpg123_init runs once per process even when several kits open at the same moment. A failed
    // start is remembered, so later calls of open are refused too.
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = mpg123_init() == MPG123_OK; });
    return ready;
}

} // namespace

void mp3decKit::handleDeleter::operator()(mpg123_handle_struct* handle) const noexcept
{
    mpg123_delete(handle);
}

mp3decKit::mp3decKit() = default;
mp3decKit::~mp3decKit() = default;

mp3decResult mp3decKit::open()
{
    if (m_handle || !libraryReady())
    {
        return openFailure;
    }
    int error = MPG123_OK;
    m_handle.reset(mpg123_new(nullptr, &error));
    if (!m_handle)
    {
        return failureCode(error);
    }
    mpg123_handle* handle = m_handle.get();
    // Junk between frames (a gap in a live stream, a stray tag) is skipped
    // however long it is, rather than ending the stream.
    if (mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0) != MPG123_OK ||
        mpg123_param(handle, MPG123_RESYNC_LIMIT, -1, 0.0) != MPG123_OK ||
        mpg123_format_none(handle) != MPG123_OK)
    {
        m_handle.reset();
        return openFailure;
    }
    const long* rates = nullptr;
    std::size_t rateCount = 0;
    // mpg123_format_none has emptied the table of allowed outputs, so the library's rates are put
    // back here with signed 16-bit samples as the one encoding.
    mpg123_rates(&rates, &rateCount);
    for (std::size_t i = 0; i < rateCount; ++i)
    {
        if (mpg123_format(handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16) != MPG123_OK)
        {
            m_handle.reset();
            return openFailure;
        }
    }
    const int opened = mpg123_open_feed(handle);
    if (opened != MPG123_OK)
    {
        m_handle.reset();
        return failureCode(opened);
    }
    return mp3decOk;
}

mp3decResult mp3decKit::getInputFree(std::size_t& bytes)
{
    bytes = 0;
    if (!m_handle)
    {
        return openFailure;
    }
    long buffered = 0;
    double ignored = 0;
    const int result = mpg123_getstate(m_handle.get(), MPG123_BUFFERFILL, &buffered, &ignored);
    if (result != MPG123_OK || buffered < 0)
    {
        return failureCode(result == MPG123_OK ? MPG123_ERR : result);
    }
    const auto held = static_cast<std::size_t>(buffered);
    // With 200000 bytes held, 62144 are free; with 300000 held the answer is 0 instead of a
    // wrapped unsigned difference. fill does not check this limit itself.
    bytes = held < inputLimit ? inputLimit - held : 0;
    return mp3decOk;
}

mp3decResult mp3decKit::fill(const unsigned char* bytes, std::size_t count, std::size_t& used)
{
    used = 0;
    if (!m_handle || m_inputEof)
    {
        return openFailure;
    }
    const int result = mpg123_feed(m_handle.get(), bytes, count);
    if (result != MPG123_OK)
    {
        return failureCode(result);
    }
    used = count;
    return mp3decOk;
}

mp3decResult mp3decKit::setInputEof()
{
    if (!m_handle)
    {
        return openFailure;
    }
    // The feed reader lets out every whole frame it holds without waiting for
    // more; what remains after the last frame is an incomplete frame, which
    // cannot be decoded.
    m_inputEof = true;
    return mp3decOk;
}

mp3decResult mp3decKit::decode(void* pcm, std::size_t capacity, std::size_t& bytes)
{
    bytes = 0;
    if (!m_handle)
    {
        return openFailure;
    }
    // A change noted by the previous call takes effect before the next read: if 44100 Hz PCM came
    // back together with news of 48000 Hz, getStreamInfo said 44100 until this point.
    if (m_nextInfoPending)
    {
        m_info = m_nextInfo;
        m_infoKnown = true;
        m_nextInfoPending = false;
    }
    for (;;)
    {
        std::size_t done = 0;
        const int result = mpg123_read(m_handle.get(), pcm, capacity, &done);
        if (result == MPG123_NEW_FORMAT)
        {
            if (done > 0)
            {
                // These bytes are still in the old format; the new one
                // applies from the next call on.
                m_nextInfo = queryFormat();
                m_nextInfoPending = true;
                bytes = done;
                return mp3decOk;
            }
            // Returning now would report 0 bytes, which callers take as a need for more input, so
            // the loop reads again under the new format.
            m_info = queryFormat();
            m_infoKnown = true;
            continue;
        }
        if (result == MPG123_OK || result == MPG123_NEED_MORE || result == MPG123_DONE)
        {
            bytes = done;
            return mp3decOk;
        }
        return failureCode(result);
    }
}

const mp3decStreamInfo* mp3decKit::getStreamInfo() const
{
    return m_infoKnown ? &m_info : nullptr;
}

mp3decStreamInfo mp3decKit::queryFormat()
{
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    mp3decStreamInfo info;
    if (mpg123_getformat(m_handle.get(), &rate, &channels, &encoding) == MPG123_OK)
    {
        info.channels = channels;
        info.sampleRate = static_cast<int>(rate);
    }
    return info;
}

std::string mp3decKit::libraryName()
{
    return std::string("libmpg123 ") + MIROLANE_MPG123_VERSION + " (API " +
           std::to_string(MPG123_API_VERSION) + ")";
}
