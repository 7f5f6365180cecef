#pragma once
// Plain socket helpers that throw nothing, for the callers that work with raw
// descriptors (the small title-update web server, the broadcasters).
// Threading: reentrant.

#include <cstdint>
#include <pthread.h>

// pthread_create with default attributes; a failure is written to standard
// error and the returned handle is then unspecified.
pthread_t startThread(void* (*routine)(void*), void* argument);

// A blocking TCP socket listening on every local address, or -1. A failed
// bind is logged as "Bind error: " + the system's text.
int openListenSocket(std::uint16_t port, int backlog);

// A TCP socket bound to any local address and a port the system picks, or -1.
int openBoundSocket();

void closeSocket(int s);

// Failures are ignored.
void setNonBlocking(int s, int on);
