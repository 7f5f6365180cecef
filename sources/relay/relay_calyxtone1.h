#pragma once

#include "sources/relay/relayStreamReader.h"

#include <array>
#include <string>

// Reads an ICY stream for the relay: blocks of audio of the metadata
// interval's length, each followed by a length byte and that many 16-byte
// units of metadata, whose StreamTitle becomes the relay source's title.
// Without an interval the stream is audio only. Deleting the object empties
// the relay live ring and removes the relay's metadata.
class relay_calyxtone1 : public relayStreamReader
{
public:
    // The interval is 1-65536, or -1 for a stream without metadata blocks;
    // the relay thread's lines outlive the reader.
    relay_calyxtone1(const std::string& contentType, int metaInterval, relayLines& lines);

private:
    enum state : int
    {
        audioData = 0,
        metadataLength = 1,
        metadataBlock = 2
    };
    // Every receive fits here: at most one such chunk of audio, or the
    // largest metadata block (255 * 16) with its terminating zero.
    static constexpr std::size_t chunkBytes = 4096;

    void state_GetData(int socket, relayResult& result);
    void state_GetMetadataLength(int socket, relayResult& result);
    void relayMetadata(int socket, relayResult& result);
    std::size_t recv(int socket, std::size_t count);
    void step(int socket, relayResult& result) override;

    std::string m_name;
    int m_blockLeft = 0;
    int m_metaInterval = -1;
    int m_state = audioData;
    std::array<char, chunkBytes> m_buffer{};
    int m_fill = 0;
    int m_metaLength = 0;
};
