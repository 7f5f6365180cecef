/*
 * Wraps the system's IPv4 TCP calls so that callers deal in dotted text and host-order ports;
 * makeAddress and readAddress convert to and from sockaddr_in at the boundary. Endpoint overloads
 * unpack their argument and forward to the address-and-port forms. Socket calls report failure
 * through errno, so its text has to be fetched before another call can overwrite it, while name
 * lookups return the resolver's own code. A non-blocking client calls connect, repeats
 * connectComplete while it gives 1, then repeats sendBuffer with the same buffer until it gives
 * true.
 */
#include "net/sockets/socketOps.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace socketOps
{

namespace
{

// The text must already be dotted, as inet_addr looks up no names. The port must lie in 0 to
// 65535, because the cast keeps only the low 16 bits: 65616 would become 80.
sockaddr_in makeAddress(const std::string& address, int port)
{
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = address.empty() ? htonl(INADDR_ANY) : ::inet_addr(address.c_str());
    return a;
}

void readAddress(const sockaddr_in& a, std::string& address, int& port)
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    address = text;
    port = ntohs(a.sin_port);
}

std::string portText(int port)
{
    return std::to_string(port);
}

// The resolver asked for IPv4 only, so that a host whose first answer is an
// IPv6 address still gives an address this layer can use.
struct addressList
{
    // Stays null when the lookup fails, which is how the destructor knows there is nothing to
    // free.
    addrinfo* first = nullptr;
    int code = 0;

    addressList(const std::string& host, const char* service)
    {
        addrinfo hints;
        std::memset(&hints, 0, sizeof hints);
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        code = ::getaddrinfo(host.c_str(), service, &hints, &first);
    }
    // A copy would hold the same list and free it a second time.
    addressList(const addressList&) = delete;
    addressList& operator=(const addressList&) = delete;
    ~addressList()
    {
        if (first != nullptr)
        {
            ::freeaddrinfo(first);
        }
    }
};

bool toleratedAcceptError(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == ECONNABORTED || error == EPROTO ||
           error == EINTR;
}

} // namespace

std::string endpoint::text() const
{
    return address + ":" + portText(port);
}

resolvedHost endpoint::resolve(const std::string& host, int port)
{
    // The name and port are kept as given; only the address is still to be filled in.
    resolvedHost result{host, endpoint{"", port}};
    if (host.find('.') != std::string::npos && !host.empty() && host[0] >= '0' && host[0] <= '9')
    {
        result.resolved.address = host;
        return result;
    }
    // The namespace has to be spelled out, since a plain resolve here would find this static
    // member instead. Port 0 makes the lookup skip the service.
    if (socketOps::resolve(host, 0, result.resolved.address) != 0 || result.resolved.address.empty())
    {
        throw std::runtime_error("Could not resolve address for " + host);
    }
    return result;
}

int lastError()
{
    return errno;
}

std::string errorString(int error)
{
    // Returns a constant string, or null for an unknown number, and so needs no shared buffer as
    // strerror may.
    const char* text = ::strerrordesc_np(error);
    if (text == nullptr)
    {
        return "error code " + std::to_string(error);
    }
    return text;
}

// Describes whatever errno holds now, so it belongs directly after the failed call.
std::string errorString()
{
    return errorString(lastError());
}

std::string socketErrorText(int error)
{
    return "Socket error " + std::to_string(error) + " (" + errorString(error) + ")";
}

int resolve(const std::string& host, int port, std::string& address)
{
    address.clear();
    const std::string service = portText(port);
    addressList found(host, port == 0 ? nullptr : service.c_str());
    if (found.code != 0)
    {
        return found.code;
    }
    int ignoredPort = 0;
    // The cast holds because the hints admit AF_INET results only. The text is copied out before
    // found frees the list on return.
    readAddress(*reinterpret_cast<const sockaddr_in*>(found.first->ai_addr), address, ignoredPort);
    return 0;
}

std::string resolve(const std::string& host, int port)
{
    std::string address;
    resolve(host, port, address);
    return address;
}

std::string resolveTHROW(const std::string& host, int port)
{
    std::string address;
    // The resolver reports through its own code, not errno: the system's
    // text would often read "Success".
    const int code = resolve(host, port, address);
    if (code != 0)
    {
        // EAI_SYSTEM means that the real cause is in errno; other codes, such as EAI_NONAME, are
        // explained by gai_strerror.
        const std::string why = code == EAI_SYSTEM ? errorString() : std::string(::gai_strerror(code));
        throw std::runtime_error("Could not resolve " + host + ": " + why);
    }
    return address;
}

int reverseLookup(const std::string& host, int port, std::string& name)
{
    const std::string service = portText(port);
    addressList found(host, service.c_str());
    if (found.code != 0)
    {
        return found.code;
    }
    char buffer[1025] = {};
    // With no flags set, an address that has no name still succeeds and gives its dotted text, so
    // a 0 result does not prove that a name exists.
    const int code =
        ::getnameinfo(found.first->ai_addr, found.first->ai_addrlen, buffer, sizeof buffer, nullptr, 0, 0);
    // The buffer starts zeroed, so a failed lookup that wrote nothing leaves the name empty.
    name = buffer;
    return code;
}

