/*
 * Runs the main thread in passes: wait on the control array, give the calendar its time slice,
 * then act on the one result. Signals, admin requests and command codes end in the same few action
 * functions or in calls on the cycle's services. Leaving the loop goes through the process-wide
 * quit flag alone; a restart is that same exit with m_restart set beforehand. Failures in admin
 * requests and command codes are caught and logged here, so they do not end the loop.
 */
#include "control/loop/controlLoop.h"

#include "config/access/config.h"
#include "config/access/mainMsgCodes.h"
#include "control/loop/adminCommands.h"
#include "control/service/mirolane_service.h"
#include "runtime/files/fileUtil.h"
#include "runtime/logging/processLogger.h"
#include "runtime/sync/quitFlag.h"
#include "runtime/text/stringUtil.h"

#include <cmath>
#include <exception>
#include <map>

namespace
{

void info(const uniString::utf8& text)
{
    processLog(makeInfoMessage(text));
}

void sendOk(httpServer_RequestEntry& request)
{
    request.sendResponse(okPage(), "text/html");
}

} // namespace

void onStopEvent()
{
    setQuitRequested(true);
}

void onNextSong(cycleServices& services)
{
    info("[MAIN] SIGWINCH; Next Song");
    services.nextTrack();
}

void onRotateLog()
{
    info("[MAIN] SIGHUP; Rotating Log File");
    if (processLogger)
    {
        processLogger->log(makeLoggerRotateMessage());
    }
}

void onReloadPlaylist(cycleServices& services)
{
    // The line below is logged only once the reload has returned; a reload that throws leaves no
    // such line.
    services.reloadPlaylist();
    info("[MAIN] SIGUSR1; Reload Playlist");
}

void onToggleShuffle()
{
    try
    {
        // Any non-zero shuffle value counts as on and becomes "0"; only 0 becomes "1".
        const std::map<uniString::utf8, uniString::utf8> change{
            {uniString::utf8("shuffle"), uniString::utf8(gConfig.shuffle() != 0 ? "0" : "1")}};
        gConfig.setOption(change);
        // The option is read again after the change, so the log shows the value now in force.
        info(uniString::utf8("[MAIN] SIGUSR2; Toggle Shuffle ") + (gConfig.shuffle() != 0 ? "on" : "off"));
    }
    catch (const std::exception& e)
    {
        processLog(makeErrorMessage(uniString::utf8("[MAIN] ") + e.what()));
    }
}

controlLoop::controlLoop(controlArray& controls, commandQueue& commands, cycleServices& services)
    : m_controls(controls), m_commands(commands), m_services(services)
{
}

int controlLoop::run()
{
    // The flag is tested only between passes, so a pass that sets it still finishes its action,
    // and a flag set from elsewhere during an idle wait is noticed when that wait ends, after
    // about a second at most.
    while (!quitRequested())
    {
        runPass(1000);
    }
    return m_restart ? restartCode : 0;
}

void controlLoop::runPass(int milliseconds)
{
    const int waitResult = m_controls.wait(milliseconds);
    // This runs on time-outs too, which keeps the calendar going while nothing is signalled. The
    // wait result is already saved, so the action still belongs to the entry that woke the loop.
    m_services.calendarTimeSlice();
    act(waitResult);
}

void controlLoop::act(int waitResult)
{
    switch (waitResult)
    {
    case stopSignalled:
        onStopEvent();
        break;
    case sigWinch:
        onNextSong(m_services);
        break;
    case sigHup:
        onRotateLog();
        break;
    case sigUsr1:
        onReloadPlaylist(m_services);
        break;
    case sigUsr2:
        onToggleShuffle();
        break;
    case adminRequest:
        if (handleWebEvent())
        {
            // Both are needed: the quit flag ends run, and m_restart makes it return restartCode
            // instead of 0.
            m_restart = true;
            setQuitRequested(true);
        }
        break;
    case commandCode:
        // One code is taken per pass.
        handleMsg(m_commands.pop());
        break;
    // A time-out (0) and a failed wait (-1) both end up here and need no action.
    default:
        break;
    }
}

