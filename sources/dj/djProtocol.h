#pragma once

#include "net/microServer/microProtocol.h"
#include "runtime/logging/message.h"
#include "runtime/text/uniString.h"
#include "sources/dj/peerText.h"

#include <chrono>
#include <ctime>
#include <string>

// What both DJ source protocols share: the credentials the DJ presented,
// whether this connection holds run permission, the three calls to the DJ
// manager, the wait for permission, the idle time-out, the held-back
// refusal, the DJ live ring, the debug state lines and the name of the
// recording file.
// Threading: the receiver thread that owns the object.
class djProtocol : public microProtocol
{
public:
    ~djProtocol() override = default;

    // One step of the protocol; a failure is logged and ends the connection
    // on the next slice.
    timeSliceResult timeSlice(socketOps::tSOCKET s) final;

    // Asks the DJ manager (0 granted, 1 wait, 2 denied). A connection that
    // already holds permission is refused without asking again, so one
    // connection can never stand for two logins.
    int requestRunPermission(const uniString::utf8& name, const uniString::utf8& password,
                             const std::string& address, int port, bool& archive);
    // Why the last request was denied, for the log; empty otherwise.
    const std::string& denialReason() const { return m_denialReason; }
    // The last request was denied by the failed-login throttle, before its
    // password was looked at.
    bool refusedUnchecked() const { return m_refusedUnchecked; }
    // True: stop now.
    bool requestContinuePermission(const uniString::utf8& name, const uniString::utf8& password,
                                   const std::string& type);
    // Reports the granted login done once; later calls do nothing.
    void releasePermission();
    bool hasPermission() const { return m_hasPermission; }
    // The name permission was granted to (empty without permission).
    const uniString::utf8& grantedName() const { return m_grantedName; }

    // djbroadcasts + name + the date by djfilepattern + extension. Throws
    // when the name could leave the recordings folder or hide the file
    // (anything but letters, digits, "_", "." and "-", or a leading ".").
    static uniString::utf8 archiveFileName(const uniString::utf8& name, const std::string& extension);

protected:
    // The tag starts every log line of the protocol, "[DJPROTOCOLKBAR]" for
    // example; the peer is the connection's (address without port).
    djProtocol(std::string tag, std::string peerAddress, int peerPort);

    // A line about this connection, which its peer can cause over and
    // over: it goes through the DJ ports' flood guard as one of `kind`, a
    // fixed text, logged in or not. Before a login it names the peer
    // (unless it does already); after it the line names the DJ.
    void logPeerLine(const Zelk_logger::message& line, const std::string& kind) const;
    // The same for the tag, the fixed words and what follows them:
    // tag + " " + words + rest, of the kind tag + " " + words.
    void peerInfo(const std::string& words, const uniString::utf8& rest = {}) const;
    void peerWarning(const std::string& words, const uniString::utf8& rest = {}) const;
    void peerError(const std::string& words, const uniString::utf8& rest = {}) const;

    // The protocol's state machine; it may throw.
    virtual timeSliceResult dispatch(socketOps::tSOCKET s) = 0;
    // After a failure: the next slice ends the connection.
    virtual void killOnNextSlice() = 0;

    static timeSliceResult readable();
    static timeSliceResult writable();
    static timeSliceResult again();
    static timeSliceResult halfSecond();
    [[noreturn]] static void fail(const std::string& text);

    void debugState(const char* name) const;
    void noteActivity(std::time_t when = std::time(nullptr)) { m_lastActivity = when; }
    // True when the DJ was silent longer than autodumpsourcetime.
    bool timedOut() const;

    // The DJ manager said wait: fails when the DJ has closed the connection,
    // else asks for another slice in half a second.
    timeSliceResult keepWaitingForPermission(socketOps::tSOCKET s);

    // A refused login is answered no sooner than a second from now, so that
    // guessing passwords costs the guesser time.
    void holdReplyBack();
    bool replyHeldBack() const;

    // Into the DJ live ring; what does not fit is lost, with a rate-limited error line.
    void writeLiveAudio(const unsigned char* data, std::size_t length);
    // The connection ends: releases run permission. A DJ that leaves on its
    // own with some of its show still in the DJ live ring stays on air until
    // the decoder has played that out (the DJ step then empties the ring
    // and lets the next DJ on); one that was told to stop, or left nothing,
    // has the ring emptied here, so that the next DJ does not start on
    // leftover bytes.
    void releasePermissionAndLiveRing();
    // The daemon drops this session for silence: its title stays for the
    // DJ's return, since the DJ's software reconnects on its own and goes on
    // with the same show without sending the title again.
    void keepTitleForReturn() { m_keepTitle = true; }

private:
    void releaseWith(bool emptyLiveRing);

    const std::string m_tag;
    const std::string m_peerAddress;
    const int m_peerPort;
    std::time_t m_lastActivity = 0;
    std::chrono::steady_clock::time_point m_replyNotBefore{};
    logRateLimit m_lostDataLog;
    bool m_hasPermission = false;
    // This session put audio into the DJ live ring.
    bool m_wroteLiveAudio = false;
    bool m_keepTitle = false;
    // The current login passed the failed-login throttle; asking again
    // while waiting for permission is no new guess.
    bool m_loginAdmitted = false;
    uniString::utf8 m_djName;
    uniString::utf8 m_djPassword;
    uniString::utf8 m_grantedName;
    std::string m_denialReason;
    bool m_refusedUnchecked = false;
};

// The live decoder's type word for a stream's MIME subtype ("mpeg", "mp3",
// "aac", "aacp"; parameters after ";" dropped, any letter case), or empty
// when no live decoder takes it.
std::string liveStreamType(const std::string& mimeSubtype);
// The recording extension for a live type: "mp3" or "aac".
std::string recordingExtension(const std::string& liveType);
