#pragma once

// The process-wide signal thread turns each handled signal into its control
// event. It runs until stopSignalThread, not until stopEvent is set, so that
// a stop signal during a restart cannot end it for good.
// Threading: start and stop from the main thread, with the signals blocked.
// Throws the thread start failure.
void startSignalThread();
// Asks the thread to end, wakes it with a SIGTERM aimed at it and joins it.
void stopSignalThread() noexcept;
