/*
 * Runs sound-card capture on a thread of its own: start opens the device inside an impl, whose
 * loop waits for data, reads a block and writes it to the live ring. captureActiveFlag is shared
 * with that loop, which throws blocks away while the flag is down. A lost device does not end the
 * thread; it drops the flag and retries the open until it succeeds or stop is called. stop joins
 * the thread before it destroys the impl, because the impl's destructor closes the descriptor the
 * thread reads from.
 */
#include "sources/capture/capture.h"

#include "runtime/logging/message.h"
#include "runtime/logging/processLogger.h"
#include "runtime/text/stringUtil.h"
#include "sources/capture/captureImpl.h"
#include "sources/interfaces/liveBuffers.h"
#include "sources/capture/ossSoundDevice.h"
#include "sources/interfaces/sourceFlags.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <linux/soundcard.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace
{
// Upper limit of one read: for 16-bit stereo at 44100 Hz, 4096 bytes are 1024 frames, about 23 ms
// of sound.
constexpr int readBlockBytes = 4096;
// How long a read may wait before the thread looks at its running flag.
constexpr int readWaitMilliseconds = 200;
constexpr std::chrono::seconds reopenPause{1};

void logError(const uniString::utf8& text)
{
    processLog(makeErrorMessage("[captureUnix] " + text));
}
} // namespace

processWide<capture> theCapture("the sound-card capture");

std::string errnoMessage()
{
    char buffer[1024] = {};
    // The GNU form answers a pointer that may or may not be the buffer.
    const char* text = strerror_r(errno, buffer, sizeof buffer);
    return text != nullptr ? std::string(text) : std::string();
}

capture::capture(std::shared_ptr<soundDevice> device, djActiveCheck djActive)
    : m_soundDevice(device ? std::move(device) : std::make_shared<ossSoundDevice>()),
      m_djActive(std::move(djActive))
{
}

capture::~capture()
{
    // Needed although m_impl is a unique_ptr: members die in reverse order, so m_soundDevice would
    // go first, and the impl still closes its descriptor through it.
    stop();
}

bool capture::start(const uniString::utf8& device, const uniString::utf8& input, int sampleRate,
                    int channels)
{
    if (device != m_device || input != m_input || sampleRate != m_sampleRate || channels != m_channels)
    {
        stop();
    }
    m_device = device;
    m_input = input;
    m_sampleRate = sampleRate;
    m_channels = channels;
    // m_impl stays set while a lost device waits to be reopened, so an unchanged start answers
    // true then too. After a failed start it is null, and the same settings are tried afresh.
    if (m_impl)
    {
        return true;
    }
    try
    {
        // Raised before the thread starts, since its loop discards what it reads while the flag is
        // down; the failure path below lowers it again.
        captureActiveFlag = true;
        auto running = std::make_unique<impl>(*m_soundDevice, m_djActive, device, input, sampleRate, channels, 16);
        running->setThreadName("capture");
        running->start();
        // Handed over last, so an exception from any step above destroys the impl and leaves
        // running() false.
        m_impl = std::move(running);
        return true;
    }
    catch (const std::exception& e)
    {
        m_lastError = e.what();
    }
    catch (...)
    {
        m_lastError = "Unknown exception";
    }
    logError(m_lastError);
    captureActiveFlag = false;
    return false;
}

void capture::stop()
{
    if (!m_impl)
    {
        return;
    }
    captureActiveFlag = false;
    m_impl->requestStop();
    // The wait is normally short: the loop looks at m_running after each poll of at most 200 ms
    // and between the 50 ms sleeps of reopen.
    m_impl->join();
    m_impl.reset();
    // The thread may have reopened a lost device just before it saw the stop.
    captureActiveFlag = false;
}

capture::impl::impl(soundDevice& device, const djActiveCheck& djActive, const uniString::utf8& path,
                     const uniString::utf8& input, int sampleRate, int channels, int bitsPerSample)
    : m_soundDevice(device), m_djActive(djActive), m_device(path), m_input(input), m_sampleRate(sampleRate),
      m_channels(channels), m_bitsPerSample(bitsPerSample)
{
    openAndSetUp();
    // Set here and not in operator(), so that a requestStop arriving before the thread gets going
    // is not overwritten.
    m_running = true;
}

capture::impl::~impl()
{
    closeDevice();
}

void capture::impl::closeDevice() noexcept
{
    // -1 marks a closed device, which makes a second call harmless and tells the loop to go
    // through reopen.
    if (m_fd != -1)
    {
        m_soundDevice.close(m_fd);
        m_fd = -1;
    }
}

