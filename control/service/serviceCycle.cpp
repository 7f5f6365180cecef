/*
 * Builds, publishes and tears down what the daemon needs for one run of the control loop. startUp
 * makes the shared objects first, then the streaming side, then the worker threads, and then the
 * servers and events the loop waits on. The objects are owned here while other threads reach them
 * through process-wide pointers, so shutDown raises the quit request, ends the threads and stops
 * streaming before it deletes them. In between, the control loop calls the small methods to
 * restart one part or pass on a request.
 */
#include "control/service/serviceCycle.h"

#include "broadcast/broadcaster/broadcastStallManager.h"
#include "broadcast/endpoints/sourceAndEndpointManager.h"
#include "broadcast/kessabar/introBackupConverter.h"
#include "runtime/threads/Tthread.h"
#include "config/access/config.h"
#include "control/calendar/calendarManager.h"
#include "control/calendar/calendarPlaylistTarget.h"
#include "control/calendar/djControl.h"
#include "control/playlists/playlistManager.h"
#include "control/playlists/playlistManagerInstance.h"
#include "control/playlists/reloadPlaylistFlag.h"
#include "control/gain/replayGainCalculator.h"
#include "control/service/startupLeftovers.h"
#include "control/service/vuMeterHooks.h"
#include "net/policy/flashPolicyServer.h"
#include "runtime/buffers/circularBuffer.h"
#include "runtime/service/controlEvents.h"
#include "runtime/logging/processLogger.h"
#include "runtime/sync/quitFlag.h"
#include "runtime/threads/scaledTime.h"
#include "runtime/text/stringUtil.h"
#include "sources/capture/capture.h"
#include "sources/pcm/decodedData.h"
#include "sources/pcm/dspChains.h"
#include "sources/programme/decode.h"
#include "sources/dj/djManager.h"
#include "sources/interfaces/liveBuffers.h"
#include "sources/interfaces/playlistInterface.h"
#include "sources/interfaces/sourceFlags.h"
#include "sources/relay/sourceRelay.h"
#include "control/service/sourceRelayCalendarTarget.h"
#include "control/service/startupFolderCheck.h"
#include "sources/interfaces/sourceManagerInterface.h"
#include "sources/interfaces/stallManagerInterface.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace
{

void info(const uniString::utf8& text)
{
    processLog(makeInfoMessage(text));
}

// Clears the process-wide pointer before the object goes.
template <class Global, class T> void forget(processWide<Global>& global, std::unique_ptr<T>& object)
{
    if (object)
    {
        global.set(nullptr);
        object.reset();
    }
}

std::unique_ptr<circularBuffer> makeLiveBuffer(processWide<circularBuffer>& global)
{
    auto ring = std::make_unique<circularBuffer>(liveBufferBytes);
    global.set(ring.get());
    return ring;
}

} // namespace

void checkDjPorts(int djport, int djport2)
{
    // A djport2 of 0 or less skips the check. DJ input takes djport and the port above it, so with
    // djport 8000 the values 8000 and 8001 are refused, while 7999 and 8002 pass.
    if (djport2 > 0 && (djport2 == djport || djport2 == djport + 1))
    {
        throw std::runtime_error(
            "[MAIN] You need to change `djport2' to be at least `djport-1' or `djport+2' "
            "e.g. djport2=" +
            tos(djport - 1) + " or djport2=" + tos(djport + 2) +
            " as its currently set to overlap `djport' which is not allowed.");
    }
}

// These flags are process-wide and outlive a cycle, so without this a restart in the same process
// would begin with the last cycle's skip, reload or time shift still pending.
void resetSourceFlags()
{
    nextTrackFlag = 0;
    timeShiftSeconds = 0.0;
    captureActiveFlag = false;
    clearPlaylistReloadRequest();
}

serviceCycle::serviceCycle() = default;

serviceCycle::~serviceCycle()
{
    shutDown();
}

