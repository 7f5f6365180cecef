#pragma once
// Set when a run-time change takes effect only after a restart; the main
// body clears it when a run starts. Threading: any thread.

#include <atomic>

extern std::atomic<bool> restartPendingFlag;
