#pragma once
// The source client of the framed Kessabar 2.0 and 2.1 protocols: logs in
// (2.1: cipher exchange, enciphered credentials), describes the stream,
// then sends the encoder's audio in data frames under the byte credit, the
// titles as 0x3901/0x3902 metadata frames and (2.1) the intro and backup
// files. One thread drives all of it through a stack of states: a request
// pushes the state that examines the reply, the receive state and the send
// state, so nothing waits on the socket. Every failure disconnects, waits
// in the stall manager and connects again; the thread ends only on quit.
// Every connect and every reply has a deadline.
// Threading: operator() is the broadcaster's thread; the metadataSink
// operations from the manager's callers; relaySpecialFile and
// clearSpecialFile from the converter thread; status and byte count from
// any thread (baseBroadcaster).

#include "broadcast/broadcaster/baseBroadcaster.h"
#include "broadcast/broadcaster/byteCreditLimiter.h"
#include "broadcast/broadcaster/serverBacklog.h"
#include "broadcast/broadcaster/metadataQueue.h"
#include "broadcast/broadcaster/metadataSink.h"
#include "broadcast/kessabar/packetBuffer.h"
#include "broadcast/broadcaster/serverConnect.h"
#include "net/sockets/socketOps.h"
#include "runtime/logging/logFloodGuard.h"
#include "runtime/sync/mutex.h"
#include "runtime/text/uniString.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class encoderBuffer;

class kbar2Broadcaster : public metadataSink, public baseBroadcaster
{
public:
    struct links
    {
        broadcastStallManager& stalls;
        // Waits for the replay-gain calculator's head start; may be empty.
        std::function<void()> waitForHeadStart;
        // The endpoint's name, in every log line; may be empty.
        std::string endpointName;
    };

    struct timing
    {
        // The credit clock in milliseconds; the scaled wall clock by default.
        std::function<std::int64_t()> clockMs;
        // Seconds since the epoch, for due times; the wall clock by default.
        std::function<std::int64_t()> now;
        // The server's time to accept the connection and to send each reply.
        std::chrono::milliseconds replyTimeout{serverReplyTimeout};
        // How long the server may take no data before the connection drops;
        // as far as it may fall behind the stream, too.
        std::chrono::milliseconds noProgress{15000};
        // The least time between two titles sent.
        std::chrono::milliseconds metadataSpacing{1000};
    };

    struct settings
    {
        uniString::utf8 host;
        int port = 0;
        int streamId = 0;
        uniString::utf8 userId;
        uniString::utf8 auth;
        uniString::utf8 encoderType;
        int bitrate = 0;
        bool radioMetadata = false;
        bool newMetadata = false;
        bool kbar21 = false;
    };

    static constexpr std::uint32_t packetBufferBytes = 0x84000;
    // Records this far past their due second are dropped, not sent.
    static constexpr int staleSeconds = 300;
    // A negotiated payload below this leaves no room worth framing.
    static constexpr int minimumPayload = 64;

    kbar2Broadcaster(const links& l, const settings& s, encoderBuffer* ring);
    kbar2Broadcaster(const links& l, const settings& s, encoderBuffer* ring, timing t);
    ~kbar2Broadcaster() override;

    // metadataSink
    void queueMetadataRecord(const metadataRecord& record) override;
    metadataRecord currentMetadata() override;
    std::pair<int, double> metadataDelay() override;
    std::pair<int, double> bytesQueued() override;

    uniString::utf8 typeName() const override { return "Calyxtone 2.0/2.1"; }
    // The broadcaster owns the open file and the file on disk from here on.
    void relaySpecialFile(FILE* file, const uniString::utf8& path, int type) override;
    void clearSpecialFile(int type) override;

    void operator()();

    // Special files waiting or under way, and those the server holds (tests
    // and the status).
    std::size_t specialFilesQueued();
    std::size_t specialFilesSent();

private:
    using state = void (kbar2Broadcaster::*)();

    struct specialFileRequest
    {
        FILE* file = nullptr;
        uniString::utf8 name;
        int type = 0;
    };

    void pushState(state s) { m_stateStack.push_back(s); }
    void clearStates() { m_stateStack.clear(); }

    // Connection and login.
    void state_Reconnect();
    void state_CreateSocket();
    void state_Connect();
    void state_RecvPacket();
    void state_SendCipher();
    void state_CipherResponse();
    void state_Authenticate();
    void state_AuthenticationResponse();
    void disconnect(const std::string& reason);
    void waitAfterFailure();
    void closeStreamSocket();
    bool encoderGone();

