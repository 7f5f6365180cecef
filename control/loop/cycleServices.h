#pragma once
// What the control loop asks of the running cycle: the sub-services it
// starts, stops and adjusts, and the process flags other parts read. The
// main body's cycle implements it; each operation does nothing for a part
// that is not running. Threading: main thread only.

#include "control/loop/adminHooks.h"
#include "runtime/text/uniString.h"

class cycleServices
{
public:
    virtual ~cycleServices() = default;

    // The running admin server, or null.
    virtual adminHooks* adminServer() = 0;

    // Ends the current playlist track.
    virtual void nextTrack() = 0;
    // Reloads the playlists before the next entry is chosen.
    virtual void reloadPlaylist() = 0;
    // The shift still pending, in seconds (0 when none).
    virtual double pendingTimeShift() = 0;
    // Stores a new shift; false when it is out of range and nothing changed.
    virtual bool requestTimeShift(double seconds) = 0;
    // Bans and stops the DJ on air; warns when there is none.
    virtual void kickActiveDj(int seconds) = 0;
    // Writes the calendar file; answers the file written, empty when the
    // write failed (the failure is logged).
    virtual std::string saveCalendar() = 0;
    // The calendar's pass over its schedule, after every wait of the loop.
    virtual void calendarTimeSlice() {}

    // The actions of the command codes.
    virtual void startCapture() = 0;
    virtual void stopCapture() = 0;
    virtual void restartAdminServer() = 0;
    virtual void restartDjReceivers() = 0;
    virtual void reloadVuImages() = 0;
    virtual void applyDjReplayGainAdjust() = 0;
    virtual void applyCaptureReplayGainAdjust() = 0;
    virtual void restartFlashPolicyServer() = 0;
    // type 0: the backup file, 1: the intro file.
    virtual void queueSpecialFileConversion(const uniString::utf8& path, int type) = 0;
};
