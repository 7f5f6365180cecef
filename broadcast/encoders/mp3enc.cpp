/*
 * Converts 16-bit PCM to float blocks and feeds them to the LAME kit, either in a thread loop or
 * on demand. In the loop, PCM comes from the source, load converts it, encodeStep encodes it piece
 * by piece, and the result goes into the output ring. demand_process uses the same load and
 * encodeStep but writes to the caller's buffer. Both paths share the float block and the running
 * byte counts, from which the achieved bitrate is worked out. Failures travel as exceptions, which
 * operator() turns into a failed flag on the ring.
 */
#include "broadcast/encoders/mp3enc.h"

#include "broadcast/encoders/encoderPcmSource.h"
#include "config/access/config.h"
#include "runtime/logging/message.h"
#include "runtime/logging/processLogger.h"
#include "runtime/sync/quitFlag.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace
{
// Both waits are woken by the other side and by a quit request; a wake-up
// that went astray costs at most this long.
constexpr int waitStepMilliseconds = 100;
// The measured bitrate is published once this much PCM has been encoded.
constexpr std::uint64_t measureAfterBytes = 1000000;

void logInfo(const std::string& text)
{
    processLog(makeInfoMessage(text));
}
} // namespace

mp3enc::mp3enc(encoderPcmSource* source, int samplerate, int channels, int bitrate, int quality, int mode)
    : encoderBase(source, samplerate, channels), m_samplerate(samplerate), m_channels(channels),
      m_bitrate(bitrate), m_quality(quality), m_mode(mode),
      m_prefix("[MP3ENC] " + std::to_string(std::rand()) + "/" + std::to_string(samplerate) + "/" +
               std::to_string(channels) + "/" + std::to_string(bitrate))
{
}

mp3enc::~mp3enc()
{
    // Without input there is no duration to divide by, so nothing is logged.
    if (m_pcmBytesIn != 0)
    {
        // Bits out over seconds in, kept in integers: the 16 is 8 bits per byte times 2 bytes per
        // sample. At 48000 Hz stereo, 1152000 bytes in (6 seconds) and 96000 bytes out give
        // 128000.
        const std::uint64_t bps = static_cast<std::uint64_t>(m_bytesOut) * 16u *
                                  static_cast<std::uint64_t>(m_samplerate) *
                                  static_cast<std::uint64_t>(m_channels) / m_pcmBytesIn;
        logInfo(m_prefix + " bIn=" + std::to_string(m_pcmBytesIn) + " bOut=" + std::to_string(m_bytesOut) +
                " bps=" + std::to_string(bps) + " Bps=" + std::to_string(bps / 8));
    }
}

void mp3enc::mp3Setup()
{
    // After prime has opened the codec, the calls from the thread and from demand_process end
    // here.
    if (m_kit.isOpen())
    {
        return;
    }
    if (!m_floatBlock)
    {
        m_floatBlock = std::make_unique<float[]>(maxLoadBytes);
    }
    const auto info = lameEncoder::libInfo();
    logInfo(m_prefix + " LAME MP3 Encoder V" + info.version + " (" + info.build + ")");
    const int r = m_kit.open(m_samplerate, m_bitrate, m_channels, m_quality, m_mode);
    if (r != 0)
    {
        throw std::runtime_error("mp3Setup Error opening mp3 encoder instance. code=" + std::to_string(r) +
                                 " (" + lameEncoder::describe(r) + ")");
    }
    // A failed init has closed the kit, so a later call begins again with open.
    if (m_kit.init(m_frameWord) != 0)
    {
        throw std::runtime_error("mp3Setup Error initializing mp3 encoder instance.");
    }
}

void mp3enc::prime()
{
    mp3Setup();
}

