/*
 * Holds the process-wide restart flag, atomic and false at start-up.
 */
#include "config/restartPending.h"

std::atomic<bool> restartPendingFlag{false};
