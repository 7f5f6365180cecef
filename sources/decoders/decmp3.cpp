#include "sources/decoders/decmp3.h"

#include "config/access/config.h"
#include "metadata/model/metadata.h"
#include "metadata/id3/id3Tags.h"
#include "metadata/id3/id3v2Header.h"
#include "runtime/logging/message.h"
#include "runtime/buffers/circularBuffer.h"
#include "runtime/logging/processLogger.h"
#include "runtime/sync/sleep.h"
#include "sources/decoders/decodedFormat.h"
#include "sources/decoders/fileErrorText.h"
#include "sources/interfaces/liveBuffers.h"
#include "sources/decoders/mpegFrameHeader.h"
#include "sources/pcm/pcmCallbacks.h"
#include "sources/decoders/unsupportedSource.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <sys/types.h>

decmp3::decmp3()
    : m_logTag("[MP3 DECODE] " + std::to_string(std::rand())), m_feed(feedBytes), m_pcm(feedBytes / 2)
{
    if (mp3decFailed(m_kit.open()))
    {
        throw std::runtime_error("Error opening mp3 decoder instance");
    }
    if (gConfig.mp3decdebug())
    {
        processLog(makeDebugMessage(m_logTag + " decoding with " + mp3decKit::libraryName()));
    }
}

fileInfo decmp3::getFileInfo(FILE* file, const uniString::utf8& path, metadata& tags, pcmCallback_t callback)
{
    m_callback = callback;
    fileInfo info;
    try
    {
        calculateFileLength(path, file, tags, info.streamSize, info.lengthSeconds);
    }
    catch (const std::runtime_error& e)
    {
        throw std::runtime_error(namingFile(e.what(), path));
    }
    // A file with nothing the kit can decode would "play" in no time, and a
    // playlist of them would spin for ever: it is a bad file, as it is for
    // the other formats.
    if (!bufferHoldsAudio())
    {
        throw std::runtime_error(m_logTag + " No MPEG audio in the first " + std::to_string(fileBufferBytes) +
                                 " bytes of " + path.toStdString());
    }
    return info;
}

bool decmp3::bufferHoldsAudio() const
{
    mp3decKit probe;
    if (mp3decFailed(probe.open()))
    {
        throw std::runtime_error("Error opening mp3 decoder instance");
    }
    std::vector<int16_t> pcm(feedBytes / 2);
    std::size_t at = 0;
    for (;;)
    {
        std::size_t free = 0;
        if (mp3decFailed(probe.getInputFree(free)))
        {
            throw std::runtime_error("Error getting free input space in mp3 decoder");
        }
        const std::size_t n = std::min(free, m_fill - at);
        std::size_t used = 0;
        if (n > 0 && mp3decFailed(probe.fill(m_fileBuffer.data() + at, n, used)))
        {
            throw std::runtime_error("Error calling mp3decFill()");
        }
        at += n;
        std::size_t out = 0;
        if (mp3decFailed(probe.decode(pcm.data(), feedBytes, out)))
        {
            throw std::runtime_error("Error calling mp3decDecode()");
        }
        if (out > 0)
        {
            return true;
        }
        // Nothing more went in and nothing came out: the bytes hold no frame.
        if (n == 0)
        {
            return false;
        }
    }
}

