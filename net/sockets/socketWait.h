#pragma once
// One wait on many sockets. It rests on ppoll, so a descriptor number of 1024
// or more is waited on like any other. Threading: reentrant.

#include <vector>

#include <time.h>

// Waits until a socket of readFds is readable, one of writeFds writable, one
// of either reports an error or hang-up, or the time-out passes (null: no
// time-out). Negative descriptors are left out. Returns ppoll's result.
int waitForSockets(const std::vector<int>& readFds, const std::vector<int>& writeFds,
                   const timespec* timeout);
// The same, answering whether `watched` (one of readFds) turned readable,
// reported an error or hung up.
int waitForSockets(const std::vector<int>& readFds, const std::vector<int>& writeFds, const timespec* timeout,
                   int watched, bool& watchedReady);
