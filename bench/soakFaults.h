#pragma once
// The soak's fault run: the daemon in real time with a relay, a live DJ and
// two icecast2 endpoints, while faults come on a timer (the relay's upstream
// stalls, the DJ's client hangs, an icecast2 restarts). Prints, for each
// fault, the longest pause either listener saw, and the daemon's resident
// size, descriptors and threads before and after.
// Goals: no pause over a second while a live source stalls; RSS and
// descriptors back where they were.

namespace soakFaults
{
// Answers the process's exit code.
int run();
} // namespace soakFaults
