#pragma once
// The Pagelo server itself: its listening socket, its connections and
// handlers, the serve thread that drives them and the settings.

#include <atomic>
#include <cstdint>
#include <string>

#include <pthread.h>

class logFloodGuard;
struct pageloConnection;
struct pageloHandler;
struct pageloStatus;

struct pageloServer
{
    int listening;
    std::uint16_t port;
    std::atomic<int> stop;
    std::atomic<int> loopFinished;
    int maxConnections;
    // Places one peer address may hold at once, below maxConnections so
    // that one address cannot take the page.
    int maxConnectionsPerAddress;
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
    // Where the requests the server refuses by itself are logged (null: not
    // at all), the tag their lines start with, and what a line about a
    // request that is no HTTP at all adds (which port such a client wants).
    logFloodGuard* refusalLog;
    std::string refusalTag;
    std::string notHttpHint;
};

// Null for credentials longer than 253 bytes together, a port that cannot
// be opened, or threads that cannot start. A user and password both given
// and non-empty turn on Basic authentication. Of the maxConnections places
// one address may hold a quarter (at least one).
pageloServer* pageloCreate(std::uint16_t port, int maxConnections, const char* user, const char* password,
                           int replyBufferSize);
// Stops both threads, closes every connection without a reply, frees all.
int pageloDestroy(pageloServer* server);
void pageloBase64(const char* text, char* out);

int pageloSetMaxRate(pageloServer* server, std::uint32_t rate);
int pageloSetBandwidth(pageloServer* server, std::int32_t bitsPerSecond);
int pageloSetMeterRate(pageloServer* server, int ticksPerSecond);
// The request deadline in seconds (30 unless set); 0 or less is refused
// with -1.
int pageloSetRequestDeadline(pageloServer* server, int seconds);
pageloStatus* pageloGetStatusTable(pageloServer* server, int* count);
// Logs the requests the server refuses by itself (a request it cannot
// read, a page it does not have, no bandwidth left) through log, which must
// outlive the server, each line with the peer; before the serve thread
// starts serving clients that matter, as the title page does at once.
void pageloSetRefusalLog(pageloServer* server, logFloodGuard* log, const std::string& tag,
                         const std::string& notHttpHint);
