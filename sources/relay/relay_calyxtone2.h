#pragma once

#include "sources/kessabar/kbarMetadataAssembler.h"
#include "sources/relay/relayStreamReader.h"

#include <array>
#include <map>
#include <string>

// Reads a framed (Kessabar) stream for the relay: sync byte 0x5A, a reserved
// byte, a 16-bit type, a 16-bit payload length, the payload and a trailing
// byte. Audio messages (types above 0x6FFF) go into the relay live ring; XML
// metadata pieces (0x3901, 0x3902) are joined per type and handed on as the
// relay source's metadata; anything else is skipped with a warning. Deleting
// the object empties the relay live ring and removes the relay's metadata.
class relay_calyxtone2 : public relayStreamReader
{
public:
    // The largest message the server named (0-16377; 0 when it named none);
    // the relay thread's lines outlive the reader.
    relay_calyxtone2(const std::string& contentType, int largestMessage, relayLines& lines);

    // The largest payload any framed message may carry.
    static constexpr int largestPayload = 16377;

private:
    enum state : int
    {
        syncSearch = 0,
        header = 1,
        payload = 2
    };
    // Room for the largest message there can be, whatever the server says.
    static constexpr std::size_t bufferBytes = largestPayload + 7 + 100;

    void syncSearchState(int socket, relayResult& result);
    void state_GetHeader(int socket, relayResult& result);
    void handlePacket(int socket, relayResult& result);
    void metadataPiece(int type, const unsigned char* piece, int length);
    std::size_t recv(int socket, std::size_t count);
    void step(int socket, relayResult& result) override;

    int m_state = syncSearch;
    std::string m_name;
    int m_bufferSize;
    std::array<unsigned char, bufferBytes> m_buffer{};
    int m_fill = 0;
    std::map<int, kbarMetadataAssembler> m_pieces;
};

// A 16-bit number as lower-case hexadecimal without leading zeros.
std::string tohex(unsigned short value);