void serviceCycle::startUp()
{
    checkDjPorts(gConfig.djport(), gConfig.djport2());
    createProcessObjects();
    info("[MAIN] TimeMultiplier = " + tos(timeMultiplier.load()) +
         ", TimeShift = " + tos(pendingTimeShift()));

    warnAboutMissingFolders();
    m_calendar->load(gConfig.calendarfile());
    m_dsp->addGainStages();
    applyDjReplayGainAdjust();
    applyCaptureReplayGainAdjust();
    if (vuMeterHooks* vu = installedVuMeterHooks())
    {
        vu->createImages();
    }
    m_playlists->setDirectories(gConfig.playlistfile(), gConfig.playlists(), gConfig.archive());
    m_playlists->registerFromConfig(gConfig.playlistList(), gConfig.commandFreePlaylists());
    removeStartupLeftovers(gConfig.configFilePath().toStdString(), gConfig.calendarfile().toStdString(),
                           gConfig.writableLinks(), m_playlists->foldersOfRewritableFiles());
    m_djs->setDJList(gConfig.djList());
    m_relay = std::make_unique<sourceRelay>();
    theSourceRelay.set(m_relay.get());
    m_relay->create();
    bindCalendarTargets();

    startStreaming();

    // The decoder thread and the source clients wait for the calculator's
    // head start, which the calculator itself ends.
    m_gainCalculator = std::make_unique<Tthread<replayGainCalculator>>();
    m_gainCalculator->setThreadName("replaygain");
    m_gainCalculator->start();
    info("[MAIN] Playlist decoder thread starting");
    m_decoder = std::make_unique<Tthread<decode>>();
    m_decoder->setThreadName("decoder");
    m_decoder->start();
    m_djReceivers.start();
    startSpecialFileConverter();
    buildControlArray();
    if (currentSource().kind == sourceDescriptor::capture)
    {
        metadataRecord live;
        live.text = "Live";
        theSourceManager.require().setSourceMetadata(live, sourceDescriptor_capture(), false);
    }
    if (vuMeterHooks* vu = installedVuMeterHooks())
    {
        vu->enableStreams();
    }
}

// Each object is published as soon as it exists, through a pointer that deleteProcessObjects
// clears again. djManagerControl is built on the DJ manager, so the manager is made before it and
// deleted after it.
void serviceCycle::createProcessObjects()
{
    m_djs = std::make_unique<djManager>();
    theDJManager.set(m_djs.get());
    gConfig.setDJListSource(m_djs.get());
    m_djControl = std::make_unique<djManagerControl>(*m_djs);
    theDjControl.set(m_djControl.get());
    m_calendar = std::make_unique<calendarManager>();
    theCalendarManager.set(m_calendar.get());
    m_commands = std::make_unique<commandQueue>();
    setCurrentCommandQueue(m_commands.get());
    m_djBuffer = makeLiveBuffer(djLiveBuffer);
    m_captureBuffer = makeLiveBuffer(captureLiveBuffer);
    m_relayBuffer = makeLiveBuffer(relayLiveBuffer);
    m_decoded = std::make_unique<decodedData>();
    theDecodedData.set(m_decoded.get());
    m_playlists = std::make_unique<playlistManager>();
    thePlaylistManager.set(m_playlists.get());
    thePlaylist.set(m_playlists.get());
    m_dsp = std::make_unique<dspChains>();
    theDspChains.set(m_dsp.get());
    m_stalls = std::make_unique<broadcastStallManager>();
    theStallManager.set(m_stalls.get());
}

void serviceCycle::startStreaming()
{
    info("[MAIN] Streaming thread starting");
    m_decoded->setCrossfadeEnabled(gConfig.xfade() != 0);
    // The callback is asked later, not here, and reads m_djs each time; it answers false when
    // there is no DJ manager.
    m_capture = std::make_unique<capture>(nullptr, [this] { return m_djs && m_djs->isDJActive(); });
    theCapture.set(m_capture.get());
    sourceAndEndpointManager::environment env;
    env.stalls = m_stalls.get();
    env.live = &m_liveSources;
    // Crossfading and the replay-gain head start come from the process-wide
    // decodedData and playlist set above.
    configureSourcesAndEndpoints(env);
    theSourceManager.set(&sourceAndEndpoints());
    // Set before the start, so that if starting throws, stopStreaming still stops what came up and
    // takes the configuration back.
    m_streaming = true;
    startSourcesAndEndpoints();
    if (gConfig.capture())
    {
        info("[MAIN] Starting audio capture");
        startCapture();
    }
}

