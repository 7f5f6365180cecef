#pragma once
// Everything one cycle of the main body builds: the process-wide objects in
// the start-up order, the threads, the sub-services the control loop
// restarts, and their shutdown in the reverse order. Each stop skips what
// was never made, so the shutdown runs in full after a failed start-up.
// Threading: main thread only; worker threads see the objects through the
// process-wide pointers the cycle sets while they run.

#include "control/loop/adminHooks.h"
#include "control/loop/controlArray.h"
#include "control/loop/cycleServices.h"
#include "control/service/djManagerControl.h"
#include "control/service/djReceivers.h"
#include "control/service/liveSourceFlags.h"
#include "runtime/service/commandQueue.h"

#include <memory>

class broadcastStallManager;
class calendarManager;
class playlistManagerCalendarTarget;
class capture;
class sourceRelay;
class sourceRelayCalendarTarget;
class decode;
template <class T> class Tthread;
class circularBuffer;
class decodedData;
class djManager;
class dspChains;
class flashPolicyServer;
class playlistManager;
class replayGainCalculator;
class specialFileConverter;

class serviceCycle : public cycleServices
{
public:
    serviceCycle();
    serviceCycle(const serviceCycle&) = delete;
    serviceCycle& operator=(const serviceCycle&) = delete;
    // Runs shutDown for whatever is still up.
    ~serviceCycle() override;

    // Start-up after the configuration is loaded: the port check, the
    // objects, the threads and the control array. Throws the start-up
    // errors.
    void startUp();
    // The shutdown order; safe to call more than once.
    void shutDown();

    // True when the decoder thread stopped the process on a failure.
    bool programmeFailed() const;

    controlArray& controls() { return m_controls; }
    commandQueue& commands() { return *m_commands; }

    adminHooks* adminServer() override { return m_admin.get(); }
    void nextTrack() override;
    void reloadPlaylist() override;
    double pendingTimeShift() override;
    bool requestTimeShift(double seconds) override;
    void kickActiveDj(int seconds) override;
    std::string saveCalendar() override;
    void calendarTimeSlice() override;
    void startCapture() override;
    void stopCapture() override;
    void restartAdminServer() override;
    void restartDjReceivers() override;
    void reloadVuImages() override;
    void applyDjReplayGainAdjust() override;
    void applyCaptureReplayGainAdjust() override;
    void restartFlashPolicyServer() override;
    void queueSpecialFileConversion(const uniString::utf8& path, int type) override;

private:
    void createProcessObjects();
    void startStreaming();
    void buildControlArray();
    void startAdminServer();
    void startFlashPolicyServer();
    void stopFlashPolicyServer();
    void stopAdminServer();
    void shutdownAdminServer();
    void deleteProcessObjects();
    void bindCalendarTargets();

    void stopStreaming();
    void startSpecialFileConverter();
    void stopSpecialFileConverter();

    // The process-wide objects, in the order of creation.
    std::unique_ptr<djManager> m_djs;
    std::unique_ptr<djManagerControl> m_djControl;
    std::unique_ptr<calendarManager> m_calendar;
    std::unique_ptr<commandQueue> m_commands;
    std::unique_ptr<circularBuffer> m_djBuffer;
    std::unique_ptr<circularBuffer> m_captureBuffer;
    std::unique_ptr<circularBuffer> m_relayBuffer;
    std::unique_ptr<decodedData> m_decoded;
    std::unique_ptr<playlistManager> m_playlists;
    std::unique_ptr<playlistManagerCalendarTarget> m_calendarPlaylists;
    std::unique_ptr<dspChains> m_dsp;
    std::unique_ptr<broadcastStallManager> m_stalls;

    liveSourceFlags m_liveSources;
    std::unique_ptr<capture> m_capture;
    std::unique_ptr<sourceRelay> m_relay;
    std::unique_ptr<sourceRelayCalendarTarget> m_calendarRelay;
    std::unique_ptr<Tthread<decode>> m_decoder;
    std::unique_ptr<Tthread<replayGainCalculator>> m_gainCalculator;
    djReceivers m_djReceivers;
    std::unique_ptr<Tthread<specialFileConverter>> m_converter;
    bool m_streaming = false;
    std::unique_ptr<Tthread<flashPolicyServer>> m_flashPolicy;
    std::unique_ptr<adminHooks> m_admin;
    controlArray m_controls;
};

// Throws the start-up error when djport2 overlaps djport or djport + 1.
void checkDjPorts(int djport, int djport2);
// Clears the next-track, reload, time-shift and capture flags (the start of
// every cycle).
void resetSourceFlags();
