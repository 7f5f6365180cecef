#pragma once
// One client of a Pagelo server: its request as it is read, and the reply
// as it is sent; and the server's list of them, which only the serve thread
// adds to or removes from, with the server mutex held.

#include <cstdint>
#include <cstdio>
#include <ctime>

#include <netinet/in.h>

struct pageloHandler;
struct pageloServer;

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
    pageloIfUnmodified = 0x20,
    // "OPTIONS *": a client asking what the server offers, before its request.
    pageloOptionsProbe = 0x40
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

// Takes one waiting connection off the listening socket, if there is one
// and it may have a place.
void pageloAcceptOne(pageloServer* server, std::time_t now);
// Closes c's file and socket.
void pageloCloseFile(pageloConnection* c);
// Unlinks and frees c; answers the connection before it (null for the first).
pageloConnection* pageloRemoveConnection(pageloServer* server, pageloConnection* c);
// Whether c has had its time: a request not complete by the deadline, or a
// reply that has moved no byte for that long.
bool pageloPastDeadline(const pageloServer* server, const pageloConnection* c, std::time_t now);
