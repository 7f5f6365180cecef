#pragma once

#include "net/sockets/socketOps.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

// The VU level streams of "/vu.bin": one thread per client that sends a
// small header and then, every period, 0xA5, the left level and (for a
// stereo programme) the right level, one byte each: the levels of the audio
// playing at that moment (see vuLevelTimeline), the first frame with the
// header once any levels are known. The functions work on the process-wide
// set of streams.
// Threading: start runs on the admin server's thread, setLevelsAll on the
// decoder thread, the rest on the main thread; each takes the set's lock
// (setLevelsAll only the levels' own).
namespace vuMeterStream
{

class impl;

constexpr int defaultPeriodMs = 100;
// Shorter periods are raised to this, so that no stream spins.
constexpr int minimumPeriodMs = 20;
// Further clients are refused with a 503 reply.
constexpr std::size_t maxStreams = 16;
// Streams one peer address may hold, so that one machine cannot take every
// place; one more from it is refused the same way.
constexpr std::size_t maxStreamsPerAddress = 4;
constexpr std::chrono::milliseconds defaultStallLimit{10000};

// "HTTP/1.1 503 Service Unavailable" with a short text, sent to a client
// beyond maxStreams or maxStreamsPerAddress.
extern const char* const refusalReply;

// Takes the socket of the client at peerAddress over: a new stream, a
// refusal, or (while disabled) a closed connection.
void start(int periodMs, socketOps::tSOCKET s, const std::string& peerAddress);
void enableAll();
// The levels of a block that plays for playNs (0: from now on).
void setLevelsAll(int left, int right, std::int64_t playNs);
// Disables new streams, stops and joins every stream.
void stopAll();
// Deletes the streams whose threads have ended (each closed its socket as
// it ended).
void reap();
// stopAll, then reap.
void shutdown();
// Called by a stream whose thread ends.
void markFinished(impl* stream);

// The streams started and not yet reaped.
std::size_t liveCount();
// The streams whose threads have ended, waiting to be reaped: their places
// are free for the next client.
std::size_t finishedCount();
// How long a client may take no bytes before its stream ends (tests
// shorten it).
void setStallLimit(std::chrono::milliseconds limit);
// Forgets the levels the streams share, so that a stream started next
// sends nothing until new levels come, as at process start.
void clearLevels();

} // namespace vuMeterStream
