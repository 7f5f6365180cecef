#pragma once

#include "runtime/threads/Tthread.h"
#include "sources/capture/capture.h"

#include <atomic>
#include <chrono>

// The capture thread with its open device. The constructor opens and sets up
// the device and throws std::runtime_error with the reason when it cannot.
class capture::impl : public Tthread<vthread_stub>
{
public:
    impl(soundDevice& device, const djActiveCheck& djActive, const uniString::utf8& path,
         const uniString::utf8& input, int sampleRate, int channels, int bitsPerSample);
    impl(const impl&) = delete;
    impl& operator=(const impl&) = delete;
    ~impl() override;

    int operator()() override;
    void requestStop() { m_running = false; }

private:
    void openAndSetUp();
    void closeDevice() noexcept;
    void setParameter(unsigned long request, int wanted, const std::string& failure,
                      const std::string& refused);
    // After the device stopped delivering: capture pauses until reopen
    // succeeds.
    void deviceLost(const std::string& reason);
    // Waits out the pause, then tries the device again; answers whether it
    // is open.
    bool reopen();
    void store(const unsigned char* bytes, long n);

    soundDevice& m_soundDevice;
    djActiveCheck m_djActive;
    uniString::utf8 m_device;
    uniString::utf8 m_input;
    int m_sampleRate;
    int m_channels;
    int m_bitsPerSample;
    std::atomic<bool> m_running{false};
    int m_fd = -1;
    std::chrono::steady_clock::time_point m_retryAt{};
    bool m_retryFailureLogged = false;
};
