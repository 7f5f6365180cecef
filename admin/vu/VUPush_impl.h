#pragma once

#include "admin/vu/VUPush.h"
#include "admin/vu/vuClient.h"
#include "admin/vu/vuImageSet.h"
#include "runtime/logging/logFloodGuard.h"
#include "runtime/threads/Tthread.h"

#include <condition_variable>
#include <mutex>
#include <string>

// One channel's image pusher thread.
// Threading: setSocket and stopRunning take the pusher's lock, which its
// thread holds only while it writes or sends without blocking; the levels
// come from the owner's time line, which has its own lock.
class VUPush::impl : public Tthread<vthread_stub>
{
public:
    static constexpr const char* replyHeader =
        "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=zimbrolette\r\n";
    static constexpr const char* boundary = "\r\n--zimbrolette\r\n";

    // channel 0 is left, 1 right; loads the images.
    impl(const std::string& directory, const std::string& suffix, const std::string& contentType, int channel,
         std::chrono::milliseconds stallLimit, vuLevelTimeline& levels);
    ~impl() override;

    int operator()() override;

    void setSocket(socketOps::tSOCKET s);
    // Ends the thread's loop soon; the owner then joins.
    void stopRunning();

private:
    std::uint32_t bufferCapacity() const;
    void writeNextPart();

    const vuImageSet m_images;
    const std::string m_partHeader;
    const int m_channel;
    vuLevelTimeline& m_levels;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_running = true;
    vuClient m_client;
    // A client that connects and leaves over and over causes these lines.
    logFloodGuard m_lines;
};
