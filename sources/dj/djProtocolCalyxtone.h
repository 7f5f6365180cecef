#pragma once

#include "runtime/buffers/sendBuffer.h"
#include "sources/dj/djProtocol.h"
#include "sources/dj/djRecording.h"
#include "sources/dj/peerText.h"

#include <chrono>
#include <ctime>
#include <functional>
#include <string>

// The server side of the ICY-style source protocol on djport + 1: the
// "name:password" line, the DJ manager's answer ("OK2..." or "invalid
// password"), the DJ's ICY header lines, then the raw stream into the DJ live
// buffer and, when the account is recorded, into the recording file. Asks
// the DJ manager on every slice whether it may go on.
// Threading: the Calyxtone 1 receiver thread that owns it.
class djProtocolCalyxtone : public djProtocol
{
public:
    enum state_t : int
    {
        EMPTY = 0,
        NEEDPASS = 1,
        CHECKPASS = 2,
        KILL = 3,
        SENDREPLY = 4,
        GETICY = 5,
        GETSTREAM = 6
    };

    djProtocolCalyxtone(const std::string& peerAddress, int peerPort);
    ~djProtocolCalyxtone() override;

    state_t state() const { return m_state; }
    const std::string& contentType() const { return m_contentType; }

    // False, outputs untouched, when the line holds no ":"; else split at the
    // first one.
    static bool splitLogin(const uniString::utf8& line, uniString::utf8& name, uniString::utf8& password);
    // The first line of a source client's probe of what the server is
    // ("!POKE", libshout's), sent on a connection that never logs in.
    static bool isServerProbe(const uniString::utf8& line);

private:
    timeSliceResult dispatch(socketOps::tSOCKET s) override;
    void killOnNextSlice() override;
    timeSliceResult stateEMPTY();
    timeSliceResult stateNEEDPASS(socketOps::tSOCKET s);
    timeSliceResult stateCHECKPASS(socketOps::tSOCKET s);
    timeSliceResult stateSENDREPLY(socketOps::tSOCKET s);
    timeSliceResult stateGETICY(socketOps::tSOCKET s);
    timeSliceResult stateGETSTREAM(socketOps::tSOCKET s);
    timeSliceResult stateKILL();
    // Reads byte by byte up to the '\n', handing on every byte but '\r';
    // false when the socket has nothing more for now. Fails with closedText
    // when the DJ hangs up, with errorText and errno on a socket error.
    bool readLine(socketOps::tSOCKET s, const std::function<void(unsigned char)>& take, const char* closedText,
                  const char* errorText);
    void determineContentType(const std::string& line);

    const std::string m_peerAddress;
    const int m_peerPort;
    sendBuffer m_buffer{1024};
    uniString::utf8 m_loginName;
    uniString::utf8 m_loginPassword;
    uniString::utf8 m_passwordLine;
    state_t m_state = EMPTY;
    state_t m_nextState = EMPTY;
    int m_icyLineCount = 0;
    djRecording m_recording;
    bool m_streamEntered = false;
    bool m_archive = false;
    std::string m_contentType = "mpeg";
};
