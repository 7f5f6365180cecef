/*
 * Splits an ICY stream into audio and titles with a three-state machine that makes one receive per
 * time slice. Audio goes straight to the live ring while m_blockLeft counts down to the next
 * length byte; that byte leads either to a metadata block or back to audio. The states share one
 * buffer, and m_fill keeps the progress of a metadata block that arrives over several slices.
 */
#include "sources/relay/relay_calyxtone1.h"

#include "runtime/logging/message.h"
#include "sources/relay/icyMetadata.h"
#include "sources/interfaces/metadataRecord.h"
#include "sources/relay/relayReceive.h"
#include "sources/relay/serverText.h"

#include <algorithm>
#include <stdexcept>

relay_calyxtone1::relay_calyxtone1(const std::string& contentType, int metaInterval, relayLines& lines)
    : relayStreamReader("Calyxtone 1", lines), m_name(contentType),
      m_metaInterval(metaInterval > 0 ? metaInterval : -1)
{
    // The stream begins with audio, so a full interval lies ahead of the first length byte.
    m_blockLeft = m_metaInterval;
}

// Writes behind the m_fill bytes already held and leaves m_fill alone; the caller keeps m_fill
// plus count within the buffer.
std::size_t relay_calyxtone1::recv(int socket, std::size_t count)
{
    return relayReceive(socket, m_buffer.data() + m_fill, count);
}

void relay_calyxtone1::step(int socket, relayResult& result)
{
    switch (m_state)
    {
    case audioData:
        state_GetData(socket, result);
        break;
    case metadataLength:
        state_GetMetadataLength(socket, result);
        break;
    case metadataBlock:
        relayMetadata(socket, result);
        break;
    default:
        throw std::runtime_error("Unknown state in timeSlice");
    }
}

void relay_calyxtone1::state_GetData(int socket, relayResult& result)
{
    result.setRead();
    m_fill = 0;
    std::size_t wanted = chunkBytes;
    if (m_metaInterval > 0)
    {
        // Never asks beyond the end of the audio block, or the length byte would be played as
        // audio. With an interval of 8192 and 1460 bytes received, 6732 remain and the next
        // request is 4096 again.
        wanted = std::min<std::size_t>(wanted, static_cast<std::size_t>(m_blockLeft));
    }
    const std::size_t n = recv(socket, wanted);
    if (n == 0)
    {
        return;
    }
    if (m_metaInterval > 0)
    {
        m_blockLeft -= static_cast<int>(n);
        if (m_blockLeft == 0)
        {
            m_state = metadataLength;
        }
    }
    writeRelayAudio(m_buffer.data(), n);
}

void relay_calyxtone1::state_GetMetadataLength(int socket, relayResult& result)
{
    result.setRead();
    m_fill = 0;
    if (recv(socket, 1) == 0)
    {
        return;
    }
    // The cast keeps bytes above 127 positive where char is signed: 3 gives 48 bytes, and 255
    // gives 4080, which still leaves room for the closing zero.
    m_metaLength = static_cast<unsigned char>(m_buffer[0]) * 16;
    if (m_metaLength != 0)
    {
        m_state = metadataBlock;
    }
    else
    {
        m_state = audioData;
        m_blockLeft = m_metaInterval;
    }
}

void relay_calyxtone1::relayMetadata(int socket, relayResult& result)
{
    result.setRead();
    const std::size_t n = recv(socket, static_cast<std::size_t>(m_metaLength - m_fill));
    if (n == 0)
    {
        return;
    }
    m_fill += static_cast<int>(n);
    if (m_fill < m_metaLength)
    {
        return;
    }
    m_buffer[static_cast<std::size_t>(m_metaLength)] = 0;
    // The state moves on before the title is examined, so a block without one also returns to
    // audio, and the last title stays in place.
    m_state = audioData;
    m_blockLeft = m_metaInterval;
    const std::optional<uniString::utf8> title = icyStreamTitle(m_buffer.data(), static_cast<std::size_t>(m_metaLength));
    if (!title)
    {
        return;
    }
    // The title travels as plain text: each sender encodes it for its wire.
    metadataRecord record;
    record.text = *title;
    record.plainTitle = true;
    relayTitle(record,
               makeInfoMessage("[SOURCERELAY] Relaying metadata (" + printableServerText(title->toStdString()) + ")"),
               "[SOURCERELAY] Relaying metadata");
}
