#pragma once
// The framed Kessabar 2.x messages as the broadcaster speaks them: the
// frame's sizes and message types under the broadcaster's names, and the
// reply parser (payload text split at ":"). Forming frames and the XTEA hex
// cipher of the 2.1 login are the receiver's own (kbarFrame), shared.
// Threading: reentrant.

#include "sources/kessabar/kbarFrame.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kbarMessage
{

constexpr unsigned char syncByte = kbarFrame::syncByte;
constexpr int headerBytes = static_cast<int>(kbarFrame::headerBytes);
// The largest payload of any frame, and so the largest frame.
constexpr int maxPayload = static_cast<int>(kbarFrame::maxPayload);
constexpr int maxFrame = static_cast<int>(kbarFrame::maxFrame);

enum type : std::uint16_t
{
    authenticate = kbarFrame::AUTHENTICATIONREQUEST,
    broadcastSetup = kbarFrame::BROADCASTSETUP,
    negotiateBuffer = kbarFrame::NEGOTIATEBUFFERSIZE,
    standby = kbarFrame::STANDBY,
    flushMetadata = kbarFrame::FLUSHCACHEDMETADATA,
    negotiatePayload = kbarFrame::MAX_PAYLOAD_SIZE,
    cipher = kbarFrame::CIPHER,
    mimeType = kbarFrame::MSGMIMETYPE,
    specialFile = kbarFrame::FILETRANSFERBEGIN,
    specialFileData = kbarFrame::FILETRANSFERDATA,
    icyName = kbarFrame::ICYNAME,
    icyGenre = kbarFrame::ICYGENRE,
    icyUrl = kbarFrame::ICYURL,
    icyPub = kbarFrame::ICYPUB,
    radioMetadata = kbarFrame::METADATAXML,
    newMetadata = kbarFrame::METADATAXMLNEW,
    dataMp3 = kbarFrame::MP3DATA,
    dataVlb = kbarFrame::VLBDATA,
    dataAac = kbarFrame::AACDATA,
    dataOgg = kbarFrame::OGGDATA,
};

// The fields of a received reply frame of count bytes; type receives its
// message type. Throws the broadcaster's texts for a malformed frame.
std::vector<std::string> parseResponse(const unsigned char* bytes, int count, std::uint16_t& type);

} // namespace kbarMessage