bool controlLoop::handleWebEvent()
{
    adminHooks* admin = m_services.adminServer();
    if (admin == nullptr)
    {
        return false;
    }
    bool restart = false;
    // The queue is emptied in one go, so requests queued behind a restart are still answered
    // before the loop ends.
    for (refPtr<httpServer_RequestEntry> request = admin->popRequest(); request;
         request = admin->popRequest())
    {
        // One request's failure is answered and logged; the requests behind
        // it are still served.
        try
        {
            // A refused request has its 401 already, and the short circuit keeps it from being
            // served.
            if (admin->authenticate(*request) && serveRequest(*request, *admin))
            {
                restart = true;
            }
        }
        catch (const std::exception& e)
        {
            processLog(makeErrorMessage(uniString::utf8("handleWebEvent ") + e.what()));
            // A reply that is already stored is not overwritten. Paths that answer before acting
            // may fail after their OK, and then the log alone tells of it.
            if (request->responseText().empty())
            {
                sendErrorReply(*request, 500, "Internal Server Error", e.what());
            }
        }
        catch (...)
        {
            processLog(makeErrorMessage("handleWebEvent Unknown exception"));
            if (request->responseText().empty())
            {
                sendErrorReply(*request, 500, "Internal Server Error", "Unknown exception");
            }
        }
    }
    return restart;
}

bool controlLoop::serveRequest(httpServer_RequestEntry& request, adminHooks& admin)
{
    // Quit, log rotation, next song, playlist and shuffle are answered before their action runs,
    // while a DJ kick acts first, so that its failure can still become a 500 reply. An unknown id
    // leaves the switch without a reply and returns false.
    switch (static_cast<adminPathId>(request.pathId()))
    {
    case adminPathId::api:
        return admin.runApi(request);
    case adminPathId::quit:
        sendOk(request);
        onStopEvent();
        break;
    case adminPathId::rotateLogs:
        sendOk(request);
        onRotateLog();
        break;
    case adminPathId::nextSong:
        sendOk(request);
        onNextSong(m_services);
        break;
    case adminPathId::loadPlaylist:
        sendOk(request);
        onReloadPlaylist(m_services);
        break;
    case adminPathId::toggleShuffle:
        sendOk(request);
        onToggleShuffle();
        break;
    case adminPathId::kickDj:
        djKick(request);
        sendOk(request);
        break;
    case adminPathId::restart:
        sendOk(request);
        // Nothing is stopped here; the result travels back through handleWebEvent to act, which
        // sets the flags once the queue is empty.
        return true;
    case adminPathId::timeShift:
        timeShift(request);
        break;
    case adminPathId::writeConfig:
        writeConfig(request);
        break;
    }
    return false;
}

void controlLoop::writeConfig(httpServer_RequestEntry& request)
{
    writtenFile config;
    try
    {
        config = gConfig.rewriteConfigurationFile();
    }
    catch (const std::exception& e)
    {
        // The line of a failed write carries the tag of the line that
        // reports a done one; the admin gets the same text.
        processLog(makeErrorMessage(uniString::utf8("[MAIN] ") + e.what()));
        sendErrorReply(request, 500, "Internal Server Error", e.what());
        // Returning here also skips the calendar, so it is saved only after the config file was
        // written.
        return;
    }
    const std::string backup = configBackupName(config.target);
    std::string line = "[MAIN] Wrote config file " + fileUtil::shownPath(config.target);
    // A backup name in the result means this write made one. Without it, a backup file already on
    // disk means the text was unchanged, and no such file means there was nothing to back up.
    if (!config.backup.empty())
    {
        line += " (its previous text is in " + fileUtil::shownPath(config.backup) + ")";
    }
    else if (fileUtil::exists(backup))
    {
        line += " (its text did not change; backup " + fileUtil::shownPath(backup) + " kept)";
    }
    else
    {
        line += " (there was no earlier file to back up)";
    }
    const std::string calendar = m_services.saveCalendar();
    // An empty name means no calendar file was written; that is only noted in the log line, and
    // the request still gets its OK.
    line += calendar.empty() ? std::string("; the calendar file was not written")
                             : " and calendar file " + fileUtil::shownPath(calendar);
    info(line);
    sendOk(request);
}

