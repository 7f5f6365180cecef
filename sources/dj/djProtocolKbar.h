#pragma once

#include "runtime/buffers/sendBuffer.h"
#include "sources/dj/djProtocol.h"
#include "sources/dj/djRecording.h"
#include "sources/kessabar/kbarFrame.h"
#include "sources/kessabar/kbarMetadataAssembler.h"
#include "sources/dj/peerText.h"

#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <string>

// The server side of the framed DJ protocol on djport2: reads one frame per
// slice, answers every control message (ACK/NAK), learns the DJ's
// credentials from the authentication request (deciphered after a CIPHER
// request), copies audio frames into the DJ live buffer and the recording,
// and hands completed XML metadata documents on as the DJ's metadata. Every
// message but CIPHER and the authentication request needs the DJ manager's
// continue permission.
// Threading: the framed receiver's thread that owns it.
class djProtocolKbar : public djProtocol
{
public:
    enum state_t : int
    {
        EMPTY = 0,
        KILL = 1,
        GETMESSAGE = 2,
        SENDREPLY = 3,
        AUTHENTICATIONREQUEST = 4,
        CIPHER = 5,
        BROADCASTSETUP = 6,
        NEGOTIATEBUFFERSIZE = 7,
        STANDBY = 8,
        FLUSHCACHEDMETADATA = 9,
        LISTENERAUTHENTICATION = 10,
        MAX_PAYLOAD_SIZE = 11,
        MSGMIMETYPE = 12,
        TERMINATE = 13,
        ICYNAME = 14,
        ICYGENRE = 15,
        ICYURL = 16,
        ICYPUB = 17,
        METADATAXML = 18,
        METADATAXMLNEW = 19,
        FILETRANSFERBEGIN = 20,
        DATA = 21
    };

    djProtocolKbar(const std::string& peerAddress, int peerPort);
    ~djProtocolKbar() override;

private:
    timeSliceResult dispatch(socketOps::tSOCKET s) override;
    void killOnNextSlice() override;
    timeSliceResult stateGETMESSAGE(socketOps::tSOCKET s);
    timeSliceResult stateSENDREPLY(socketOps::tSOCKET s);
    timeSliceResult stateCIPHER();
    timeSliceResult stateAUTHENTICATIONREQUEST(socketOps::tSOCKET s);
    timeSliceResult stateMSGMIMETYPE();
    timeSliceResult stateControl();
    timeSliceResult stateMetadata();
    timeSliceResult stateDATA();
    timeSliceResult stateKILL();
    // True when the DJ manager says stop; the state is then KILL.
    bool stopRequested();
    timeSliceResult reply(const std::string& text, state_t next);
    std::string text() const;
    // After the time-out text: the peer and, before a login, the protocol
    // this port expects.
    std::string timeoutContext() const;
    // What a peer that closed the connection was doing, as the log says it.
    std::string closedText() const;
    void handleMetadataPiece(std::uint16_t messageType);

    std::unique_ptr<kbarFrameReader> m_receiveBuffer;
    std::map<std::uint16_t, state_t> m_typeStates;
    std::uint32_t m_maxPayloadSize = kbarFrame::maxPayload;
    std::uint32_t m_minPayloadSize = 1;
    bool m_cipherEnabled = false;
    std::string m_cipherKey;
    const std::string m_peerAddress;
    const int m_peerPort;
    sendBuffer m_buffer{1024};
    uniString::utf8 m_loginName;
    uniString::utf8 m_loginPassword;
    std::string m_contentType;
    // One collection per metadata message type, so interleaved pieces of
    // the two kinds never mix.
    kbarMetadataAssembler m_metadataPieces;
    kbarMetadataAssembler m_newMetadataPieces;
    state_t m_state = EMPTY;
    state_t m_nextState = EMPTY;
    std::uint16_t m_requestType = 0;
    djRecording m_recording;
    bool m_archive = false;
    // Set once the DJ has been told to send its stream or has sent audio.
    bool m_streaming = false;
    logRateLimit m_syncLog;
    logRateLimit m_unknownLog;
};
