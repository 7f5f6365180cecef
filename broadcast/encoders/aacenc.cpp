/*
 * Turns 16-bit PCM into AAC with an aacEncoderKit, either on a thread of its own or on demand. On
 * the thread, operator() opens the codec through setup() and runs encodeLoop(), which pulls
 * samples from the PCM source and writes the encoded bytes to m_circBuff. When a run of failures
 * makes encodeLoop() close the codec and return, operator() sets it up again. demand_process()
 * uses the same kit and set-up, but works on the caller's buffers and reports trouble by throwing.
 */
#include "broadcast/encoders/aacenc.h"

#include "broadcast/encoders/encoderPcmSource.h"
#include "runtime/logging/message.h"
#include "runtime/logging/processLogger.h"
#include "runtime/sync/quitFlag.h"
#include "runtime/sync/sleep.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

namespace
{
// Both waits are woken by the other side and by a quit request; a wake-up
// that went astray costs at most this long.
constexpr int waitStepMilliseconds = 100;
// A pass that took nothing and made nothing waits this long (2 ms).
constexpr int idleMicroseconds = 2000;
// Failed encode calls are reported at most this often.
constexpr auto failureLogInterval = std::chrono::seconds(10);

const std::string logTag = "[AAC] ";

void logInfo(const std::string& text)
{
    processLog(makeInfoMessage(logTag + text));
}
} // namespace

aacenc::aacenc(encoderPcmSource* source, int samplerate, int channels, int bitrate)
    : encoderBase(source, samplerate, channels), m_samplerate(samplerate), m_channels(channels),
      m_bitrate(bitrate)
{
    // Must come first, as the channel mode depends on it: two channels at 32000 bit/s give HE-AAC
    // v2 and the parametric-stereo mode, while at 64000 they give HE-AAC and mode 2. Nothing is
    // refused here; setup() does that.
    m_settings.objectType = aacEncoderKit::objectTypeForBitrate(bitrate);
    m_settings.bitrate = bitrate;
    m_settings.channelMode = aacEncoderKit::channelMode(channels, m_settings.objectType);
    m_settings.samplerate = samplerate;
    m_settings.channels = channels;
}

void aacenc::setup()
{
    // Does nothing while the codec is open, so prime(), operator() and demand_process() can each
    // call it without losing encoder state.
    if (m_kit.isOpen())
    {
        return;
    }
    const std::string failed = "[AAC] Error opening AAC encoder instance";
    const std::string what = std::string(aacEncoderKit::profileName(m_settings.objectType)) + " at " +
                             std::to_string(m_bitrate) + " bit/s, " + std::to_string(m_samplerate) + " Hz, " +
                             std::to_string(m_channels) + " channel(s)";
    if (m_settings.objectType == aacEncoderKit::objectTypeHEv2 && m_channels != 2)
    {
        // Parametric stereo codes two channels as one; libfdk-aac would
        // quietly fall back to another profile.
        throw std::runtime_error(failed + ": " + what + ": HE-AAC v2 (40 kbit/s or less) needs two channels");
    }
    if (m_settings.channelMode == 0)
    {
        throw std::runtime_error(failed + ": " + what + ": no AAC channel layout for this channel count");
    }
    int r = m_kit.open(m_settings);
    if (r == 0)
    {
        r = m_kit.init(m_inputCount);
    }
    if (r != 0)
    {
        m_kit.close();
        throw std::runtime_error(failed + ": " + what + ": " + aacEncoderKit::describe(r));
    }
    // The codec may accept the settings and still run another profile. objectType() answers from
    // m_settings, so such a change would otherwise go unnoticed.
    if (m_kit.activeObjectType() != m_settings.objectType)
    {
        m_kit.close();
        throw std::runtime_error(failed + ": " + what + ": the codec does not offer this profile here");
    }
}

void aacenc::prime()
{
    // Opening the codec ahead of time lets a refused configuration throw to the caller of prime().
    setup();
}

void aacenc::noteFailure(int code, const char* where)
{
    // This total is never reset, while the count of failures in a row goes back to 0 on a
    // successful call or a reopening.
    ++m_failedEncodes;
    ++m_failuresInRow;
    const auto now = std::chrono::steady_clock::now();
    // The first failure is logged whatever the clock says: m_lastFailureLog starts at the clock's
    // epoch, which may lie less than the interval in the past.
    if (m_failuresLogged == 0 || now - m_lastFailureLog >= failureLogInterval)
    {
        processLog(makeWarningMessage(logTag + where + " encoding failed (" + aacEncoderKit::describe(code) +
                                      "), " + std::to_string(m_failedEncodes) + " failed calls so far"));
        m_lastFailureLog = now;
        ++m_failuresLogged;
    }
}