void serviceCycle::stopStreaming()
{
    if (m_streaming)
    {
        stopSourcesAndEndpoints();
        theSourceManager.set(nullptr);
        // The environment borrowed pointers to cycle members, so an empty one replaces it before
        // they are deleted.
        configureSourcesAndEndpoints({});
        m_streaming = false;
    }
}

// The admin entry, parked or placed by startAdminServer, is handled after the signal events and
// before the command queue's event. An exception from the admin server fails the whole start-up.
void serviceCycle::buildControlArray()
{
    m_controls.append(stopEvent);
    m_controls.append(sigWinchEvent);
    m_controls.append(sigHupEvent);
    m_controls.append(sigUsr1Event);
    m_controls.append(sigUsr2Event);
    startFlashPolicyServer();
    startAdminServer();
    m_controls.append(m_commands->queueEvent());
}

void serviceCycle::startAdminServer()
{
    std::unique_ptr<adminHooks> admin = makeAdminHooks();
    if (!admin)
    {
        processLog(makeWarningMessage("[MAIN] This build has no admin server; adminport is not served"));
        m_controls.parkAdminEntry();
        return;
    }
    if (gConfig.adminpassword().empty())
    {
        processLog(makeWarningMessage(
            "[MAIN] adminpassword is empty: the admin server accepts connections from 127.0.0.1 only"));
    }
    // Started while still a local: if start throws, m_admin stays empty and the server object is
    // destroyed on the way out.
    admin->start();
    info("[MAIN] Admin server listening on port " + tos(admin->localPort()));
    m_admin = std::move(admin);
    m_controls.placeAdminEvent(m_admin->requestEvent());
}

void serviceCycle::stopAdminServer()
{
    if (!m_admin)
    {
        return;
    }
    m_controls.parkAdminEntry();
    m_admin->stop();
    m_admin.reset();
}

// For the end of the cycle: besides stopping the server it drops the array entry, which
// stopAdminServer leaves parked so that a restart can fill it again.
void serviceCycle::shutdownAdminServer()
{
    stopAdminServer();
    m_controls.forgetAdminEntry();
}

void serviceCycle::restartAdminServer()
{
    stopAdminServer();
    try
    {
        startAdminServer();
    }
    catch (...)
    {
        // The error still goes on to the caller, but with the entry parked, since the new start
        // did not complete.
        m_controls.parkAdminEntry();
        throw;
    }
    if (vuMeterHooks* vu = installedVuMeterHooks())
    {
        vu->disconnectImageClients();
    }
}

// Has to be asked before shutDown, which discards the decoder thread; afterwards the answer is
// false. mainBody asks right after the loop returns.
bool serviceCycle::programmeFailed() const
{
    return m_decoder && m_decoder->endedOnFailure();
}

// The order follows use: servers, converter and DJ input stop first, the decoder, capture and gain
// calculator end next, streaming stops after them, and the shared objects go last because these
// parts use them.
void serviceCycle::shutDown()
{
    // The decoder and the gain calculator are joined below without a stop call of their own, so
    // the quit request has to be out before the joins.
    setQuitRequested(true);
    setEventNoThrow(stopEvent);
    shutdownAdminServer();
    stopSpecialFileConverter();
    stopFlashPolicyServer();
    m_djReceivers.stop();
    if (m_decoder)
    {
        m_decoder->join();
    }
    if (m_relay)
    {
        // The relay is shut down here but not deleted: encoders and broadcasters may ask it for
        // the current source until stopStreaming.
        m_relay->destroy();
    }
    forget(theCapture, m_capture); // stops a running capture first
    if (m_gainCalculator)
    {
        m_gainCalculator->join();
    }
    m_decoder.reset();
    m_gainCalculator.reset();
    if (vuMeterHooks* vu = installedVuMeterHooks())
    {
        vu->deleteImages();
    }
    stopStreaming();
    deleteProcessObjects();
    if (vuMeterHooks* vu = installedVuMeterHooks())
    {
        vu->shutdownStreams();
    }
    m_controls.clear();
}

