/*
 * Reassembles framed messages from the socket and sorts them into audio, XML metadata and the
 * rest. The state machine goes from syncSearch to header to payload and back, with one receive per
 * time slice. The message grows in m_buffer from its sync byte on, and m_fill counts what has
 * arrived, so a message may be spread over many slices. Metadata pieces go through metadataPiece
 * to an assembler, and a joined document goes out through relayTitle.
 */
#include "sources/relay/relay_calyxtone2.h"

#include "metadata/model/metadataText.h"
#include "runtime/logging/message.h"
#include "runtime/text/stringUtil.h"
#include "sources/interfaces/metadataRecord.h"
#include "sources/relay/relayReceive.h"
#include "sources/relay/serverText.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace
{
constexpr unsigned char syncByte = 0x5A;
constexpr int headerBytes = 6;
constexpr int metadataXml = 0x3901;
constexpr int newMetadataXml = 0x3902;
constexpr int mostPieces = 32;

// The bytes are unsigned, so no sign spreads into the result: 0x39 and 0x01 give 0x3901.
int be16(const unsigned char* p)
{
    return (p[0] << 8) | p[1];
}
} // namespace

std::string tohex(unsigned short value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(value));
    return text;
}

// m_bufferSize is the limit for a whole message and never exceeds the array. A server that names
// nothing gets 16284 + 100 = 16384; one that names 16377 gets 16384 + 100 = 16484, exactly
// bufferBytes.
relay_calyxtone2::relay_calyxtone2(const std::string& contentType, int largestMessage, relayLines& lines)
    : relayStreamReader("Calyxtone 2", lines),
      m_name(contentType),
      m_bufferSize(std::max(std::clamp(largestMessage, 0, largestPayload) + 7, 16284) + 100)
{
}

std::size_t relay_calyxtone2::recv(int socket, std::size_t count)
{
    return relayReceive(socket, m_buffer.data() + m_fill, count);
}

void relay_calyxtone2::step(int socket, relayResult& result)
{
    switch (m_state)
    {
    case header:
        state_GetHeader(socket, result);
        break;
    case payload:
        handlePacket(socket, result);
        break;
    case syncSearch:
        syncSearchState(socket, result);
        break;
    default:
        throw std::runtime_error("Unknown state in timeSlice");
    }
}

void relay_calyxtone2::syncSearchState(int socket, relayResult& result)
{
    result.setRead();
    m_fill = 0;
    if (recv(socket, 1) == 0)
    {
        return;
    }
    if (m_buffer[0] == syncByte)
    {
        // The sync byte stays at index 0 and is counted, so the type is found at offset 2 and the
        // length at offset 4.
        m_fill = 1;
        m_state = header;
        return;
    }
    m_lines.log(makeWarningMessage("[SOURCERELAY] Sync search"), "[SOURCERELAY] Sync search");
}

void relay_calyxtone2::state_GetHeader(int socket, relayResult& result)
{
    result.setRead();
    m_fill += static_cast<int>(recv(socket, static_cast<std::size_t>(headerBytes - m_fill)));
    if (m_fill == headerBytes)
    {
        const int length = be16(&m_buffer[4]);
        // Checked before any payload is received, since handlePacket relies on the message fitting
        // the buffer. At the limit of 16384 a length of 16377 passes and 16378 throws, which
        // timeSlice reports as a failed connection.
        if (length + 7 > m_bufferSize)
        {
            throw std::runtime_error("Message of " + tos(length) + " bytes is larger than the stream allows");
        }
        m_state = payload;
    }
}

void relay_calyxtone2::handlePacket(int socket, relayResult& result)
{
    result.setRead();
    const int length = be16(&m_buffer[4]);
    // Six header bytes, the payload and one trailing byte, which is received but not examined. At
    // least one byte is therefore still due, even for an empty payload.
    const int whole = length + 7;
    m_fill += static_cast<int>(recv(socket, static_cast<std::size_t>(whole - m_fill)));
    if (m_fill < whole)
    {
        return;
    }
    const int type = be16(&m_buffer[2]);
    const unsigned char* body = &m_buffer[headerBytes];
    if (type > 0x6FFF)
    {
        writeRelayAudio(body, static_cast<std::size_t>(length));
    }
    else if (type == metadataXml || type == newMetadataXml)
    {
        metadataPiece(type, body, length);
    }
    else
    {
        m_lines.log(makeWarningMessage("[SOURCERELAY] Unsupported packet type " +
                                       tohex(static_cast<unsigned short>(type))),
                    "[SOURCERELAY] Unsupported packet type");
    }
    // Reached after refused metadata and unknown types too, so one bad message costs only itself
    // and the next byte is expected to be a sync byte.
    m_fill = 0;
    m_state = syncSearch;
}

void relay_calyxtone2::metadataPiece(int type, const unsigned char* piece, int length)
{
    // The piece starts with three 16-bit numbers, id, span and index, which take these six bytes.
    if (length < 6)
    {
        m_lines.error("Metadata packet size is too small");
        return;
    }
    // Each type has its own assembler, created at its first piece, so pieces of the two XML kinds
    // do not mix.
    kbarMetadataAssembler& pieces = m_pieces[type];
    const int id = be16(piece);
    const int span = be16(piece + 2);
    const int index = be16(piece + 4);
    if (span < 1 || span > mostPieces)
    {
        m_lines.error("Metadata has out of range span " + tos(span));
        return;
    }
    if (index < 1 || index > mostPieces)
    {
        m_lines.error("Metadata index is out of range " + tos(index));
        return;
    }
    // Pieces count from 1, so in a span of 2 the indexes 1 and 2 are taken and 3 is refused.
    if (span < index)
    {
        m_lines.error("Metadata index is greater than span " + tos(span) + "/" + tos(index));
        return;
    }
    std::string text(reinterpret_cast<const char*>(piece + 6), static_cast<std::size_t>(length - 6));
    // Trailing zeros are removed from each piece, or they would end up in the middle of the joined
    // document.
    while (!text.empty() && text.back() == '\0')
    {
        text.pop_back();
    }
    const std::optional<std::string> document = pieces.add(id, span, index, text);
    if (!document)
    {
        return;
    }
    metadataRecord record;
    record.rawMetadata = xmlDocumentUtf8OrLatin1(*document);
    record.metadataXml = type == metadataXml;
    record.newMetadataXml = type == newMetadataXml;
    relayTitle(record, makeInfoMessage("[SOURCERELAY] Relaying metadata." + printableServerText(*document)),
               "[SOURCERELAY] Relaying metadata");
}