int mp3enc::load(const void* samples, int bytes)
{
    const int frameBytes = 2 * m_channels;
    int n = std::min(bytes, maxLoadBytes);
    // Cuts to whole sample frames so the channels stay aligned. In stereo a frame is 4 bytes, so
    // 4099 bytes become 4096 and the rest stays with the caller.
    n -= n % frameBytes;
    // Maps the 16-bit range into [-1, 1): -32768 becomes -1.0 and 32767 just under 1.
    constexpr float scale = 1.0f / 32768.0f;
    const auto* bytesIn = static_cast<const unsigned char*>(samples);
    for (int i = 0; i < n / 2; ++i)
    {
        // Copied out, as the PCM arrives as bytes in host order.
        std::int16_t sample = 0;
        std::memcpy(&sample, bytesIn + 2 * i, sizeof sample);
        m_floatBlock[static_cast<std::size_t>(i)] = static_cast<float>(sample) * scale;
    }
    return n;
}

// Position and left count samples of all channels together, not bytes. The kit lowers left by what
// it took, and callers move position on by the same amount. A left of 0 asks the kit to drain.
std::size_t mp3enc::encodeStep(unsigned& left, unsigned position, unsigned char* output, std::size_t capacity,
                               const char* where)
{
    const unsigned before = left;
    m_frameWord = 0;
    std::size_t produced = 0;
    if (m_kit.encodeFrame(m_floatBlock.get() + position, left, m_frameWord, capacity, output, produced) != 0)
    {
        throw std::runtime_error(std::string(where) + " Encoding failed");
    }
    // Two bytes for each sample taken; a drain takes none and adds output alone.
    m_pcmBytesIn += static_cast<std::uint64_t>(before - left) * 2u;
    m_bytesOut += static_cast<std::int64_t>(produced);
    return produced;
}

void mp3enc::measure()
{
    // Early figures would mislead, as LAME holds back output at first. At 48000 Hz stereo, 192000
    // bytes a second, the limit is passed after about 5.2 seconds.
    if (m_pcmBytesIn > measureAfterBytes)
    {
        const double seconds =
            static_cast<double>(m_pcmBytesIn) / (static_cast<double>(m_samplerate) * m_channels * 2.0);
        m_circBuff.setMeasuredBitrate(static_cast<double>(m_bytesOut) * 8.0 / seconds);
    }
}

void mp3enc::encodeLoop()
{
    auto output = std::make_unique<unsigned char[]>(outputBlockBytes);
    encoderPcmSource& source = *pcmSource();
    unsigned left = 0;
    unsigned position = 0;
    while (!quitRequested())
    {
        const unsigned entry = left;
        int loaded = 0;
        int waitCycles = 0;
        // New PCM is fetched only when the block is used up. A full stereo load of 65536 bytes
        // gives 32768 samples; with frames of 1152 per channel that is 14 steps of 2304 and a last
        // one of 512.
        if (left == 0)
        {
            while (source.encoderDataAvailable(this) == 0)
            {
                if (quitRequested())
                {
                    return;
                }
                // The answer is ignored because the loop condition asks again; the short step also
                // bounds how long a missed quit can go unnoticed.
                source.waitEncoderData(this, waitStepMilliseconds);
                ++waitCycles;
            }
            loaded = source.encoderDataAvailable(this);
            const int n = load(source.encoderDataPtr(this), loaded);
            // Comes after load, since the source's pointer is valid only until this call.
            // Reporting n rather than loaded leaves an unconverted tail pending.
            source.encoderDataConsumed(this, n);
            left = static_cast<unsigned>(n / 2);
            position = 0;
        }
        const unsigned before = left;
        const std::size_t produced = encodeStep(left, position, output.get(), outputBlockBytes, "operator()");
        int outWaitCycles = 0;
        if (produced > 0)
        {
            // The block goes in whole or not at all. While the ring is full the loop takes no more
            // PCM, and a quit during the wait abandons this block.
            while (m_circBuff.freeSpaceLocked() < produced)
            {
                if (quitRequested())
                {
                    return;
                }
                m_circBuff.waitForSpace(static_cast<std::uint32_t>(produced), waitStepMilliseconds);
                ++outWaitCycles;
            }
            // This thread is the ring's writer, so free space cannot shrink after the wait; a
            // short write means broken bookkeeping.
            if (m_circBuff.write(output.get(), static_cast<std::uint32_t>(produced)) != produced)
            {
                throw std::runtime_error("operator() internal error, "
                                         "m_circBuff.write(mp3_output_buffer,output_bytes) != output_bytes");
            }
        }
        measure();
        if (gConfig.mp3encdebug())
        {
            processLog(makeDebugMessage(m_prefix + " wait cycles=" + std::to_string(waitCycles) +
                                        " entry bytes=" + std::to_string(entry * 2) +
                                        " bytes_loaded_from_link=" + std::to_string(loaded) +
                                        " bytes generated=" + std::to_string(produced) + " left=" +
                                        std::to_string(left * 2) + " srfnf=" + std::to_string(m_frameWord) +
                                        " out wait cycles=" + std::to_string(outWaitCycles)));
        }
        position += before - left;
    }
}

