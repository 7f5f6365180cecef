#pragma once

#include "runtime/text/uniString.h"
#include "sources/capture/soundDevice.h"
#include "sources/interfaces/processWidePointer.h"

#include <functional>
#include <memory>
#include <string>

// Sound-card capture: a capture thread reads the device's 16-bit
// little-endian PCM into the capture live ring, and while it runs
// (captureActiveFlag) capture is the programme's current source. A device
// that stops delivering pauses capture (the flag drops, so the programme
// moves on) and is opened again after a pause.
// Threading: start, stop and the destructor run on the main thread; the
// capture thread reads the device and writes the capture live ring.
class capture
{
public:
    // Answers whether a DJ is on air; lost audio is not reported then.
    using djActiveCheck = std::function<bool()>;

    explicit capture(std::shared_ptr<soundDevice> device = nullptr, djActiveCheck djActive = {});
    capture(const capture&) = delete;
    capture& operator=(const capture&) = delete;
    ~capture();

    // Starts capture with these settings, first stopping a capture with other
    // ones; a capture already running with the same ones is left alone.
    // Failures are logged and answered with false, capture staying off;
    // lastError() then says why.
    bool start(const uniString::utf8& device, const uniString::utf8& input, int sampleRate, int channels);
    const std::string& lastError() const { return m_lastError; }
    // Stops a running capture; does nothing otherwise.
    void stop();

    bool running() const { return m_impl != nullptr; }

    class impl;

private:
    std::unique_ptr<impl> m_impl;
    uniString::utf8 m_device;
    uniString::utf8 m_input;
    int m_sampleRate = 44100;
    int m_channels = 2;
    std::shared_ptr<soundDevice> m_soundDevice;
    djActiveCheck m_djActive;
    std::string m_lastError;
};

// The running cycle's capture, for the admin interface's capture operation,
// which starts it at once so that it can answer whether the device opened.
extern processWide<capture> theCapture;

// The system's text for the current errno.
std::string errnoMessage();
