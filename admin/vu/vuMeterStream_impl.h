#pragma once

#include "admin/vu/vuClient.h"
#include "admin/vu/vuMeterStream.h"
#include "runtime/logging/logFloodGuard.h"
#include "runtime/threads/Tthread.h"
#include "sources/pcm/vuLevelTimeline.h"

#include <condition_variable>
#include <mutex>
#include <string>

// One level stream's thread.
// Threading: stopRunning takes the stream's lock; the thread holds it only
// to write a frame or send without blocking. The levels come from the set's
// time line, which has its own lock.
class vuMeterStream::impl : public Tthread<vthread_stub>
{
public:
    static constexpr const char* replyHeader = "HTTP/1.1 200 OK\r\nContent-Type: misc/zq-vu\r\n\r\n";
    static constexpr unsigned char frameStart = 0xA5;

    // lines: the streams' flood guard, which outlives the stream; null
    // writes the lines as they are.
    impl(int periodMs, socketOps::tSOCKET s, std::chrono::milliseconds stallLimit, std::string peerAddress,
         vuLevelTimeline& levels, logFloodGuard* lines);
    ~impl() override;

    int operator()() override;

    void stopRunning();
    void putByte(unsigned char byte, bool restart);
    void markFinished();
    const std::string& peerAddress() const { return m_peerAddress; }

private:
    void loop();
    // The client's end of the connection closed the stream.
    void endedByClient();
    // A line the client can cause, as one of `kind` (a fixed text).
    void logLine(const Zelk_logger::message& line, const std::string& kind);
    // Appends a frame of the levels playing now; none while no level is
    // known (a negative level is not sent).
    void putFrame(bool restart);

    const int m_periodMs;
    const std::string m_peerAddress;
    // address:port, for the log.
    const std::string m_peer;
    std::mutex m_lock;
    std::condition_variable m_wake;
    vuClient m_client;
    bool m_running = true;
    vuLevelTimeline& m_levels;
    logFloodGuard* m_lines;
};