// Returns when quit is requested or after closing a codec that keeps failing; the caller tells the
// two apart by the quit flag.
void aacenc::encodeLoop()
{
    auto output = std::make_unique<unsigned char[]>(outputBlockBytes);
    encoderPcmSource& source = *pcmSource();
    const int frameSamples = m_channels;
    while (!quitRequested())
    {
        while (source.encoderDataAvailable(this) == 0)
        {
            if (quitRequested())
            {
                return;
            }
            source.waitEncoderData(this, waitStepMilliseconds);
        }
        const int available = std::min(source.encoderDataAvailable(this), maxLoadBytes);
        // Bytes become samples, at most one codec frame per pass: 61440 bytes are 30720 samples,
        // cut to 2048 if that is the frame size.
        int count = std::min(available / 2, m_inputCount);
        // Rounds down to whole sample frames so that the channels stay in step: 7 stereo bytes
        // hold 3 samples, of which 2 are used.
        count -= count % frameSamples;
        if (count == 0)
        {
            // Less than one sample frame: an encode call without samples
            // would drain the codec, so wait for the rest.
            selectSleep(0, idleMicroseconds);
            continue;
        }
        // The source hands out whole 16-bit samples, aligned for them.
        const auto* samples = reinterpret_cast<const std::int16_t*>(source.encoderDataPtr(this));
        int consumed = 0;
        int produced = 0;
        const int r = m_kit.encode(samples, count, consumed, output.get(), outputBlockBytes, produced);
        if (r != 0)
        {
            produced = 0;
            noteFailure(r, "operator()");
        }
        else
        {
            m_failuresInRow = 0;
        }
        consumed = std::clamp(consumed, 0, count);
        // The source counts bytes, the codec 16-bit samples. This is reported after a failed call
        // too, so samples the kit took are not offered again, and it comes before the return
        // below, so a reopened codec starts with what follows them.
        source.encoderDataConsumed(this, consumed * 2);
        if (m_failuresInRow >= failuresBeforeReopen)
        {
            processLog(makeWarningMessage(logTag + "reopening the codec after " +
                                          std::to_string(m_failuresInRow) + " failed calls in a row"));
            // Gives the reopened codec the full number of attempts again.
            m_failuresInRow = 0;
            m_kit.close();
            return;
        }
        if (produced > 0)
        {
            const auto length = static_cast<std::uint32_t>(produced);
            // Waits until the whole block fits, so it is never written in part. Meanwhile no PCM
            // is taken from the source, and on a quit the block is dropped.
            while (m_circBuff.freeSpaceLocked() < length)
            {
                if (quitRequested())
                {
                    return;
                }
                m_circBuff.waitForSpace(length, waitStepMilliseconds);
            }
            // The wait above has already seen enough room, so a short write is an internal error;
            // the exception ends the encoder in operator().
            if (m_circBuff.write(output.get(), length) != length)
            {
                throw std::runtime_error("operator() internal error, m_circBuff.write(out,length) != length");
            }
        }
        else if (consumed == 0)
        {
            selectSleep(0, idleMicroseconds);
        }
    }
}

void aacenc::operator()()
{
    // No exception leaves the thread's function. Both handlers mark the ring as failed and
    // unregister the encoder, which an ordinary quit does not do.
    try
    {
        if (pcmSource() == nullptr)
        {
            throw std::logic_error("operator() encoder has no PCM source");
        }
        while (!quitRequested())
        {
            setup();
            logInfo("AAC setup complete");
            encodeLoop();
        }
    }
    catch (const std::exception& e)
    {
        processLog(makeErrorMessage(e.what()));
        m_circBuff.setProducerFailed();
        unregister();
    }
    catch (...)
    {
        processLog(makeErrorMessage("operator() Unknown exception"));
        m_circBuff.setProducerFailed();
        unregister();
    }
    logInfo("Exiting encoder thread");
}

// Input is encoded without draining, so the kit may keep the end of it until more arrives. A final
// call with inputBytes 0 brings that out; the result is the number of bytes written by this call.
int aacenc::demand_process(const std::int16_t* samples, int inputBytes, unsigned char* output,
                           int outputCapacity)
{
    if (outputCapacity <= 0)
    {
        throw std::runtime_error("demand_process output buffer overflow");
    }
    // A stereo sample frame is 4 bytes, so 4096 bytes pass and 4098 are refused.
    if (inputBytes < 0 || inputBytes % (2 * m_channels) != 0)
    {
        throw std::runtime_error("demand_process input is not a whole number of sample frames");
    }
    setup();
    int capacity = outputCapacity;
    int total = 0;
    if (inputBytes == 0)
    {
        for (;;)
        {
            int consumed = 0;
            int produced = 0;
            if (m_kit.encode(nullptr, 0, consumed, output, capacity, produced) != 0)
            {
                throw std::runtime_error("demand_process encoding failure");
            }
            if (produced > capacity)
            {
                throw std::runtime_error("demand_process buffer overflow");
            }
            // An empty result is the kit's sign that draining is complete.
            if (produced == 0)
            {
                return total;
            }
            capacity -= produced;
            // The end shows only in one more, empty call, which needs room as well. The buffer
            // must therefore be larger than the drained output; an exact fit throws.
            if (capacity == 0)
            {
                throw std::runtime_error("demand_process output buffer overflow");
            }
            total += produced;
            output += produced;
        }
    }
    int remaining = inputBytes / 2;
    for (;;)
    {
        const int count = std::min(remaining, m_inputCount);
        int consumed = 0;
        int produced = 0;
        if (m_kit.encode(samples, count, consumed, output, capacity, produced) != 0)
        {
            throw std::runtime_error("demand_process encoding failure");
        }
        if (produced > capacity)
        {
            throw std::runtime_error("demand_process buffer overflow");
        }
        total += produced;
        // With a frame size of 2048, 5000 samples go in as 2048, 2048 and 904; the last 904 stay
        // staged in the kit when this returns.
        remaining -= std::clamp(consumed, 0, count);
        // Tested before the room left, so the last piece of input may fill the buffer exactly.
        if (remaining == 0)
        {
            return total;
        }
        capacity -= produced;
        if (capacity == 0)
        {
            throw std::runtime_error("demand_process output buffer overflow");
        }
        output += produced;
        samples += consumed;
        // Without progress the same call would repeat for ever.
        if (consumed == 0 && produced == 0)
        {
            throw std::runtime_error("demand_process encoding failure");
        }
    }
}
