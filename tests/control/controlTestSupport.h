/*
 * Lets a test run control loop code with both its outward sides held in memory. The test queues
 * requests with queuedAdmin::add, which also signals the event, and points
 * recordingServices::admin at that object. Requests come out oldest first, and authenticate and
 * runApi write replies into the same entries that add returned, where replyStatus and replyBody
 * read them. Actions asked of the services collect as text in calls, in order.
 */
#pragma once
// Stand-ins at the control loop's two boundaries: the cycle's sub-services
// (they record what they were asked) and the admin server (it hands out real
// request entries queued by the test and answers 401 for the ones marked).

#include "control/loop/adminHooks.h"
#include "control/loop/cycleServices.h"
#include "net/http/httpServer_RequestEntry.h"
#include "runtime/sync/event.h"

#include <cmath>
#include <deque>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace controlTest
{

class recordingServices : public cycleServices
{
public:
    adminHooks* adminServer() override { return admin; }
    void nextTrack() override { calls.push_back("nextTrack"); }
    void reloadPlaylist() override { calls.push_back("reloadPlaylist"); }
    double pendingTimeShift() override { return pending; }
    bool requestTimeShift(double seconds) override
    {
        // Both ends are allowed: 3600 and -3600 are taken, while 3601 is turned down and leaves
        // the earlier pending value as it was.
        if (std::fabs(seconds) > 3600)
        {
            return false;
        }
        pending = seconds;
        return true;
    }
    void kickActiveDj(int seconds) override { calls.push_back("kick " + std::to_string(seconds)); }
    std::string saveCalendar() override
    {
        calls.push_back("saveCalendar");
        return {};
    }
    // How many actions had run at each slice.
    void calendarTimeSlice() override { slices.push_back(calls.size()); }
    void startCapture() override { calls.push_back("startCapture"); }
    void stopCapture() override { calls.push_back("stopCapture"); }
    void restartAdminServer() override
    {
        // Recorded before the possible throw, so a failed restart still shows in calls.
        calls.push_back("restartAdminServer");
        if (failAdminRestart)
        {
            throw std::runtime_error("API server startup error. port busy");
        }
    }
    void restartDjReceivers() override { calls.push_back("restartDjReceivers"); }
    void reloadVuImages() override { calls.push_back("reloadVuImages"); }
    void applyDjReplayGainAdjust() override { calls.push_back("djGain"); }
    void applyCaptureReplayGainAdjust() override { calls.push_back("captureGain"); }
    void restartFlashPolicyServer() override { calls.push_back("restartFlashPolicyServer"); }
    void queueSpecialFileConversion(const uniString::utf8& path, int type) override
    {
        calls.push_back("convert " + path.toStdString() + " " + std::to_string(type));
    }

    // Stays null until the test sets it, so by default there is no admin server. The test keeps
    // ownership.
    adminHooks* admin = nullptr;
    double pending = 0;
    bool failAdminRestart = false;
    std::vector<std::string> calls;
    // Sizes of calls at each slice: {0, 2} means two actions were recorded between the first slice
    // and the second.
    std::vector<std::size_t> slices;
};

// "/api" bodies the stand-in understands: "restart" asks for a restart,
// "throw" fails, anything else is answered "api".
class queuedAdmin : public adminHooks
{
public:
    void start() override {}
    void stop() override {}
    int localPort() const override { return 0; }
    Win32SyncObject& requestEvent() override { return requests; }
    refPtr<httpServer_RequestEntry> popRequest() override
    {
        // An empty pointer tells the caller that the queue has run out.
        if (queue.empty())
        {
            return {};
        }
        // Holds its own reference before pop_front drops the queue's, so the entry outlives its
        // removal.
        refPtr<httpServer_RequestEntry> front = queue.front();
        queue.pop_front();
        return front;
    }
    bool authenticate(httpServer_RequestEntry& request) override
    {
        if (refused.count(&request) == 0)
        {
            return true;
        }
        request.responseText() = "HTTP/1.1 401 Unauthorized\r\n\r\n";
        // The 401 text must be in place before the reply is announced as ready.
        request.responseReady();
        return false;
    }
    bool runApi(httpServer_RequestEntry& request) override
    {
        const std::string body = request.content().toStdString();
        if (body == "throw")
        {
            // Thrown before sendResponse, so this request gets no reply from here.
            throw std::runtime_error("api broke");
        }
        // Answers first, so a "restart" request already has its reply when the caller sees true.
        request.sendResponse("api", "text/xml");
        return body == "restart";
    }

    // Queues a request for the path id; answers it for inspection.
    refPtr<httpServer_RequestEntry> add(int pathId,
                                        const std::vector<std::pair<std::string, std::string>>& query = {},
                                        const std::string& body = "")
    {
        refPtr<httpServer_RequestEntry> entry(new httpServer_RequestEntry());
        entry->setPathId(pathId);
        for (const auto& [name, value] : query)
        {
            entry->queryParameters()[uniString::utf8(name)] = uniString::utf8(value);
        }
        entry->content() = uniString::utf8(body);
        queue.push_back(entry);
        // Signalled after the push, so a waiter woken by it finds an entry to pop.
        requests.set();
        return entry;
    }

    std::deque<refPtr<httpServer_RequestEntry>> queue;
    // Matched by address: mark a request with the pointer that add returned.
    std::set<httpServer_RequestEntry*> refused;
    event requests{false};
};

// The body of a stored reply, after its header block.
inline std::string replyBody(httpServer_RequestEntry& request)
{
    const std::string& text = request.responseText();
    const std::size_t end = text.find("\r\n\r\n");
    // Skips the four characters of the blank line. The 401 reply above ends right there, so its
    // body is empty, as it is when no blank line is found.
    return end == std::string::npos ? std::string() : text.substr(end + 4);
}

inline std::string replyStatus(httpServer_RequestEntry& request)
{
    const std::string& text = request.responseText();
    // Without a line end, find gives npos and the whole text is returned.
    return text.substr(0, text.find("\r\n"));
}

} // namespace controlTest
