#pragma once

#include <cstddef>

// One non-blocking receive for the relay: answers the byte count, 0 when the
// socket has nothing now; throws std::runtime_error "Connection closed by
// peer" when the peer has closed and socketOps::socketErrorText on any
// other failure (the relay names itself after it).
std::size_t relayReceive(int socket, void* buffer, std::size_t count);