void controlLoop::djKick(httpServer_RequestEntry& request)
{
    // Without a duration parameter the kick lasts 900 seconds; one that is present but unreadable
    // gives 0, not this default.
    m_services.kickActiveDj(kickDurationSeconds(queryParameterOr(request, "duration", "00:15:00")));
    info("[MAIN] DJ Kick");
}

void controlLoop::timeShift(httpServer_RequestEntry& request)
{
    // A shift still pending blocks a new one, and the reply is its whole seconds: 12.7 answers
    // "12". A remainder below one second, such as 0.4, truncates to 0 and lets the new request
    // through.
    const double pending = std::trunc(m_services.pendingTimeShift());
    if (pending != 0)
    {
        request.sendResponse("<html><body>" + tos(static_cast<long long>(pending)) + "</body></html>",
                             "text/html");
        return;
    }
    const double shift = timeShiftArgument(queryParameterOr(request, "t", "0"));
    // The service decides whether the shift is accepted; the limits in the texts below only
    // describe its refusal.
    if (!m_services.requestTimeShift(shift))
    {
        processLog(makeWarningMessage("[MAIN] Time shift " + tos(shift) + " refused: at most 3600 seconds"));
        sendErrorReply(request, 400, "Bad Request", "Time shift must lie between -3600 and 3600 seconds");
        return;
    }
    info("[MAIN] Time shift " + tos(shift));
    sendOk(request);
}

void controlLoop::handleMsg(mainMsg code)
{
    // Nothing may escape from here, since act has no handler of its own and an exception would end
    // run. A code that matches no branch is ignored.
    try
    {
        if (code == mainMsg_startCapture())
        {
            m_services.startCapture();
        }
        else if (code == mainMsg_stopCapture())
        {
            m_services.stopCapture();
        }
        else if (code == mainMsg_restartAdminServer())
        {
            info("[MAIN] Admin server restart");
            m_services.restartAdminServer();
        }
        else if (code == mainMsg_restartDJServer())
        {
            info("[MAIN] DJ server restart");
            m_services.restartDjReceivers();
        }
        else if (code == mainMsg_reloadVUImages())
        {
            info("[MAIN] VU image reload");
            m_services.reloadVuImages();
        }
        else if (code == mainMsg_adjustDJReplayGain())
        {
            info("[MAIN] DJ replay gain adjust");
            m_services.applyDjReplayGainAdjust();
        }
        else if (code == mainMsg_adjustCaptureReplayGain())
        {
            info("[MAIN] Capture replay gain adjust");
            m_services.applyCaptureReplayGainAdjust();
        }
        else if (code == mainMsg_restartFlashPolicyServer())
        {
            info("[MAIN] Flash policy server restart");
            m_services.restartFlashPolicyServer();
        }
        else if (code == mainMsg_serverBackupFileChanged())
        {
            m_services.queueSpecialFileConversion(gConfig.serverbackupfile(), 0);
        }
        else if (code == mainMsg_serverIntroFileChanged())
        {
            m_services.queueSpecialFileConversion(gConfig.serverintrofile(), 1);
        }
    }
    catch (const std::exception& e)
    {
        processLog(makeErrorMessage(e.what()));
    }
    catch (...)
    {
        processLog(makeErrorMessage("handleMsg Unknown exception"));
    }
}