// Expects the threads that use these objects to have ended. Each process-wide pointer is cleared
// before its object is deleted, and parts that were never made are skipped.
void serviceCycle::deleteProcessObjects()
{
    forget(theStallManager, m_stalls);
    if (m_playlists)
    {
        // The playlist manager is published under two pointers and forget clears just one, so this
        // one is cleared by hand.
        thePlaylist.set(nullptr);
    }
    if (m_calendar)
    {
        // The calendar lives longer than its target adapters, so it has to let go of them before
        // they are reset.
        m_calendar->setTargets({});
    }
    if (m_playlists)
    {
        m_playlists->setCalendar(nullptr);
    }
    forget(thePlaylistManager, m_playlists);
    m_calendarPlaylists.reset();
    m_calendarRelay.reset();
    // The encoders and broadcasters asked the relay for the current source
    // until they stopped.
    forget(theSourceRelay, m_relay);
    forget(djLiveBuffer, m_djBuffer);
    forget(captureLiveBuffer, m_captureBuffer);
    forget(relayLiveBuffer, m_relayBuffer);
    if (m_commands)
    {
        setCurrentCommandQueue(nullptr);
        m_commands.reset();
    }
    forget(theDecodedData, m_decoded);
    forget(theDspChains, m_dsp);
    forget(theCalendarManager, m_calendar);
    forget(theDjControl, m_djControl);
    if (m_djs)
    {
        // gConfig outlives the cycle and would keep pointing at the deleted manager.
        gConfig.setDJListSource(nullptr);
    }
    forget(theDJManager, m_djs);
}

void serviceCycle::nextTrack()
{
    nextTrackFlag = 1;
}

void serviceCycle::reloadPlaylist()
{
    requestPlaylistReload();
}

double serviceCycle::pendingTimeShift()
{
    return timeShiftSeconds.load();
}

bool serviceCycle::requestTimeShift(double seconds)
{
    // The :: is needed: without it the method would call itself without end.
    return ::requestTimeShift(seconds);
}

void serviceCycle::kickActiveDj(int seconds)
{
    if (djControl* dj = theDjControl.get())
    {
        dj->banActiveDJ(seconds);
        return;
    }
    // Without a DJ manager no DJ is ever on air to ban; this is its answer
    // for that case.
    processLog(makeWarningMessage("[DJMGR] No active DJ available to ban."));
}

// mainBody calls this ahead of shutDown and clearAll, while the calendar and its file path are
// still there. Without a calendar the answer is an empty string.
std::string serviceCycle::saveCalendar()
{
    return m_calendar ? m_calendar->save(gConfig.calendarfile(), gConfig.writableLinks()) : std::string();
}

void serviceCycle::calendarTimeSlice()
{
    if (m_calendar)
    {
        m_calendar->timeSlice();
    }
}

// Needs the calendar, the playlist manager and the relay to exist. The adapters are members
// because the calendar gets plain pointers to them.
void serviceCycle::bindCalendarTargets()
{
    m_calendarPlaylists = std::make_unique<playlistManagerCalendarTarget>(*m_playlists);
    m_playlists->setCalendar(m_calendar.get());
    calendarTargets targets;
    targets.playlists = m_calendarPlaylists.get();
    // DJ manager: bound here once it is in this build (a djControl adapter,
    // one forwarding line per call, also put into theDjControl for the admin
    // API). Until then its events log that the part is missing and stay in
    // the calendar, and the DJ operations of the API say so.
    m_calendarRelay = std::make_unique<sourceRelayCalendarTarget>(*m_relay);
    targets.relay = m_calendarRelay.get();
    targets.dj = theDjControl.get();
    m_calendar->setTargets(targets);
}

