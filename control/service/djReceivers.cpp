/*
 * Opens and closes the ports on which DJ software connects. The framed receiver listens on
 * djport2; djport brings up a pair, the title-update page on the port itself and the ICY receiver
 * one above it. A port setting of 0 leaves its part out. Starting is all or nothing: an error in
 * any part stops those already running and is logged, not thrown.
 */
#include "control/service/djReceivers.h"

#include "config/access/config.h"
#include "control/service/titleUpdateHandler.h"
#include "net/pagelo/pagelo.h"
#include "runtime/threads/Tthread.h"
#include "runtime/logging/message.h"
#include "runtime/logging/processLogger.h"
#include "sources/dj/djConnection.h"
#include "sources/dj/djProtocolCalyxtone.h"
#include "sources/dj/djProtocolKbar.h"

#include <string>
#include <exception>
#include <stdexcept>
#include <string>

namespace
{
constexpr int titlePageConnections = 16;
constexpr int titlePageReplyBytes = 128000;

void logListening(const char* what, int port, const std::string& hint = "")
{
    processLog(makeInfoMessage(std::string("[MAIN] ") + what + " listening on port " + std::to_string(port) + hint));
}
} // namespace

djReceivers::djReceivers() = default;

// Stopping here, before the members are destroyed, matters because the title page was given the
// address of m_titlePageLog.
djReceivers::~djReceivers()
{
    stop();
}

// Expects nothing to be running, which is why restart stops first. Callers learn of a failure only
// from the log or from the port getters returning 0.
void djReceivers::start()
{
    try
    {
        const int djport2 = gConfig.djport2();
        if (djport2 != 0)
        {
            m_framed = std::make_unique<Tthread<djConnection<djProtocolKbar>>>(djport2);
            m_framed->setThreadName("dj recv " + std::to_string(djport2));
            processLog(makeInfoMessage("[MAIN] Calyxtone 2 receiver thread starting"));
            m_framed->start();
            logListening("Kessabar DJ receiver", m_framed->localPort());
        }
        const int djport = gConfig.djport();
        if (djport != 0)
        {
            // With djport 8000, sources connect to 8001 and title updates go to 8000.
            m_icy = std::make_unique<Tthread<djConnection<djProtocolCalyxtone>>>(djport + 1);
            m_icy->setThreadName("dj recv " + std::to_string(djport + 1));
            processLog(makeInfoMessage("[MAIN] Broadcast Receiver thread starting"));
            m_icy->start();
            // ICY source clients connect to one above the port they are given.
            logListening("Calyxtone 1 DJ receiver", m_icy->localPort(),
                         " (ICY DJ clients: give them port " + std::to_string(djport) + ")");
            m_titlePage = pageloCreate(static_cast<std::uint16_t>(djport), titlePageConnections, "", "",
                                       titlePageReplyBytes);
            if (m_titlePage == nullptr)
            {
                throw std::runtime_error("Unable to create DJ web server for metadata updates!");
            }
            pageloAddHandler4(m_titlePage, "/admin.cgi", &m_titlePageLog, titleUpdatePage);
            // Clients whose port setting is the ICY source port itself, given
            // djport, land here.
            pageloSetRefusalLog(m_titlePage, &m_titlePageLog, "[TITLEUPDATE]",
                                "this port takes title updates only; DJ software that takes the source port "
                                "itself is given port " +
                                    std::to_string(djport + 1));
            logListening("Title-update server", m_titlePage->port);
        }
    }
    catch (const std::exception& e)
    {
        // If the title page cannot be created, for example, both receivers may already be running;
        // they are taken down again here.
        stop();
        processLog(makeErrorMessage(uniString::utf8("[MAIN] ") + e.what()));
    }
}

// May be called at any time and more than once, since each part is skipped when absent and cleared
// once stopped. That lets a failed start, restart and the destructor share it.
void djReceivers::stop()
{
    if (m_titlePage != nullptr)
    {
        pageloDestroy(m_titlePage);
        m_titlePage = nullptr;
    }
    if (m_icy)
    {
        m_icy->stop();
        // The thread has to finish before reset destroys the object it runs in.
        m_icy->join();
        m_icy.reset();
    }
    if (m_framed)
    {
        m_framed->stop();
        m_framed->join();
        m_framed.reset();
    }
}

void djReceivers::restart()
{
    stop();
    start();
}

int djReceivers::icyPort() const
{
    // Gives the port the receiver reports, not the configured one; 0 means it is not running.
    return m_icy ? m_icy->localPort() : 0;
}

int djReceivers::framedPort() const
{
    return m_framed ? m_framed->localPort() : 0;
}
