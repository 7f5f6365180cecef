#include "admin/vu/VUPush_impl.h"

#include "runtime/logging/processLogger.h"
#include "runtime/sync/quitFlag.h"

#include <algorithm>
#include <cstring>

namespace
{

const std::chrono::milliseconds partPeriod(100);
const std::chrono::milliseconds idlePeriod(1000);
const std::chrono::milliseconds blockedRetry(20);

} // namespace

VUPush::impl::impl(const std::string& directory, const std::string& suffix, const std::string& contentType,
                   int channel, std::chrono::milliseconds stallLimit, vuLevelTimeline& levels)
    : m_images(directory, suffix), m_partHeader("Content-Type: " + contentType + "\r\n\r\n"), m_channel(channel),
      m_levels(levels), m_client(bufferCapacity(), stallLimit)
{
    setThreadName(channel == 0 ? "vu left" : "vu right");
    processLog(makeInfoMessage("[VUPUSH] " + std::to_string(m_images.count()) + " VU images loaded for " +
                               (channel == 0 ? "left" : "right") + " channel"));
}

VUPush::impl::~impl() = default;

// Sized from what one write holds, so that a long content type or a large
// image can never overflow it.
std::uint32_t VUPush::impl::bufferCapacity() const
{
    const std::size_t part = std::strlen(boundary) + m_partHeader.size() + m_images.largestSize();
    return static_cast<std::uint32_t>(std::max(part, std::strlen(replyHeader)));
}

void VUPush::impl::setSocket(socketOps::tSOCKET s)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_client.attach(s);
    if (m_client.attached())
    {
        m_client.buffer().writeTHROW(replyHeader, false);
    }
    m_wake.notify_all();
}

void VUPush::impl::stopRunning()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_running = false;
    m_wake.notify_all();
}

void VUPush::impl::writeNextPart()
{
    sendBuffer& out = m_client.buffer();
    const vuLevelTimeline::levels now = m_levels.at(vuLevelTimeline::nowNs());
    const int level = m_channel == 0 ? now.left : now.right;
    const std::string& image = m_images.forLevel(level < 0 ? 0 : level);
    out.writeTHROW(boundary, false);
    out.writeTHROW(m_partHeader.data(), m_partHeader.size(), false);
    out.writeTHROW(image.data(), image.size(), false);
}

int VUPush::impl::operator()()
{
    std::unique_lock<std::mutex> guard(m_lock);
    while (m_running && !quitRequested())
    {
        if (!m_client.attached() || m_images.empty())
        {
            m_wake.wait_for(guard, idlePeriod);
            continue;
        }
        switch (m_client.sendPending())
        {
        case vuClient::sendResult::sent:
            break;
        case vuClient::sendResult::wouldBlock:
            m_wake.wait_for(guard, blockedRetry);
            break;
        case vuClient::sendResult::failed:
            m_lines.log(makeInfoMessage("[VUPUSH] Socket error"), "[VUPUSH] Socket error", "");
            m_client.detach();
            break;
        case vuClient::sendResult::stalled:
            m_lines.log(makeWarningMessage("[VUPUSH] Client stopped reading and was dropped"),
                        "[VUPUSH] Client stopped reading and was dropped", "");
            m_client.detach();
            break;
        case vuClient::sendResult::nothingPending:
            m_client.buffer().reset();
            if (m_client.peerClosed())
            {
                m_lines.log(makeInfoMessage("[VUPUSH] Socket error"), "[VUPUSH] Socket error", "");
                m_client.detach();
                break;
            }
            m_wake.wait_for(guard, partPeriod, [this] { return !m_running; });
            // A client that came meanwhile still has its reply header to get.
            if (m_running && m_client.attached() && m_client.buffer().pending() == 0)
            {
                m_client.buffer().reset();
                writeNextPart();
            }
            break;
        }
    }
    m_client.detach();
    return 0;
}