// Reads the capture settings afresh on each call, so a stop and start picks up changed ones.
// Without a capture object nothing happens.
void serviceCycle::startCapture()
{
    if (m_capture)
    {
        m_capture->start(gConfig.capturedevice(), gConfig.captureinput(), gConfig.capturesamplerate(),
                         gConfig.capturechannels());
    }
}

void serviceCycle::stopCapture()
{
    if (m_capture)
    {
        m_capture->stop();
    }
}

void serviceCycle::restartDjReceivers()
{
    m_djReceivers.restart();
}

void serviceCycle::reloadVuImages()
{
    if (vuMeterHooks* vu = installedVuMeterHooks())
    {
        vu->reloadImages();
    }
}

void serviceCycle::applyDjReplayGainAdjust()
{
    if (m_dsp)
    {
        m_dsp->djReplayGain(gConfig.djreplaygain());
    }
}

void serviceCycle::applyCaptureReplayGainAdjust()
{
    if (m_dsp)
    {
        m_dsp->captureReplayGain(gConfig.capturereplaygain());
    }
}

// The start reads the port again, so a changed port moves the server and a change to 0 leaves it
// off.
void serviceCycle::restartFlashPolicyServer()
{
    stopFlashPolicyServer();
    startFlashPolicyServer();
}

// Port 0 turns the server off. A std::exception while making or starting it is logged, not passed
// on, so the daemon runs on without it.
void serviceCycle::startFlashPolicyServer()
{
    const int port = gConfig.flashpolicyserverport();
    if (port == 0)
    {
        return;
    }
    try
    {
        m_flashPolicy = std::make_unique<Tthread<flashPolicyServer>>(port);
        info("[MAIN] Flash policy server receiver thread starting");
        m_flashPolicy->setThreadName("policy");
        m_flashPolicy->start();
        info("[MAIN] Flash policy server listening on port " + tos(m_flashPolicy->localPort()));
    }
    catch (const std::exception& e)
    {
        // m_flashPolicy may already hold a thread object that failed to start; it is removed so
        // that later calls see no server.
        stopFlashPolicyServer();
        processLog(makeErrorMessage(std::string("[MAIN] ") + e.what()));
    }
}

void serviceCycle::stopFlashPolicyServer()
{
    if (m_flashPolicy)
    {
        m_flashPolicy->stop();
        if (m_flashPolicy->running())
        {
            m_flashPolicy->join();
        }
        m_flashPolicy.reset();
    }
}

// The endpoint list is read once, here. The configured files are queued after m_converter is set,
// because queueSpecialFileConversion drops jobs without it.
void serviceCycle::startSpecialFileConverter()
{
    std::vector<endpointRecord> endpoints;
    gConfig.getEndpoints(endpoints);
    m_converter = std::make_unique<Tthread<specialFileConverter>>(std::move(endpoints));
    m_converter->setThreadName("converter");
    m_converter->start();
    if (!gConfig.serverbackupfile().empty())
    {
        queueSpecialFileConversion(gConfig.serverbackupfile(), 0);
    }
    if (!gConfig.serverintrofile().empty())
    {
        queueSpecialFileConversion(gConfig.serverintrofile(), 1);
    }
}

void serviceCycle::stopSpecialFileConverter()
{
    if (m_converter)
    {
        // The stop job tells the thread to end; the join then waits for it.
        m_converter->push(specialFileJob{specialFileJob::stop, "", 0});
        m_converter->join();
        m_converter.reset();
    }
}

// startSpecialFileConverter passes type 0 for the backup file and 1 for the intro file. A job that
// arrives when there is no converter is dropped without a message.
void serviceCycle::queueSpecialFileConversion(const uniString::utf8& path, int type)
{
    if (m_converter)
    {
        m_converter->push(specialFileJob{specialFileJob::convert, path, type});
    }
}