void decmp3::calculateFileLength(const uniString::utf8& path, FILE* file, metadata& tags, int64_t& streamSize,
                                 double& lengthSeconds)
{
    m_fileBuffer.assign(fileBufferBytes, 0);

    uint64_t fileSize = 0;
    if (fseeko(file, 0, SEEK_END) == 0)
    {
        const off_t end = ftello(file);
        fileSize = end < 0 ? 0 : static_cast<uint64_t>(end);
    }

    uint64_t tagSize = 0;
    uint64_t tagPosition = 0;
    {
        int foundSize = 0;
        int foundPosition = 0;
        if (readID3Tags(path, file, foundSize, foundPosition, tags))
        {
            tagSize = foundSize > 0 ? static_cast<uint64_t>(foundSize) : 0;
            tagPosition = foundPosition > 0 ? static_cast<uint64_t>(foundPosition) : 0;
        }
        else
        {
            tags.clear();
        }
    }

    // The leading tag's own header decides how much to skip, also when its
    // frames could not be read: the kit would otherwise wait for the bytes
    // it claims. A tag that claims more than the file holds is a broken
    // file, not one without audio.
    const uint64_t claimed = ID3V2::claimedTagBytes(file);
    if (claimed > fileSize)
    {
        throw std::runtime_error(m_logTag + " The ID3v2 tag of " + path.toStdString() + " claims " +
                                 std::to_string(claimed) + " bytes, more than the file's " +
                                 std::to_string(fileSize));
    }
    uint64_t leading = claimed > 0 ? claimed : (tagPosition == 0 ? std::min(tagSize, fileSize) : 0);
    // Taggers that prepend a new tag without removing the old one leave
    // further tags before the audio; a cover picture in one holds bytes that
    // look like a frame sync (a JPEG's FF E0), which would hide the first
    // frame. The kit skips them as well.
    if (claimed > 0)
    {
        for (uint64_t next = ID3V2::claimedTagBytes(file, leading); next > 0 && next <= fileSize - leading;
             next = ID3V2::claimedTagBytes(file, leading))
        {
            leading += next;
        }
    }
    const uint64_t trailing = tagPosition > 0 ? tagSize : 0;
    const uint64_t audioBytes = fileSize > leading + trailing ? fileSize - leading - trailing : 0;
    const uint64_t audioStart = leading;
    if (fseeko(file, static_cast<off_t>(audioStart), SEEK_SET) != 0)
    {
        throw std::runtime_error(m_logTag + " Could not seek to the audio of " + path.toStdString());
    }

    m_audioRemaining = audioBytes;
    m_fill = std::fread(m_fileBuffer.data(), 1,
                        static_cast<std::size_t>(std::min<uint64_t>(fileBufferBytes, audioBytes)), file);
    const mpegFrameHeader header = scanMPEGFrames(m_fileBuffer.data(), m_fill);
    if (header.found)
    {
        lengthSeconds = static_cast<double>(audioBytes) * 8.0 / header.bitRate;
    }
    else
    {
        processLog(makeWarningMessage(m_logTag + " Could not calculate file length (" + path.toStdString() + ")"));
    }
    m_audioRemaining -= m_fill;
    streamSize = static_cast<int64_t>(audioBytes);
    m_readPosition = 0;
    m_file = file;
    m_inputExhausted = false;
}

std::size_t decmp3::readFile(unsigned char* destination, std::size_t wanted)
{
    std::size_t copied = 0;
    while (copied < wanted)
    {
        const std::size_t piece = std::min(wanted - copied, m_fill - m_readPosition);
        std::copy_n(m_fileBuffer.data() + m_readPosition, piece, destination + copied);
        m_readPosition += piece;
        copied += piece;
        if (m_readPosition < m_fill)
        {
            continue;
        }
        if (m_audioRemaining == 0 || m_file == nullptr)
        {
            break;
        }
        const auto refill = static_cast<std::size_t>(std::min<uint64_t>(fileBufferBytes, m_audioRemaining));
        m_fill = std::fread(m_fileBuffer.data(), 1, refill, m_file);
        m_readPosition = 0;
        if (m_fill == 0)
        {
            // The file turned out shorter than measured: that is its end.
            m_audioRemaining = 0;
            break;
        }
        m_audioRemaining -= m_fill;
    }
    return copied;
}

bool decmp3::diskDecode()
{
    std::size_t free = 0;
    if (mp3decFailed(m_kit.getInputFree(free)))
    {
        throw std::runtime_error("Error getting free input space in mp3 decoder");
    }
    const std::size_t amount = std::min(free, feedBytes);
    const std::size_t n = m_fileBuffer.empty() ? 0 : readFile(m_feed.data(), amount);
    const bool endNow = !m_inputExhausted && n < amount;
    if (n < amount)
    {
        m_inputExhausted = true;
    }
    if (n > 0)
    {
        fillKit(n, free, false);
    }
    if (endNow && mp3decFailed(m_kit.setInputEof()))
    {
        throw std::runtime_error("Error calling mp3decSetInputEof()");
    }
    std::size_t out = 0;
    if (mp3decFailed(m_kit.decode(m_pcm.data(), feedBytes, out)))
    {
        throw std::runtime_error("Error calling mp3decDecode()");
    }
    if (out == 0)
    {
        // A kit that holds all the input it takes and still gives nothing
        // would be fed nothing more: without this the file never ends.
        if (free == 0 && !m_inputExhausted)
        {
            throw std::runtime_error(m_logTag + " The decoder holds a full input and gives no audio");
        }
        return !m_inputExhausted;
    }
    if (gConfig.mp3decdebug())
    {
        processLog(makeDebugMessage(m_logTag + " decoded bytes=" + std::to_string(out)));
    }
    handOn(m_callback, out, "diskDecodeError getting decoded stream information");
    return true;
}

