#pragma once
// A thin layer over BSD sockets for IPv4 TCP. Plain forms return the system
// call's result (-1 on failure) and leave errno for lastError; THROW forms
// throw std::runtime_error with fixed texts and close nothing.
// Threading: every operation is reentrant and keeps no state between calls.

#include <cstdint>
#include <string>
#include <vector>

namespace socketOps
{

using tSOCKET = int;
constexpr tSOCKET invalidSocket = -1;

struct resolvedHost;

// A dotted IPv4 address text (empty: any local address when binding) and a
// port in host order.
struct endpoint
{
    std::string address;
    int port = 0;

    // address + ":" + port, as exception texts show it.
    std::string text() const;
    bool operator==(const endpoint& other) const { return address == other.address && port == other.port; }

    // Dotted text is taken as it is; any other name is looked up. Throws
    // "Could not resolve address for " + host.
    static resolvedHost resolve(const std::string& host, int port);
};

struct resolvedHost
{
    std::string name;
    endpoint resolved;
};

// Bytes for a non-blocking socket that may take them in several sends.
struct vectorSendBuffer
{
    std::vector<char> bytes;
    std::uint32_t sent = 0;
};

int lastError();
// strerror's text, or "error code " + the number when the system has none.
std::string errorString(int error);
std::string errorString();
// "Socket error " + the number, with what the number means after it:
// "Socket error 104 (Connection reset by peer)".
std::string socketErrorText(int error);

// Resolves to the first IPv4 address; 0 or the resolver's code. The out text
// is emptied first; port 0 asks for no service.
int resolve(const std::string& host, int port, std::string& address);
std::string resolve(const std::string& host, int port);
std::string resolveTHROW(const std::string& host, int port);

// The name of the host's first address; the resolver's code (0 on success).
int reverseLookup(const std::string& host, int port, std::string& name);
int reverseLookup(const endpoint& where, std::string& name);
void reverseLookupTHROW(const std::string& host, int port, std::string& name);
void reverseLookupTHROW(const endpoint& where, std::string& name);

tSOCKET createTCPSocket();
tSOCKET createTCPSocketTHROW();
int setNonblock(tSOCKET s, bool on);
void setNonblockTHROW(tSOCKET s, bool on);

int bind(tSOCKET s, int port, const std::string& address);
int bind(tSOCKET s, const endpoint& where);
void bindTHROW(tSOCKET s, int port, const std::string& address);
void bindTHROW(tSOCKET s, const endpoint& where);
void listenTHROW(tSOCKET s, int backlog);

// The new socket or -1; the peer is stored only on success.
tSOCKET accept(tSOCKET listening, std::string& address, int& port);
tSOCKET accept(tSOCKET listening, endpoint& peer);
// Tolerant: no pending connection, an aborted one, a protocol error and an
// interrupted call give -1 instead of throwing.
tSOCKET acceptTHROW(tSOCKET listening, std::string& address, int& port, bool tolerant);
tSOCKET acceptTHROW(tSOCKET listening, endpoint& peer, bool tolerant);

// No name lookup: the address must be dotted text.
int connect(tSOCKET s, const std::string& address, int port);
int connect(tSOCKET s, const endpoint& where);
void connectTHROW(tSOCKET s, const std::string& address, int port);
void connectTHROW(tSOCKET s, const endpoint& where);
// For a non-blocking connect under way: 2 connected, 1 still in progress,
// 0 failed with the reason in the out text.
int connectComplete(tSOCKET s, std::string& error);

int getPeerAddress(tSOCKET s, std::string& address, int& port);
int getPeerEndpoint(tSOCKET s, endpoint& peer);
int getLocalAddress(tSOCKET s, std::string& address, int& port);
int getLocalEndpoint(tSOCKET s, endpoint& local);
void getPeerAddressTHROW(tSOCKET s, std::string& address, int& port);
void getPeerEndpointTHROW(tSOCKET s, endpoint& peer);
void getLocalAddressTHROW(tSOCKET s, std::string& address, int& port);
void getLocalEndpointTHROW(tSOCKET s, endpoint& local);

// Sends what is unsent; true when everything has gone, false when the socket
// would block. Throws socketErrorText or "Connection closed by peer"; the
// caller names the peer.
bool sendBuffer(tSOCKET s, vectorSendBuffer& out);

// Shuts both directions down and closes; results are ignored. Given a
// variable, closes it only when it is not -1 and sets it to -1.
void closeSocket(const tSOCKET& s);
void closeSocket(tSOCKET& s);

} // namespace socketOps
