#pragma once
// Pagelo: a small HTTP/1.0 server in plain records and free functions, for
// the DJ port's title-update page. One request per connection; handlers by
// exact path: callbacks, fixed buffers (with ranges and conditional
// requests), files, stream functions and a default. A serve thread drives
// every connection, waiting in poll() for whichever socket can move (in 10 ms
// steps while a paced body waits for credit); a meter thread paces
// rate-limited bodies. A connection must deliver its whole request within
// the request deadline of being accepted, and a reply that moves no byte for
// that long is dropped, so silent clients cannot hold every place.
// Threading: the creating thread registers and destroys; handler functions
// run on the serve thread with the server mutex held and must not call back
// into the server.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include <netinet/in.h>
#include <pthread.h>

struct pageloConnection;

using pageloCallback = int (*)(const char* query, char* reply, int* replyLength, void* user);
using pageloStreamFunction = int (*)(const char* query, char* reply, int* replyLength, void* user,
                                     pageloConnection* connection);

enum pageloHandlerKind : int
{
    pageloCallbackKind = 1,
    pageloBufferKind = 2,
    pageloFileKind = 3,
    pageloStreamKind = 4,
    pageloDefaultKind = 5
};

struct pageloHandler
{
    pageloHandler* next;
    int kind;
    int length;
    char path[1024];
    char contentType[512];
    char filePath[1024];
    const char* buffer;
    pageloCallback callback;
    pageloStreamFunction stream;
    void* user;
    std::uint32_t maxRate;
    int burst;
    std::time_t lastModified;
    int requests;
    int completions;
};

struct pageloStatus
{
    int code;
    const char* header;
    const char* body;
    int count;
};

enum pageloState : int
{
    pageloRead = 1,
    pageloDispatch = 3,
    pageloSendHeaderState = 4,
    pageloSendBodyState = 5,
    pageloSendFileState = 6,
    pageloClose = 7
};

enum pageloFlags : std::uint8_t
{
    pageloHead = 0x02,
    pageloPost = 0x04,
    pageloRange = 0x08,
    pageloIfModified = 0x10,
    pageloIfUnmodified = 0x20
};

struct pageloConnection
{
    pageloConnection* next;
    int state;
    int stateAfterHeaders;
    int socket;
    char peerAddress[64];
    sockaddr_in peer;
    std::uint32_t peerIp;
    int readPosition;
    int headerFlag;
    char line[512];
    int headerLines;
    std::FILE* file;
    const char* body;
    int bodyOwned;
    std::uint32_t bodyLength;
    std::uint32_t bodyPosition;
    const char* headers;
    char headerBuffer[4096];
    std::uint32_t headerLength;
    std::uint32_t headerPosition;
    std::time_t lastActivity;
    std::uint32_t fileBytesSent;
    char host[512];
    char path[1024];
    char credentials[512];
    pageloHandler* handler;
    std::uint32_t sendCredit;
    std::uint8_t bitRemainder;
    int rangeStart;
    int rangeEnd;
    std::uint32_t bodyStart;
    std::uint32_t bodyPositionAtTick;
    int prebufferTime;
    int bitrate;
    std::time_t ifModifiedSince;
    std::time_t ifUnmodifiedSince;
    std::uint8_t flags;
    // Set when the last wait asked to write and the socket could not take
    // more: the next visit sends nothing.
    std::uint8_t sendBlocked;
};

struct pageloServer
{
    int listening;
    std::uint16_t port;
    std::atomic<int> stop;
    std::atomic<int> loopFinished;
    int maxConnections;
    int replyBufferSize;
    int authRequired;
    char credentials[1024];
    pageloConnection* connections;
    pageloHandler* handlers;
    pageloHandler* defaultHandler;
    pthread_mutex_t mutex;
    std::uint32_t handlerRateCap;
    std::int32_t bandwidth;
    std::int32_t remainingBandwidth;
    double throughput;
    pageloStatus* statusTable;
    pageloStatus* status200;
    pageloStatus* status206;
    int statusCount;
    std::atomic<int> meterTicks;
    int openConnections;
    int accepted;
    int acceptedPerSecond[5];
    int bufferBytes;
    pthread_t meterThread;
    pthread_t serveThread;
    // Seconds a connection may take to deliver its request, or a reply may
    // go without a byte moving.
    int requestDeadline;
    // Written to wake the serve loop out of poll() when it is to stop.
    int wakeFd;
};

// Null for credentials longer than 253 bytes together, a port that cannot
// be opened, or threads that cannot start. A user and password both given
// and non-empty turn on Basic authentication.
pageloServer* pageloCreate(std::uint16_t port, int maxConnections, const char* user, const char* password,
                           int replyBufferSize);
// Stops both threads, closes every connection without a reply, frees all.
int pageloDestroy(pageloServer* server);
void pageloBase64(const char* text, char* out);

// Each returns 1, or -1 when the path is taken (or, for look-ups, absent).
int pageloAddCallbackHandler(pageloServer* server, const char* path, const char* contentType, void* user,
                             pageloCallback callback);
int pageloAddBufferHandler(pageloServer* server, const char* path, const char* contentType, const char* buffer,
                           int length);
int pageloAddFileHandler(pageloServer* server, const char* path, const char* contentType, const char* filePath);
int pageloAddHandler4(pageloServer* server, const char* path, void* user, pageloStreamFunction stream);
int pageloSetDefaultHandler(pageloServer* server, void* user, pageloStreamFunction stream);
int pageloClearDefaultHandler(pageloServer* server);
int pageloRemoveHandler(pageloServer* server, const char* path);
pageloHandler* pageloFindHandler(pageloServer* server, const char* path);
int pageloGetHandlerStats(pageloServer* server, const char* path, int* requests, int* completions);
int pageloSetLastModified(pageloServer* server, const char* path, std::time_t when);
int pageloSetHandlerRate(pageloServer* server, const char* path, std::uint32_t rate, int burst);

int pageloSetMaxRate(pageloServer* server, std::uint32_t rate);
int pageloSetBandwidth(pageloServer* server, std::int32_t bitsPerSecond);
int pageloSetMeterRate(pageloServer* server, int ticksPerSecond);
// The request deadline in seconds (30 unless set); 0 or less is refused
// with -1.
int pageloSetRequestDeadline(pageloServer* server, int seconds);
pageloStatus* pageloGetStatusTable(pageloServer* server, int* count);

// The request side (pageloRequest.cpp).
int pageloReadRequest(pageloServer* server, pageloConnection* c);
int pageloParseRequest(pageloConnection* c);
struct pageloQueryKey
{
    const char* key;
    char* destination;
};
void pageloParseQueryString(const char* query, pageloQueryKey* keys, int count);
int pageloDispatchRequest(pageloServer* server, pageloConnection* c);
int pageloSendStatus(pageloServer* server, pageloConnection* c, int code);
pageloStatus* pageloNewStatusTable(int* count);

// The meter (pageloMeter.cpp).
void* pageloMeterThread(void* server);
double pageloNow();
