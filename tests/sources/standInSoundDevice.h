#pragma once

#include "sources/capture/soundDevice.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <linux/soundcard.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace sourcesTest
{

// A sound card for machines without one: each open hands out one end of a
// fresh socket pair whose other end the test feeds; the set-up requests are
// answered with the values the test says the card accepts (-1 with the
// errno it names to refuse one). Reads and waits are the real system calls
// on that socket, so closing the write end looks like a card that stopped.
class standInSoundDevice : public soundDevice
{
public:
    struct answers
    {
        int format = AFMT_S16_LE;
        int channels = 0;   // 0: whatever is asked
        int sampleRate = 0; // 0: whatever is asked
        unsigned long failingRequest = 0;
        int failingErrno = 0;
        bool openFails = false;
    };

    standInSoundDevice() = default;
    explicit standInSoundDevice(answers a) : m_answers(a) {}
    ~standInSoundDevice() override { closeWriter(); }

    int open(const std::string& path) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        lastPath = path;
        ++opens;
        if (m_answers.openFails)
        {
            errno = ENOENT;
            return -1;
        }
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        {
            return -1;
        }
        if (m_writer != -1)
        {
            ::close(m_writer);
        }
        m_writer = ends[1];
        return ends[0];
    }
    int control(int, unsigned long request, int& value) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (request == m_answers.failingRequest)
        {
            errno = m_answers.failingErrno;
            return -1;
        }
        if (request == SNDCTL_DSP_SETFMT)
            value = m_answers.format;
        else if (request == SNDCTL_DSP_CHANNELS && m_answers.channels != 0)
            value = m_answers.channels;
        else if (request == SNDCTL_DSP_SPEED && m_answers.sampleRate != 0)
            value = m_answers.sampleRate;
        return 0;
    }
    int waitReadable(int fd, int milliseconds) override
    {
        pollfd entry{fd, POLLIN, 0};
        return ::poll(&entry, 1, milliseconds);
    }
    ssize_t read(int fd, void* buffer, std::size_t length) override { return ::read(fd, buffer, length); }
    void close(int fd) override
    {
        ++closes;
        ::close(fd);
    }

    // Feeds the card's output; answers false once no reader is left.
    bool feed(const void* bytes, std::size_t length)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_writer != -1 && ::send(m_writer, bytes, length, MSG_NOSIGNAL) == static_cast<ssize_t>(length);
    }
    // The card stops delivering: reads see the end of the stream.
    void closeWriter()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_writer != -1)
        {
            ::close(m_writer);
            m_writer = -1;
        }
    }
    void setAnswers(const answers& a)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_answers = a;
    }

    std::atomic<int> opens{0};
    std::atomic<int> closes{0};
    std::string lastPath;

private:
    std::mutex m_lock;
    answers m_answers;
    int m_writer = -1;
};

} // namespace sourcesTest
