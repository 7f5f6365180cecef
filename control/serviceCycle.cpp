#include "control/serviceCycle.h"

#include "config/config.h"
#include "runtime/controlEvents.h"
#include "runtime/processLogger.h"
#include "runtime/quitFlag.h"
#include "runtime/scaledTime.h"
#include "runtime/stringUtil.h"

#include <stdexcept>

namespace
{

void info(const uniString::utf8& text)
{
    processLog(makeInfoMessage(text));
}

} // namespace

void checkDjPorts(int djport, int djport2)
{
    if (djport2 > 0 && (djport2 == djport || djport2 == djport + 1))
    {
        throw std::runtime_error(
            "[MAIN] You need to change `djport2' to be at least `djport-1' or `djport+2' "
            "e.g. djport2=" +
            tos(djport - 1) + " or djport2=" + tos(djport + 2) +
            " as its currently set to overlap `djport' which is not allowed.");
    }
}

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
    // Calendar: the calendar file is loaded here once the calendar is built.
    // VU images: created here once the VU meters are built.
    // DJ manager: given the configured DJ accounts here once it is built.
    // Source relay: constructed here (its thread idles) once it is built.
    startStreaming();
    // Replay-gain calculator: its thread starts here once it is built.
    // DJ receivers and the title-update web server on djport / djport2:
    // started here once they are built.
    // Special-file converter: its thread starts here with the endpoint list
    // once it is built, and serverbackupfile / serverintrofile are queued.
    buildControlArray();
    // Capture: when it is the source on air, its title "Live" is set here.
    // VU level streams: enabled here once they are built.
}

void serviceCycle::createProcessObjects()
{
    // DJ manager: not built yet; no DJ is ever on air.
    // Calendar manager: not built yet.
    m_commands = std::make_unique<commandQueue>();
    setCurrentCommandQueue(m_commands.get());
}

void serviceCycle::startStreaming()
{
    info("[MAIN] Streaming thread starting");
    // Capture: the capture object is created here, and started when the
    // option capture is set, once it is built.
}

void serviceCycle::buildControlArray()
{
    m_controls.append(stopEvent);
    m_controls.append(sigWinchEvent);
    m_controls.append(sigHupEvent);
    m_controls.append(sigUsr1Event);
    m_controls.append(sigUsr2Event);
    // Flash policy server: started here when flashpolicyserverport is set,
    // once it is built.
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
    admin->start();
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
        m_controls.parkAdminEntry();
        throw;
    }
    // VU meters: their image connections are dropped here once they are built.
}

void serviceCycle::shutDown()
{
    setQuitRequested(true);
    setEventNoThrow(stopEvent);
    shutdownAdminServer();
    // Special-file converter, Flash policy server, DJ receivers and the
    // title-update web server: stopped here once they are built.
    // Source relay and capture: stopped here once they are built.
    // Replay-gain calculator: joined here once it is built.
    // VU images: deleted here once they are built.
    deleteProcessObjects();
    // VU level streams: shut down here once they are built.
    m_controls.clear();
}

void serviceCycle::deleteProcessObjects()
{
    if (m_commands)
    {
        setCurrentCommandQueue(nullptr);
        m_commands.reset();
    }
    // Calendar manager and DJ manager: deleted here once they are built.
}

void serviceCycle::nextTrack() {}

void serviceCycle::reloadPlaylist() {}

double serviceCycle::pendingTimeShift()
{
    return 0;
}

bool serviceCycle::requestTimeShift(double)
{
    return false;
}

void serviceCycle::kickActiveDj(int)
{
    // No DJ manager is built: no DJ is ever on air to ban.
    processLog(makeWarningMessage("[DJMGR] No active DJ available to ban."));
}

void serviceCycle::saveCalendar()
{
    // Calendar: the calendar file is written here once the calendar is built.
}

void serviceCycle::startCapture()
{
    // Capture: started here once it is built.
}

void serviceCycle::stopCapture()
{
    // Capture: stopped here once it is built.
}

void serviceCycle::restartDjReceivers()
{
    // DJ receivers: stopped and started again here once they are built.
}

void serviceCycle::reloadVuImages()
{
    // VU images: reloaded here once they are built.
}

void serviceCycle::applyDjReplayGainAdjust() {}

void serviceCycle::applyCaptureReplayGainAdjust() {}

void serviceCycle::restartFlashPolicyServer()
{
    // Flash policy server: stopped and started again here once it is built.
}

void serviceCycle::queueSpecialFileConversion(const uniString::utf8&, int)
{
    // Special-file converter: the job is queued here once it is built.
}
