#pragma once

#include "net/sockets/socketOps.h"
#include "runtime/text/uniString.h"
#include "sources/interfaces/processWidePointer.h"
#include "sources/pcm/vuLevelOutput.h"
#include "sources/pcm/vuLevelTimeline.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

// The VU image pushers of "/vumeterleft" and "/vumeterright": one thread per
// channel that sends its one client an endless multipart response, one
// image per level every 100 ms, the level of the audio playing at that
// moment. A newer client of a channel replaces the older one.
// Threading: the decoder thread sets the levels, the admin server's thread
// hands sockets over, the main thread builds, restarts and deletes it. The
// levels never wait for a send or an image reload.
class VUPush : public vuLevelOutput
{
public:
    class impl;

    // A client that takes no bytes for this long is dropped.
    static constexpr std::chrono::milliseconds defaultStallLimit{10000};

    VUPush(const uniString::utf8& directory, const uniString::utf8& suffix, const std::string& contentType,
           std::chrono::milliseconds stallLimit = defaultStallLimit);
    ~VUPush() override;
    VUPush(const VUPush&) = delete;
    VUPush& operator=(const VUPush&) = delete;

    // Loads the images again and starts new pushers; the clients of the old
    // ones are closed and must reconnect.
    void start(const uniString::utf8& directory, const uniString::utf8& suffix, const std::string& contentType);
    void restart(const uniString::utf8& directory, const uniString::utf8& suffix, const std::string& contentType);
    void stop();

    // A negative level counts as 0.
    void setLevels(int left, int right, std::int64_t playNs) override;
    // Takes the client socket over.
    void setLeftSocket(socketOps::tSOCKET s);
    void setRightSocket(socketOps::tSOCKET s);
    // Closes both clients.
    void disconnectAll();

private:
    void setSocket(std::unique_ptr<impl>& pusher, socketOps::tSOCKET s);

    const std::chrono::milliseconds m_stallLimit;
    // Outlives the pushers, which read it.
    vuLevelTimeline m_levels;
    std::mutex m_lock;
    std::unique_ptr<impl> m_left;
    std::unique_ptr<impl> m_right;
};

// The running pushers, for the admin server's two image paths; null while
// the images are not loaded.
extern processWide<VUPush> theVUPush;
