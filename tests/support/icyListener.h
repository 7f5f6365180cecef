/*
 * Takes an ICY stream apart on a background thread and gives tests consistent copies of the
 * result. The constructor starts run(), which connects, sends the request, strips the response
 * header and passes the bytes after it to consume(). That splits them by the announced interval
 * and adds to m_heard under m_lock. heard() copies the recording under the same lock, and
 * waitFor() tests its condition on such copies. A failed connection raises nothing: the recording
 * just stays empty.
 */
#pragma once
// A listener that asks for in-band titles (Icy-MetaData:1) and keeps, apart,
// the audio bytes and every title block with the audio byte position at
// which it arrived. Runs on its own thread until stopped, or until the
// server closes; what it heard so far can be read at any time.

#include "tests/support/localPorts.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testSupport
{

struct icyTitle
{
    // Counts audio bytes alone; length bytes and title blocks are left out.
    std::size_t audioOffset = 0;
    std::string text;
};

struct icyRecording
{
    std::string audio;
    std::vector<icyTitle> titles;
    // 0 until the response header has been read, and also when the server announces no interval.
    int metaInterval = 0;

    // The last title that arrived at or before the audio byte.
    std::optional<std::string> titleAt(std::size_t audioOffset) const
    {
        // Titles are stored in order of arrival, so the last match wins. With titles at 16000 and
        // 32000, byte 15999 has none, 16000 has the first and 32000 the second.
        std::optional<std::string> found;
        for (const icyTitle& t : titles)
        {
            if (t.audioOffset <= audioOffset)
            {
                found = t.text;
            }
        }
        return found;
    }
    bool heardTitle(const std::string& text) const
    {
        for (const icyTitle& t : titles)
        {
            if (t.text == text)
            {
                return true;
            }
        }
        return false;
    }
};

// The StreamTitle of a metadata block; none when it has no title.
inline std::optional<std::string> streamTitleOf(const std::string& block)
{
    const std::string opening = "StreamTitle='";
    const std::size_t at = block.find(opening);
    if (at == std::string::npos)
    {
        return std::nullopt;
    }
    const std::size_t start = at + opening.size();
    // An apostrophe inside the title is kept, since the end is marked by "';" together. Without
    // that mark the rest of the block is taken; "StreamTitle='';" gives an empty title, not none.
    const std::size_t end = block.find("';", start);
    return block.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

class icyListener
{
public:
    icyListener(int port, std::string path) : m_port(port), m_path(std::move(path))
    {
        // Started in the body, when every member run() uses has been initialised.
        m_thread = std::thread([this] { run(); });
    }
    icyListener(const icyListener&) = delete;
    icyListener& operator=(const icyListener&) = delete;
    ~icyListener() { stop(); }

    void stop()
    {
        // run() sees the flag within about 100 ms, the length of its poll. The joinable() check
        // lets the destructor call this again after a test already has.
        m_stop.store(true);
        if (m_thread.joinable())
        {
            m_thread.join();
        }
    }

    icyRecording heard()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_heard;
    }

    // Polls what was heard until `done` says so; false at the deadline.
    template <typename Condition> bool waitFor(Condition done, std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline)
        {
            if (done(heard()))
            {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // One last look, for what arrived during the final sleep; it also tests the condition once
        // when the limit is zero.
        return done(heard());
    }

private:
    void run()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in address = loopback(m_port);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        {
            if (fd >= 0)
            {
                ::close(fd);
            }
            return;
        }
        // HTTP/1.0 rules out a chunked reply, whose size lines would upset the byte counting in
        // consume().
        const std::string request = "GET " + m_path + " HTTP/1.0\r\nIcy-MetaData:1\r\n\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::string pending;
        bool header = true;
        std::size_t audioLeft = 0;
        char buffer[16384];
        while (!m_stop.load())
        {
            pollfd p{fd, POLLIN, 0};
            // The short timeout brings the loop back to m_stop even when the server sends nothing.
            if (::poll(&p, 1, 100) <= 0)
            {
                continue;
            }
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
            {
                break;
            }
            pending.append(buffer, static_cast<std::size_t>(n));
            if (header)
            {
                // The header may come in several reads, so pending grows until the blank line is
                // in it. Bytes behind that line are already stream data and go to consume() in the
                // same pass.
                const std::size_t end = pending.find("\r\n\r\n");
                if (end == std::string::npos)
                {
                    continue;
                }
                const std::string head = pending.substr(0, end);
                pending.erase(0, end + 4);
                header = false;
                const std::size_t at = lowered(head).find("icy-metaint:");
                // 12 is the length of "icy-metaint:". lowered() keeps the length, so a position
                // found in its result also fits head.
                const int interval = at == std::string::npos ? 0 : std::atoi(head.c_str() + at + 12);
                // Released at the end of this block, before consume() takes the same non-recursive
                // mutex.
                std::lock_guard<std::mutex> guard(m_lock);
                m_heard.metaInterval = interval;
                audioLeft = static_cast<std::size_t>(interval);
            }
            consume(pending, audioLeft);
        }
        ::close(fd);
    }

    // Splits what arrived into audio and complete metadata blocks.
    void consume(std::string& pending, std::size_t& audioLeft)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (;;)
        {
            if (m_heard.metaInterval == 0)
            {
                m_heard.audio += pending;
                pending.clear();
                return;
            }
            if (audioLeft > 0)
            {
                // With interval 16000 and 16384 bytes pending, 16000 go to audio. If the length
                // byte is then 2, a 32-byte block follows, and the remaining 351 bytes are audio,
                // leaving audioLeft at 15649.
                const std::size_t take = std::min(audioLeft, pending.size());
                m_heard.audio.append(pending, 0, take);
                pending.erase(0, take);
                audioLeft -= take;
                if (audioLeft > 0)
                {
                    return;
                }
            }
            if (pending.empty())
            {
                return;
            }
            // The length byte counts units of 16, so a block has at most 4080 bytes. The cast
            // keeps values above 127 from turning negative where char is signed.
            const std::size_t blockLength = static_cast<unsigned char>(pending[0]) * 16u;
            if (pending.size() < 1 + blockLength)
            {
                // The length byte stays in pending and audioLeft stays 0, so the next call resumes
                // at this same block.
                return;
            }
            const std::string block = pending.substr(1, blockLength);
            pending.erase(0, 1 + blockLength);
            audioLeft = static_cast<std::size_t>(m_heard.metaInterval);
            // Cuts the block at its first zero byte, so padding can't end up in a title. A block
            // of length 0 yields no title, and the previous one stays in force.
            if (const auto title = streamTitleOf(block.substr(0, std::strlen(block.c_str()))))
            {
                m_heard.titles.push_back({m_heard.audio.size(), *title});
            }
        }
    }

    static std::string lowered(std::string text)
    {
        for (char& c : text)
        {
            if (c >= 'A' && c <= 'Z')
            {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return text;
    }

    int m_port;
    std::string m_path;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    icyRecording m_heard;
    std::thread m_thread;
};

} // namespace testSupport