int reverseLookup(const endpoint& where, std::string& name)
{
    return reverseLookup(where.address, where.port, name);
}

void reverseLookupTHROW(const std::string& host, int port, std::string& name)
{
    if (reverseLookup(host, port, name) != 0)
    {
        throw std::runtime_error(errorString());
    }
}

void reverseLookupTHROW(const endpoint& where, std::string& name)
{
    reverseLookupTHROW(where.address, where.port, name);
}

tSOCKET createTCPSocket()
{
    // SOCK_CLOEXEC keeps the descriptor from leaking into programs started by exec. The socket
    // blocks until setNonblock changes it.
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

tSOCKET createTCPSocketTHROW()
{
    const tSOCKET s = createTCPSocket();
    if (s == invalidSocket)
    {
        throw std::runtime_error("socketOps::createTCPSocketTHROW() - Could not create socket because " +
                                 errorString());
    }
    return s;
}

int setNonblock(tSOCKET s, bool on)
{
    // The current flags are read first because F_SETFL replaces the whole set; writing O_NONBLOCK
    // alone would drop others, such as O_APPEND.
    const int flags = ::fcntl(s, F_GETFL);
    if (flags == -1)
    {
        return -1;
    }
    return ::fcntl(s, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == -1 ? -1 : 0;
}

void setNonblockTHROW(tSOCKET s, bool on)
{
    if (setNonblock(s, on) != 0)
    {
        throw std::runtime_error("socketOps::setNonblockTHROW() - Could not get socket flags because " +
                                 errorString());
    }
}

// The port comes before the address here, the reverse of connect. Port 0 lets the system choose
// one, which getLocalAddress can then tell.
int bind(tSOCKET s, int port, const std::string& address)
{
    const sockaddr_in a = makeAddress(address, port);
    return ::bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

int bind(tSOCKET s, const endpoint& where)
{
    return bind(s, where.port, where.address);
}

void bindTHROW(tSOCKET s, int port, const std::string& address)
{
    if (bind(s, port, address) != 0)
    {
        throw std::runtime_error("Could not bind to " + address + ":" + portText(port) + " because " +
                                 errorString());
    }
}

void bindTHROW(tSOCKET s, const endpoint& where)
{
    bindTHROW(s, where.port, where.address);
}

void listenTHROW(tSOCKET s, int backlog)
{
    if (::listen(s, backlog) != 0)
    {
        throw std::runtime_error("Could not call listen() on socket because " + errorString());
    }
}

tSOCKET accept(tSOCKET listening, std::string& address, int& port)
{
    sockaddr_in a;
    socklen_t length = sizeof a;
    // On Linux the new socket does not inherit O_NONBLOCK from the listening one, so a caller that
    // wants it must set it.
    const tSOCKET s = ::accept4(listening, reinterpret_cast<sockaddr*>(&a), &length, SOCK_CLOEXEC);
    if (s != invalidSocket)
    {
        readAddress(a, address, port);
    }
    return s;
}

tSOCKET accept(tSOCKET listening, endpoint& peer)
{
    return accept(listening, peer.address, peer.port);
}

tSOCKET acceptTHROW(tSOCKET listening, std::string& address, int& port, bool tolerant)
{
    const tSOCKET s = accept(listening, address, port);
    if (s != invalidSocket)
    {
        return s;
    }
    // Saved at once, since the checks and text building below could disturb errno.
    const int error = lastError();
    // Without tolerance even EAGAIN throws, so a non-blocking listener with nobody waiting needs
    // the tolerant form.
    if (!tolerant)
    {
        throw std::runtime_error(errorString(error));
    }
    if (toleratedAcceptError(error))
    {
        return invalidSocket;
    }
    // Reached in tolerant mode by errors that are not about one passing connection, such as EMFILE
    // when the process has no descriptors left.
    throw std::runtime_error("Could not call accept() on socket because " + errorString(error));
}

tSOCKET acceptTHROW(tSOCKET listening, endpoint& peer, bool tolerant)
{
    return acceptTHROW(listening, peer.address, peer.port, tolerant);
}

// On a non-blocking socket -1 with EINPROGRESS is the normal start of a connection, to be followed
// up with connectComplete.
int connect(tSOCKET s, const std::string& address, int port)
{
    const sockaddr_in a = makeAddress(address, port);
    return ::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

int connect(tSOCKET s, const endpoint& where)
{
    return connect(s, where.address, where.port);
}

void connectTHROW(tSOCKET s, const std::string& address, int port)
{
    // EINPROGRESS counts as failure here, so this form suits blocking sockets.
    if (connect(s, address, port) != 0)
    {
        throw std::runtime_error("Could not connect to " + address + ":" + portText(port) + " because " +
                                 errorString());
    }
}

void connectTHROW(tSOCKET s, const endpoint& where)
{
    connectTHROW(s, where.address, where.port);
}

int connectComplete(tSOCKET s, std::string& error)
{
    pollfd p{s, POLLIN | POLLOUT | POLLPRI, 0};
    // The fields are seconds and nanoseconds: 1000 ns is one microsecond, so the call hardly waits
    // and can be repeated from a loop.
    const timespec oneMicrosecond{0, 1000};
    const int ready = ::ppoll(&p, 1, &oneMicrosecond, nullptr);
    if (ready == 0)
    {
        return 1;
    }
    if (ready < 0)
    {
        error = errorString();
        return 0;
    }
    // Tested before the other events, so urgent data counts as failure even when the socket is
    // also writable.
    if ((p.revents & POLLPRI) != 0)
    {
        error = "Connect failure";
        return 0;
    }
    // Catches an event outside those asked for or expected, such as POLLNVAL for a descriptor that
    // is not open.
    if ((p.revents & (POLLIN | POLLOUT | POLLERR | POLLHUP)) == 0)
    {
        error = "Impossible connection failure";
        return 0;
    }
    // A socket turns ready when a connect fails as well as when it succeeds; SO_ERROR tells them
    // apart. A refused connection leaves ECONNREFUSED here, and 0 means connected. Reading the
    // option also clears it.
    int pending = 0;
    socklen_t length = sizeof pending;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &pending, &length) != 0)
    {
        error = errorString();
        return 0;
    }
    if (pending == 0)
    {
        return 2;
    }
    error = errorString(pending);
    return 0;
}

int getPeerAddress(tSOCKET s, std::string& address, int& port)
{
    // Emptied first, so a failed call leaves "" and 0 rather than an earlier peer.
    address.clear();
    port = 0;
    sockaddr_in a;
    socklen_t length = sizeof a;
    const int rc = ::getpeername(s, reinterpret_cast<sockaddr*>(&a), &length);
    if (rc == 0)
    {
        readAddress(a, address, port);
    }
    return rc;
}

int getPeerEndpoint(tSOCKET s, endpoint& peer)
{
    return getPeerAddress(s, peer.address, peer.port);
}

int getLocalAddress(tSOCKET s, std::string& address, int& port)
{
    sockaddr_in a;
    socklen_t length = sizeof a;
    const int rc = ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    if (rc == 0)
    {
        readAddress(a, address, port);
    }
    return rc;
}

int getLocalEndpoint(tSOCKET s, endpoint& local)
{
    return getLocalAddress(s, local.address, local.port);
}

void getPeerAddressTHROW(tSOCKET s, std::string& address, int& port)
{
    if (getPeerAddress(s, address, port) == -1)
    {
        throw std::runtime_error(errorString());
    }
}

void getPeerEndpointTHROW(tSOCKET s, endpoint& peer)
{
    getPeerAddressTHROW(s, peer.address, peer.port);
}

void getLocalAddressTHROW(tSOCKET s, std::string& address, int& port)
{
    if (getLocalAddress(s, address, port) == -1)
    {
        throw std::runtime_error(errorString());
    }
}

void getLocalEndpointTHROW(tSOCKET s, endpoint& local)
{
    getLocalAddressTHROW(s, local.address, local.port);
}

// Progress is kept in out.sent, so the caller must pass the same buffer again after false. With 10
// bytes of which the first send takes 6, sent becomes 6 and the next send offers the last 4; if
// that would block, the following call resumes at byte 6. An empty buffer gives true without a
// send.
bool sendBuffer(tSOCKET s, vectorSendBuffer& out)
{
    const std::size_t total = out.bytes.size();
    while (out.sent != total)
    {
        // MSG_NOSIGNAL: a peer that has gone must give an error, not a signal
        // that ends a thread which does not block SIGPIPE.
        const ssize_t n = ::send(s, out.bytes.data() + out.sent, total - out.sent, MSG_NOSIGNAL);
        if (n < 0)
        {
            // Copied before the exception text is built, which could change errno.
            const int error = lastError();
            if (error == EAGAIN || error == EWOULDBLOCK)
            {
                return false;
            }
            throw std::runtime_error(socketErrorText(error));
        }
        if (n == 0)
        {
            throw std::runtime_error("Connection closed by peer");
        }
        out.sent += static_cast<std::uint32_t>(n);
    }
    return true;
}

// Closes whatever it is given, without a check for -1. The shutdown ends the connection even when
// another descriptor still refers to the socket; close alone would only drop this one.
void closeSocket(const tSOCKET& s)
{
    ::shutdown(s, SHUT_RDWR);
    ::close(s);
}

void closeSocket(tSOCKET& s)
{
    if (s != invalidSocket)
    {
        // The cast selects the const overload; without it this function would call itself.
        // Clearing s afterwards makes a second call harmless.
        closeSocket(static_cast<const tSOCKET&>(s));
        s = invalidSocket;
    }
}

} // namespace socketOps
