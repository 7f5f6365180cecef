// nexttrack, restart, quit, kickdj, unkickdj, capture and test: the
// operations that act on the running daemon instead of its configuration.
#include "admin/api/apiOperations.h"
#include "admin/api/apiReply.h"
#include "admin/api/xmlText.h"
#include "config/access/config.h"
#include "config/access/mainMsgCodes.h"
#include "control/loop/adminCommands.h"
#include "control/calendar/djControl.h"
#include "runtime/logging/processLogger.h"
#include "runtime/sync/quitFlag.h"
#include "runtime/text/logSafeText.h"
#include "sources/capture/capture.h"
#include "sources/interfaces/sourceFlags.h"

#include <stdexcept>
#include <string>

namespace
{

std::runtime_error unknownDj(const uniString::utf8& name)
{
    return std::runtime_error("DJ " + name.toStdString() + " was not found");
}

// Bans a DJ for a time and gives the reply no data, whether or not somebody was banned. An empty
// name means whoever is on air; otherwise the named DJ is meant.
std::string kickDj(const apiParameters& parameters)
{
    std::string duration = getParam(parameters, "duration").toStdString();
    // A kick without a duration lasts a quarter of an hour, 900 seconds.
    if (duration.empty())
    {
        duration = "00:15:00";
    }
    // Converted before the name or the manager is looked at, so if the duration makes this throw,
    // nobody has been banned yet.
    const int seconds = kickDurationSeconds(duration);
    const uniString::utf8 name = getParam(parameters, "name");
    djControl* dj = theDjControl.get();
    if (name.empty())
    {
        if (dj != nullptr)
        {
            dj->banActiveDJ(seconds);
        }
        else
        {
            // Without a DJ manager no DJ is ever on air.
            processLog(makeWarningMessage("[DJMGR] No active DJ available to ban."));
        }
        return {};
    }
    // A name that is neither an account nor on air is answered like any
    // other kick, as scripts written for the command path expect; the log's
    // warning is where the operator sees that nobody was banned.
    if (dj == nullptr)
    {
        // The name comes from the request, so it passes through logSafeText before it becomes part
        // of a log line.
        processLog(makeWarningMessage("[DJMGR] DJ " + logSafeText(name.toStdString()) +
                                      " cannot be banned because they are not in the system anymore."));
        return {};
    }
    dj->banDJLocked(name, seconds);
    return {};
}

// Stricter than kickDj: a missing name and a missing DJ manager are both errors for the client,
// not just log warnings. Without a manager any name counts as not found.
std::string unkickDj(const apiParameters& parameters)
{
    const uniString::utf8 name = getParam(parameters, "name");
    if (name.empty())
    {
        throw std::runtime_error("No name provided");
    }
    djControl* dj = theDjControl.get();
    if (dj == nullptr)
    {
        throw unknownDj(name);
    }
    dj->unbanDJ(name);
    return {};
}

// Turns capture on or off and returns the warnings for the reply. The state is compared byte for
// byte, so "On" is refused, and it is checked before the device or the option is touched.
std::string switchCapture(const apiParameters& parameters)
{
    const std::string state = getParam(parameters, "state").toStdString();
    if (state != "on" && state != "off")
    {
        throw std::runtime_error("Invalid state parameter " + state);
    }
    // Only switching off uses the queue, but it is required for both states: without it, switching
    // on is refused too.
    commandQueue* queue = currentCommandQueue();
    if (queue == nullptr)
    {
        throw std::runtime_error("The command queue is not running");
    }
    if (state == "on")
    {
        // Started here rather than through the queue, so that the reply can
        // say when the device does not open; the option changes only then.
        capture* card = theCapture.get();
        // The three checks each throw ahead of enableCapture, from the missing card to the empty
        // device name to the failed start, so the client learns which step stopped it.
        if (card == nullptr)
        {
            throw std::runtime_error("Capture could not be started: the sound-card capture is not running");
        }
        if (gConfig.capturedevice().empty())
        {
            throw std::runtime_error("Capture could not be started: capturedevice is not set");
        }
        if (!card->start(gConfig.capturedevice(), gConfig.captureinput(), gConfig.capturesamplerate(),
                         gConfig.capturechannels()))
        {
            throw std::runtime_error("Capture could not be started: " + card->lastError());
        }
        gConfig.enableCapture();
    }
    else
    {
        // The stop is only queued, so the option is already off while the message still waits for
        // the queue's reader, and the reply cannot report how the stop went.
        queue->push(mainMsg_stopCapture());
        gConfig.disableCapture();
    }
    std::string warnings;
    static const char* const unsupported[][2] = {
        {"mode", "mode parameter not supported"},
        {"duration", "duration parameter not yet supported"},
        {"volume", "volume parameter not yet supported"},
        {"undervolume", "undervolume parameter not yet supported"},
    };
    for (const auto& [name, text] : unsupported)
    {
        // Presence alone counts, so "mode=" with an empty value warns as well. The switch has
        // already been made at this point: these parameters add a warning but do not hold it up. A
        // request that threw above gets none of them.
        if (parameters.find(name) != parameters.end())
        {
            warnings += xmlTag("warning", text);
        }
    }
    return warnings;
}

} // namespace

bool API_nexttrack(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource&)
{
    return framedOperation("nexttrack", parameters, request,
                           []
                           {
                               // Only raises a flag for the code that plays the tracks; nothing
                               // here waits for the change.
                               nextTrackFlag = 1;
                               return std::string();
                           });
}

bool API_restart(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource&)
{
    // The reply is sent before the result can ask for the restart. framedOperation's own result is
    // dropped, because the answer depends on seq alone.
    framedOperation("restart", parameters, request, [] { return std::string(); });
    // A request without seq got the bad-syntax reply and restarts nothing.
    return !getParam(parameters, "seq").empty();
}

bool API_quit(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource&)
{
    return framedOperation("quit", parameters, request,
                           []
                           {
                               // Quitting goes through this flag and not through the return value,
                               // which asks for a restart of the main body.
                               setQuitRequested(true);
                               return std::string();
                           });
}

bool API_kickdj(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource&)
{
    // kickDj runs inside the frame, so what it throws, for example for a bad duration, arises
    // there and not in the caller of this handler.
    return framedOperation("kickdj", parameters, request, [&] { return kickDj(parameters); });
}

bool API_unkickdj(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource&)
{
    return framedOperation("unkickdj", parameters, request, [&] { return unkickDj(parameters); });
}

bool API_capture(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource&)
{
    return framedOperation("capture", parameters, request, [&] { return switchCapture(parameters); });
}

bool API_test(apiParameters& parameters, httpServer_RequestEntry& request, apiStatusSource&)
{
    return framedOperation("test", parameters, request,
                           [&]
                           {
                               // Echoes the parameters as they were decoded. They come in the
                               // map's byte order and not in that of the request: b=2&a=1 lists a
                               // first.
                               std::string data = "<data>\n";
                               for (const auto& [name, value] : parameters)
                               {
                                   data += "<param>\n" + xmlTag("key", name) + xmlTag("value", value) +
                                           "</param>\n";
                               }
                               return data + "</data>\n";
                           });
}
