/*
 * One background thread accepts a client, answers it and sends each frame when the clock says it
 * is due, then goes back to accepting once the client leaves. Clients are therefore served one at
 * a time. mp3Frames cuts an encoded stream into the frame list that the constructor takes.
 */
#pragma once
// A relay upstream on 127.0.0.1 for tests: it answers each connection with
// an ICY reply and then the frames of an MP3 stream at `speed` times real
// time, until the client goes or the test ends.

#include "tests/support/fakeServer.h"
#include "tests/support/mp3Frames.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace testSupport
{

class pacedUpstream
{
public:
    pacedUpstream(std::vector<std::string> frames, double frameSeconds, double speed)
        : m_frames(std::move(frames)), m_frameSeconds(frameSeconds), m_speed(speed)
    {
        // Started in the body, when all members are built, because serve() uses them at once.
        m_thread = std::thread([this] { serve(); });
    }
    ~pacedUpstream()
    {
        m_stop = true;
        m_thread.join();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_server.port()) + "/live"; }
    int connections() const { return m_connections; }

private:
    void serve()
    {
        while (!m_stop)
        {
            // The short time-out lets the loop notice m_stop, so the destructor's join does not
            // wait for a client to turn up.
            testSupport::fakeConnection c = m_server.accept(std::chrono::milliseconds(100));
            if (!c.valid())
            {
                continue;
            }
            ++m_connections;
            c.readUntil("\r\n\r\n", std::chrono::seconds(10));
            try
            {
                c.send("ICY 200 OK\r\nContent-Type: audio/mpeg\r\nicy-br:128\r\n\r\n");
                const auto began = std::chrono::steady_clock::now();
                std::size_t sent = 0;
                while (!m_stop && !c.waitClosed(std::chrono::milliseconds(0)))
                {
                    const double due =
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count() * m_speed;
                    // Compares the stream time sent with the elapsed time multiplied by speed, so
                    // a late wake-up is made good and delays do not add up. With 0.03 s frames at
                    // speed 2, frames 0 to 66 are due after one second.
                    if (static_cast<double>(sent) * m_frameSeconds <= due)
                    {
                        c.send(m_frames[sent++ % m_frames.size()]);
                        continue;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            }
            catch (const std::exception&)
            {
                // The relay went away mid-send.
            }
        }
    }

    testSupport::fakeServer m_server;
    const std::vector<std::string> m_frames;
    const double m_frameSeconds;
    const double m_speed;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};

// The scan gives lengths but no offsets, so these are summed from the skipped bytes: 10 skipped
// and lengths 417 and 418 cut at 10 and 427.
inline std::vector<std::string> mp3Frames(const std::string& stream)
{
    const testSupport::mp3Scan scan = testSupport::scanMp3(stream);
    std::vector<std::string> frames;
    std::size_t at = scan.skipped;
    for (const auto& frame : scan.frames)
    {
        frames.push_back(stream.substr(at, frame.length));
        at += frame.length;
    }
    // The first frame may be the encoder's information frame.
    frames.erase(frames.begin());
    return frames;
}

} // namespace testSupport
