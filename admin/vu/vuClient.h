#pragma once

#include "net/sockets/socketHandle.h"
#include "runtime/buffers/sendBuffer.h"

#include <chrono>
#include <cstdint>

// One VU-meter client connection: its socket (non-blocking), the bytes
// waiting for it and when it last took any. A client that stops reading is
// given up after the stall limit, so it never holds the sender.
// Threading: one thread at a time (the owner's lock).
class vuClient
{
public:
    enum class sendResult
    {
        nothingPending,
        sent,      // some bytes went (maybe not all)
        wouldBlock,
        failed,    // closed, reset or another socket error
        stalled,   // nothing taken for longer than the stall limit
    };

    vuClient(std::uint32_t bufferCapacity, std::chrono::milliseconds stallLimit);

    // Takes the socket over (closing any earlier one), switching it to
    // non-blocking mode, and empties the buffer.
    void attach(socketOps::tSOCKET s);
    // Closes the connection.
    void detach();
    bool attached() const { return m_socket.valid(); }

    sendBuffer& buffer() { return m_buffer; }
    sendResult sendPending();
    // True when the client has closed or reset its end; anything it sent is
    // read and dropped. Lets an idle sender notice a client that left.
    bool peerClosed();
    // The system error of the last failed send or of peerClosed's receive;
    // 0 when the client closed its end in order.
    int lastError() const { return m_lastError; }
    // True when that end was the client leaving (an orderly close, a reset,
    // a broken pipe) rather than a fault of the connection.
    bool clientLeft() const;

private:
    socketHandle m_socket;
    sendBuffer m_buffer;
    const std::chrono::milliseconds m_stallLimit;
    std::chrono::steady_clock::time_point m_lastProgress;
    int m_lastError = 0;
};