    // Stream setup.
    void state_SendMimeType();
    void state_MimeTypeResponse();
    void state_BroadcastSetup();
    void state_BroadcastSetupResponse();
    void state_NegotiateBuffer();
    void state_BufferResponse();
    void state_NegotiatePayload();
    void state_PayloadResponse();
    void state_SendIcyName();
    void state_IcyNameResponse();
    void state_SendIcyGenre();
    void state_IcyGenreResponse();
    void state_SendIcyUrl();
    void state_IcyUrlResponse();
    void state_SendIcyPub();
    void state_IcyPubResponse();
    void state_FlushMetadata();
    void state_MetadataResponse();
    void state_Standby();
    void state_StandbyResponse();
    void sendIcyText(const char* label, const uniString::utf8& value, std::uint16_t type, state reply);
    void icyReply(const char* label, std::uint16_t type, state next);
    // Starts a request: its reply state, receive and send states pushed,
    // the packet buffer emptied, the reply deadline set.
    void beginRequest(state reply);
    // The reply's fields after its type check; reports the wrong type with
    // the reply's name (empty: a text of its own is not given).
    std::vector<std::string> replyFields(std::uint16_t expected, const char* name);

    // Data and credit.
    void state_SendData();
    void state_SendBuffered();
    void queuePacket(const void* payload, std::uint32_t length, std::uint16_t type);
    void queueStringPacket(const std::string& text, std::uint16_t type);
    void queuePacketFromStream(const std::string& text, std::uint16_t type);
    void loadDataPacket(std::uint32_t n, std::uint16_t type);
    void resetCredit();
    // Sleeps until the byte credit is due, or with credit until the encoder
    // has audio; in short steps while a title or a special file waits.
    void waitForCredit(std::uint64_t credit);
    std::uint64_t byteCredit();
    // After each data packet is loaded: follows the server's backlog, logs
    // it, and drops the connection once the server fell too far behind;
    // answers whether it still stands.
    bool keepsUp(std::uint64_t credit, std::uint64_t loaded, bool ringShort);
    // False when the socket stays blocked beyond the no-progress limit.
    bool sendStalled();

    // Metadata.
    bool metadataCheck();
    // Queues the frames of one form, which the caller has found to fit, and
    // logs it; false for an empty text, which queues none.
    bool sendMetadata(const uniString::utf8& text, std::uint16_t type);
    // The pieces a metadata text of this many bytes is cut into.
    std::uint32_t pieceCount(std::uint32_t length) const;

    // Special files.
    bool specialFileCheck();
    bool specialFileCheckLocked();
    void state_SpecialFileResponse();
    void deleteTempFile(specialFileRequest& request);
    void forgetSentSpecialFile(int type);
    void storeSentSpecialFile(const specialFileRequest& request);
    void finishSpecialFile();
    void abandonSpecialFile();
    void requeueSentSpecialFiles();

    void info(const std::string& text);
    void warn(const std::string& text);
    void error(const std::string& text);
    void debug(const std::string& text);
    std::int64_t clockMs() const;
    std::int64_t nowSeconds() const;
    std::int64_t nowMilliseconds() const;

    const settings m_settings;
    const bool m_kbar21;
    const std::string m_logPrefix;
    socketOps::tSOCKET m_socket = socketOps::invalidSocket;
    encoderBuffer* m_encoderBuffer;
    std::function<void()> m_waitForHeadStart;
    timing m_timing;
    std::vector<state> m_stateStack;
    std::string m_serverAddress;
    packetBuffer m_packetBuffer{packetBufferBytes};
    std::unique_ptr<unsigned char[]> m_recvBuffer;
    int m_recvCount = 0;
    byteCreditLimiter m_credit;
    serverBacklog m_backlog;
    std::uint64_t m_dataBytesSent = 0;
    int m_maxPayload;
    std::map<uniString::utf8, std::uint16_t> m_dataTypes;
    std::map<uniString::utf8, std::string> m_mimeTypes;
    std::uint16_t m_dataType = 0;
    std::string m_cipherKey;
    serverClock::time_point m_replyDeadline{};
    serverClock::time_point m_lastSendProgress{};
    bool m_encoderFailureReported = false;
    std::atomic<bool> m_streaming{false};

    metadataRecord m_currentMetadata;
    // Whether m_currentMetadata left the queue (was sent), so that a
    // reconnect queues it again in front of the newer ones.
    bool m_currentMetadataSent = false;
    Zelk_namespace::mutex m_currentMetadataLock;
    // The last data packet was less than the smallest batch: the ring ran dry.
    bool m_lastPacketShort = false;
    metadataQueue m_metadataQueue;
    // The texts of the forms this connection sent last, in form order: a
    // title that did not change is not sent again. Broadcaster's thread.
    std::vector<std::string> m_lastSentForms;
    // No title goes before this: of titles that change faster, the latest.
    std::chrono::steady_clock::time_point m_nextMetadata{};

    Zelk_namespace::mutex m_specialFileLock;
    std::deque<specialFileRequest> m_specialFileQueue;
    bool m_specialFileTurn = true;
    int m_specialFileOffset = -1;
    int m_specialFileLength = -1;
    std::map<int, specialFileRequest> m_sentSpecialFiles;
    // The answer awaited is to a clear request, which has left the queue.
    bool m_clearAnswerPending = false;

    // The server's host and port, naming the peer in the flood guard's counts.
    const std::string m_serverName;
    // Declared last: its destructor writes its counts while the rest stands.
    logFloodGuard m_lines;
};

// "backup" for 0, "intro" for 1; any other type throws "Unknown special
// file type " + the number.
std::string specialFileTypeWord(int type);
