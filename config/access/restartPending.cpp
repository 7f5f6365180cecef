/*
 * Defines the process-wide restart flag, which starts out false.
 */
#include "config/access/restartPending.h"

std::atomic<bool> restartPendingFlag{false};