void capture::impl::setParameter(unsigned long request, int wanted, const std::string& failure,
                                 const std::string& refused)
{
    int value = wanted;
    if (m_soundDevice.control(m_fd, request, value) == -1)
    {
        // The text is built before closing, because close may change errno. Closing here matters
        // as a throwing constructor never reaches ~impl, and reopen counts on m_fd being -1 after
        // a failure.
        const std::string reason = failure + errnoMessage();
        closeDevice();
        throw std::runtime_error(reason);
    }
    // A driver may succeed with a nearby value instead: asked for 44100 and answering 48000, it is
    // refused here, as the samples would not match the settings.
    if (value != wanted)
    {
        closeDevice();
        throw std::runtime_error(refused);
    }
}

void capture::impl::openAndSetUp()
{
    processLog(makeInfoMessage("[captureUnix] Opening audio device " + m_device));
    m_fd = m_soundDevice.open(m_device.toStdString());
    if (m_fd == -1)
    {
        throw std::runtime_error("Error opening audio device " + m_device.toStdString() + " " + errnoMessage());
    }
    // Format and channels come before the rate, the order OSS expects, since the rates a card
    // offers can depend on them.
    setParameter(SNDCTL_DSP_SETFMT, AFMT_S16_LE, "Error setting format to 16 bit little endian ",
                 "Audio card does not support 16 bit little endian data");
    setParameter(SNDCTL_DSP_CHANNELS, m_channels, "Error setting audio card to " + tos(m_channels) + " channels ",
                 "Audio device does not support " + tos(m_channels) + " channels ");
    setParameter(SNDCTL_DSP_SPEED, m_sampleRate, "Error setting sample rate ",
                 "Audio device does not support sample rate " + tos(m_sampleRate));
}

void capture::impl::deviceLost(const std::string& reason)
{
    processLog(makeWarningMessage("[captureUnix] " + reason +
                                  "; capture paused, the device is opened again shortly"));
    captureActiveFlag = false;
    closeDevice();
    m_retryAt = std::chrono::steady_clock::now() + reopenPause;
    m_retryFailureLogged = false;
}

bool capture::impl::reopen()
{
    // Sleeps in 50 ms slices rather than for the whole pause, so a stop is noticed quickly.
    while (m_running && std::chrono::steady_clock::now() < m_retryAt)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!m_running)
    {
        return false;
    }
    try
    {
        openAndSetUp();
    }
    catch (const std::exception& e)
    {
        // One line per outage, not one per attempt.
        if (!m_retryFailureLogged)
        {
            logError(e.what());
            m_retryFailureLogged = true;
        }
        // Counted from the end of the failed attempt, so a slow open does not shorten the pause
        // before the next one.
        m_retryAt = std::chrono::steady_clock::now() + reopenPause;
        return false;
    }
    processLog(makeInfoMessage("[captureUnix] Audio device " + m_device + " delivers again"));
    // Copies m_running instead of writing true, so a stop requested during the open does not raise
    // the flag again.
    captureActiveFlag = m_running.load();
    return true;
}

void capture::impl::store(const unsigned char* bytes, long n)
{
    circularBuffer* live = captureLiveBuffer.get();
    // Without a ring nothing is written and the whole block counts as lost. If the ring takes 4000
    // of 4096 bytes, the other 96 are dropped and reported, not retried.
    const long written = live != nullptr ? static_cast<long>(live->write(bytes, static_cast<std::uint32_t>(n))) : 0;
    if (n > written && !(m_djActive && m_djActive()))
    {
        processLog(makeWarningMessage("[captureUnix] Processing delay. Audio lost " + tos(n - written) + " bytes"));
    }
}

int capture::impl::operator()()
{
    unsigned char block[readBlockBytes];
    while (m_running)
    {
        if (m_fd == -1 && !reopen())
        {
            continue;
        }
        const int ready = m_soundDevice.waitReadable(m_fd, readWaitMilliseconds);
        if (ready == 0)
        {
            continue;
        }
        // A failed wait is treated like a failed read, with errno still holding the cause; 0 means
        // end of data and has no errno, hence the separate text.
        const ssize_t n = ready < 0 ? -1 : m_soundDevice.read(m_fd, block, sizeof block);
        if (n <= 0)
        {
            deviceLost(n == 0 ? std::string("Audio device delivered no more data") : errnoMessage());
            continue;
        }
        // Tested after the read, so the device is still drained while the flag is down and stale
        // sound does not pile up.
        if (!captureActiveFlag)
        {
            continue;
        }
        store(block, static_cast<long>(n));
        usleep(0);
    }
    return 0;
}
