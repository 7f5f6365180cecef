/*
 * Decodes Ogg Vorbis into blocks of 16-bit samples and pushes them to a callback. getFileInfo has
 * to run first: it opens the stream, reads tags and length, and decodes one block ahead, so that a
 * file that cannot be decoded fails there and not during playback. Each diskDecode call then
 * delivers one block, starting with the one already waiting. The DJ, relay and capture entry
 * points refuse.
 */
#include "sources/decoders/decogg.h"

#include "metadata/model/metadata.h"
#include "metadata/vorbis/vorbisCommentReader.h"
#include "metadata/vorbis/vorbisCommentExtras.h"
#include "runtime/logging/message.h"
#include "runtime/logging/processLogger.h"
#include "sources/decoders/decodedFormat.h"
#include "sources/decoders/fileErrorText.h"
#include "sources/decoders/unsupportedSource.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <stdexcept>

namespace
{

const char* const logPrefix = "[OGG DECODE]";

void checkStreamFormat(const vorbis_info* info)
{
    // The rate is a long and may be wider than int. Clamping before the cast keeps a huge value
    // out of range: 4295011396 would otherwise wrap to 44100 on a 64-bit long and pass.
    decodedFormat::check(logPrefix, static_cast<int>(std::min<long>(info->rate, INT32_MAX)), info->channels);
}

} // namespace

fileInfo decogg::getFileInfo(FILE* file, const uniString::utf8& path, metadata& tags, pcmCallback_t callback)
{
    m_callback = callback;
    fileInfo info;
    try
    {
        calculateFileLength(path, file, tags, info.streamSize, info.lengthSeconds);
        const long got = readBlock();
        if (got < 0)
        {
            throw std::runtime_error("OGG read error");
        }
        // Keeps the size of the block now in m_pcm, so the first diskDecode delivers it instead of
        // reading over it.
        m_pending = static_cast<std::size_t>(got);
    }
    catch (const std::runtime_error& e)
    {
        throw std::runtime_error(namingFile(e.what(), path));
    }
    return info;
}

void decogg::calculateFileLength(const uniString::utf8& path, FILE* file, metadata& tags, int64_t& streamSize,
                                 double& lengthSeconds)
{
    const int result = m_vorbis.open(file);
    if (result != 0)
    {
        throw std::runtime_error(oggVorbisFile::errorText(result));
    }
    OggVorbis_File* state = m_vorbis.get();
    const vorbis_info* first = ov_info(state, -1);
    if (first == nullptr)
    {
        throw std::runtime_error("Could not get OGG Vorbis stream info");
    }
    checkStreamFormat(first);

    vorbisCommentExtras collector;
    collector.file = path.toStdString();
    const bool found = readOggComments(collector, ov_comment(state, -1), tags);
    collector.storeInto(tags);
    if (!found)
    {
        // With no comments read, the tags are emptied after storeInto, so nothing the collector
        // stored stays behind.
        tags.clear();
    }

    const double total = ov_time_total(state, -1);
    if (total == OV_EINVAL)
    {
        lengthSeconds = 0;
        processLog(makeWarningMessage(std::string(logPrefix) + " Could not calculate file length (" + path.toStdString() + ")"));
    }
    else
    {
        lengthSeconds = total;
    }
    streamSize = ov_pcm_total(state, -1);
}

long decogg::readBlock()
{
    constexpr int bigEndian = std::endian::native == std::endian::big ? 1 : 0;
    // Asks for signed 16-bit samples in host byte order. The result is a byte count that may be
    // below blockBytes, 0 at the end, or negative on error; m_currentStream receives the logical
    // stream the block came from.
    return ov_read(m_vorbis.get(), reinterpret_cast<char*>(m_pcm.data()), static_cast<int>(blockBytes),
                   bigEndian, 2, 1, &m_currentStream);
}

bool decogg::diskDecode()
{
    if (!m_vorbis.opened())
    {
        return false;
    }
    if (m_pending == 0)
    {
        const long got = readBlock();
        if (got < 0)
        {
            throw std::runtime_error("OGG read error");
        }
        if (got == 0)
        {
            return false;
        }
        m_pending = static_cast<std::size_t>(got);
    }
    // The format is looked up after the read, as m_currentStream describes the block now waiting.
    // It is checked on each block because a chained file can change it midway.
    const vorbis_info* info = ov_info(m_vorbis.get(), m_currentStream);
    if (info == nullptr)
    {
        throw std::runtime_error("Could not get OGG Vorbis stream info");
    }
    checkStreamFormat(info);
    const std::size_t bytes = m_pending;
    m_pending = 0;
    if (m_callback != nullptr)
    {
        m_callback(static_cast<int>(info->rate), info->channels, m_pcm.data(), static_cast<int>(bytes));
    }
    return true;
}

void decogg::djDecode()
{
    refuseDJSource("OGG");
}

bool decogg::djFinalize()
{
    // This call must not return, since the function has no value to give back. The other refusing
    // finalizers rely on the same.
    refuseDJSource("OGG");
}

void decogg::relayDecode()
{
    refuseRelaySource("OGG");
}

bool decogg::relayFinalize()
{
    refuseRelaySource("OGG");
}

void decogg::captureDecode()
{
    refuseCaptureSource("OGG");
}

bool decogg::captureFinalize()
{
    refuseCaptureSource("OGG");
}
