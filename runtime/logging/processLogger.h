#pragma once

#include "runtime/logging/logger.h"

#include <memory>

// The process-wide logger thread, empty while no logger exists. Only the main
// thread creates, replaces or clears it, and only while no other thread logs.
extern std::unique_ptr<loggerThread> processLogger;

// Queues a copy of m on processLogger. Without a logger the line goes straight
// to the console (errors to standard error), so that nothing is lost silently.
void processLog(const Zelk_logger::message& m);

// printf-style forms; the rendering is cut to 1023 bytes.
void logInfof(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logInfo2f(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logErrorf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logWarnf(const char* format, ...) __attribute__((format(printf, 1, 2)));