// No exception leaves the thread function. A failure is logged, flagged on the ring and followed
// by unregistering, so the source stops serving this encoder. A quit skips all that and leaves
// unregistering to the base destructor.
void mp3enc::operator()()
{
    try
    {
        if (pcmSource() == nullptr)
        {
            throw std::logic_error("operator() encoder has no PCM source");
        }
        if (!quitRequested())
        {
            mp3Setup();
            logInfo(m_prefix + " MP3 setup complete");
            encodeLoop();
        }
    }
    catch (const std::exception& e)
    {
        processLog(makeErrorMessage(m_prefix + " " + e.what()));
        m_circBuff.setProducerFailed();
        unregister();
    }
    catch (...)
    {
        processLog(makeErrorMessage(m_prefix + " Unknown exception"));
        m_circBuff.setProducerFailed();
        unregister();
    }
    logInfo(m_prefix + " Exiting encoder thread");
}

int mp3enc::demand_process(const std::int16_t* samples, int inputBytes, unsigned char* output,
                           int outputCapacity)
{
    // Input has to be whole sample frames, a multiple of 4 bytes in stereo. load then takes
    // something on every pass and the loop below cannot stall on a leftover.
    if (outputCapacity <= 0 || inputBytes < 0 || inputBytes % (2 * m_channels) != 0)
    {
        throw std::runtime_error("demand_process output buffer exceeded");
    }
    mp3Setup();
    std::size_t capacity = static_cast<std::size_t>(outputCapacity);
    int total = 0;
    // Draining ends the stream: the kit stays open but refuses further samples, so this has to be
    // the last call for a file.
    if (inputBytes == 0)
    {
        for (;;)
        {
            unsigned none = 0;
            const std::size_t produced = encodeStep(none, 0, output, capacity, "demand_process");
            total += static_cast<int>(produced);
            if (produced == 0)
            {
                return total;
            }
            capacity -= produced;
            output += produced;
            // The closing call that reports 0 bytes still needs room, since the kit rejects a
            // capacity of 0. An output filled exactly therefore counts as exceeded here.
            if (capacity == 0)
            {
                throw std::runtime_error("demand_process output buffer exceeded");
            }
        }
    }
    unsigned left = 0;
    unsigned position = 0;
    int remaining = inputBytes;
    for (;;)
    {
        if (left == 0)
        {
            const int n = load(samples, remaining);
            // n is in bytes while samples points to 16-bit values, hence the half.
            samples += n / 2;
            remaining -= n;
            left = static_cast<unsigned>(n / 2);
            position = 0;
        }
        const unsigned before = left;
        const std::size_t produced = encodeStep(left, position, output, capacity, "demand_process");
        total += static_cast<int>(produced);
        // Tested before the capacity, so the last step may fill the output to its final byte.
        if (remaining == 0 && left == 0)
        {
            return total;
        }
        capacity -= produced;
        if (capacity == 0)
        {
            throw std::runtime_error("demand_process output buffer exceeded");
        }
        output += produced;
        position += before - left;
    }
}