void decmp3::feedDecode(circularBuffer& live, pcmCallback_t callback)
{
    // The live stream stays in its ring until the kit needs it: what the
    // kit holds is no longer the stream's owner's to cut (a DJ kicked while
    // its show plays out) and would be heard after the cut, for minutes at
    // a low bitrate if the kit took all it can hold.
    std::size_t out = 0;
    if (mp3decFailed(m_kit.decode(m_pcm.data(), feedBytes, out)))
    {
        throw std::runtime_error("Error calling mp3decDecode()");
    }
    for (std::size_t fed = 0; out == 0 && fed < feedBytes;)
    {
        std::size_t free = 0;
        if (mp3decFailed(m_kit.getInputFree(free)))
        {
            throw std::runtime_error("Error getting free input space in feed mp3 decoder");
        }
        const std::size_t amount =
            std::min({free, static_cast<std::size_t>(live.dataSizeLocked()), liveFeedBytes});
        if (amount == 0)
        {
            selectSleep(0, 10000);
            return;
        }
        fillKit(live.read(m_feed.data(), static_cast<uint32_t>(amount)), free, true);
        fed += amount;
        if (mp3decFailed(m_kit.decode(m_pcm.data(), feedBytes, out)))
        {
            throw std::runtime_error("Error calling mp3decDecode()");
        }
    }
    if (out == 0)
    {
        return;
    }
    handOn(callback, out, "feedDecodeError getting live decoded stream information");
}

bool decmp3::feedFinalize(pcmCallback_t callback)
{
    if (mp3decFailed(m_kit.setInputEof()))
    {
        throw std::runtime_error("Error calling mp3decSetInputEof()");
    }
    std::size_t out = 0;
    if (mp3decFailed(m_kit.decode(m_pcm.data(), feedBytes, out)))
    {
        throw std::runtime_error("Error calling mp3decDecode()");
    }
    if (out == 0)
    {
        return false;
    }
    handOn(callback, out, "feedFinalizeError getting live decoded stream information");
    return true;
}

void decmp3::fillKit(std::size_t n, std::size_t free, bool live)
{
    std::size_t used = 0;
    if (mp3decFailed(m_kit.fill(m_feed.data(), n, used)))
    {
        throw std::runtime_error(live ? "Error calling mp3decFill() in feed decoder"
                                      : "Error calling mp3decFill()");
    }
    if (used != n)
    {
        throw std::runtime_error(std::string(live ? "Unexpected result in live mp3decFill. amt_used ("
                                                  : "Unexpected result in mp3decFill. amt_used (") +
                                 std::to_string(used) + (live ? " != amt(" : " != amt_loaded(") +
                                 std::to_string(n) + ")  mp3FeedAmt=" + std::to_string(free));
    }
}

void decmp3::handOn(pcmCallback_t callback, std::size_t bytes, const char* missingFormatText)
{
    const mp3decStreamInfo* info = m_kit.getStreamInfo();
    if (info == nullptr)
    {
        throw std::runtime_error(missingFormatText);
    }
    decodedFormat::check(m_logTag, info->sampleRate, info->channels);
    if (callback != nullptr)
    {
        callback(info->sampleRate, info->channels, m_pcm.data(), static_cast<int>(bytes));
    }
}

void decmp3::djDecode()
{
    feedDecode(djLiveBuffer.require(), &djPcmCallback);
}

bool decmp3::djFinalize()
{
    return feedFinalize(&djPcmCallback);
}

void decmp3::relayDecode()
{
    feedDecode(relayLiveBuffer.require(), &relayPcmCallback);
}

bool decmp3::relayFinalize()
{
    return feedFinalize(&relayPcmCallback);
}

void decmp3::captureDecode()
{
    refuseCaptureSource("mp3");
}

bool decmp3::captureFinalize()
{
    refuseCaptureSource("mp3");
}
