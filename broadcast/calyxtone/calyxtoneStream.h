#pragma once
// The ICY-style source client of one endpoint: logs in to the server's
// source port (port + 1) with the password line, reads the reply, sends the
// header block, then writes the encoder's stream paced by the byte credit.
// A lost connection waits in the stall manager and connects again.
// Threading: operator() is the client's own thread (Tthread); the status
// and byte count are read from any thread through baseBroadcaster.

#include "broadcast/broadcaster/baseBroadcaster.h"
#include "broadcast/broadcaster/byteCreditLimiter.h"
#include "broadcast/broadcaster/serverBacklog.h"
#include "broadcast/calyxtone/icySourceLogin.h"
#include "broadcast/broadcaster/serverConnect.h"
#include "net/sockets/socketOps.h"
#include "runtime/logging/logFloodGuard.h"
#include "runtime/text/uniString.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

class calyxtoneMetadata;
class encoderBuffer;

class calyxtoneStream : public baseBroadcaster
{
public:
    struct links
    {
        broadcastStallManager& stalls;
        // The endpoint's title sender, told to present its title again after
        // each new login; may be null.
        calyxtoneMetadata* titles = nullptr;
        // Waits for the replay-gain calculator's head start; may be empty.
        std::function<void()> waitForHeadStart;
        // The endpoint's name, in every log line; may be empty.
        std::string endpointName;
    };

    struct timing
    {
        // The rate clock in milliseconds; the scaled wall clock by default.
        std::function<std::int64_t()> clockMs;
        // The server's time to accept the connection and to finish the login.
        std::chrono::milliseconds replyTimeout{serverReplyTimeout};
        // How long the server may take no data before the connection is
        // dropped; as far as it may fall behind the stream, too.
        std::chrono::milliseconds noProgress{10000};
        // The longest pause when the byte credit found the ring empty; the
        // encoder's next bytes end it.
        std::chrono::milliseconds emptyRingPause{333};
        // How long the server must keep the connection after the header
        // block before the stream counts as up: a server that refuses the
        // mount (one in use, say) answers the login and then closes.
        std::chrono::milliseconds settle{2000};
    };

    enum streamState : int
    {
        EMPTY = 0,
        SENDPASS = 1,
        KILL = 2,
        SENDMSG = 3,
        SENDSTREAM = 4,
        GETREPLY = 5,
        SENDINFO = 6,
    };

    calyxtoneStream(const links& l, const uniString::utf8& host, int port, const uniString::utf8& password,
                    int bitrate, const uniString::utf8& encoderType, encoderBuffer* ring);
    calyxtoneStream(const links& l, const uniString::utf8& host, int port, const uniString::utf8& password,
                    int bitrate, const uniString::utf8& encoderType, encoderBuffer* ring, timing t);
    ~calyxtoneStream() override;

    uniString::utf8 typeName() const override { return "Calyxtone 1.0"; }

    void operator()();

private:
    void connect();
    // The wait before the next connection: a stall of `seconds`, then
    // fillSeconds in which the ring may fill again; the two add up to the
    // figure the failure's line gives ("[waiting 30s]", "[waiting 10s]").
    static constexpr int fillSeconds = 5;
    static constexpr int connectFailureStallSeconds = 25;
    static constexpr int dropStallSeconds = 5;
    void waitAfterFailure(int seconds);
    void runPass();
    void enter(int state);
    // Ends the connection; the reason goes into the disconnecting line.
    void kill(const std::string& reason);
    std::string noDataReason() const;
    // host:port of the server's ICY source port, for the log.
    std::string sourceAddress() const;
    void stateSENDPASS();
    void stateSENDMSG();
    void stateGETREPLY();
    void stateSENDINFO();
    void stateSENDSTREAM();
    void stateKILL();
    // The server closed its side, or the connection broke; reason says which.
    bool serverClosed(std::string& reason) const;
    // The connection ends: the stream is down for the titles, and a close
    // before the stream was up is logged as the refusal it is.
    void streamEnded();
    // Bytes sent, 0 when nothing could leave now, negative when the
    // connection is to be dropped.
    int pump();
    std::uint64_t credit();
    // After each load: follows the server's backlog, logs it, and answers
    // false once the server fell too far behind (the reason is set).
    bool keepsUp(std::uint64_t credit, std::uint64_t loaded, bool ringShort);
    void resetRateClock();
    void idleWait();
    // Sleeps until the byte credit is due (or a quit is requested).
    void waitForCredit();
    bool encoderGone();
    void warn(const std::string& text);
    void info(const std::string& text);
    void debug(const std::string& text);
    void error(const std::string& text);
    std::int64_t clockMs() const;

    const std::string m_prefix;
    socketOps::tSOCKET m_socket = socketOps::invalidSocket;
    const std::string m_host;
    const int m_port;
    const std::string m_password;
    int m_state = EMPTY;
    int m_nextState = EMPTY;
    std::map<int, std::string> m_stateNames;
    socketOps::vectorSendBuffer m_control;
    socketOps::vectorSendBuffer m_stream;
    bool m_activity = false;
    icyReplyReader m_reply;
    byteCreditLimiter m_limiter;
    serverBacklog m_backlog;
    std::uint64_t m_streamBytesSent = 0;
    const int m_bitrate;
    const std::string m_encoderType;
    encoderBuffer* m_ring;
    calyxtoneMetadata* m_titles;
    std::function<void()> m_waitForHeadStart;
    timing m_timing;
    const std::string m_endpointName;
    bool m_loggedIn = false;
    bool m_up = false;
    std::string m_acceptLine;
    serverClock::time_point m_upAfter{};
    // The last piece was less than the smallest batch: the ring ran dry.
    bool m_lastLoadShort = false;
    bool m_encoderFailureReported = false;
    serverClock::time_point m_loginDeadline{};
    serverClock::time_point m_lastProgress{};
    std::string m_killReason;
    // The server's replies end up in the lines: they go through a flood
    // guard, each kind being a line's fixed words. Declared last: its
    // destructor writes its counts while the rest stands.
    logFloodGuard m_lines;
};
