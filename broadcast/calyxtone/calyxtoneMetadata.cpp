#include "broadcast/calyxtone/calyxtoneMetadata.h"

#include "broadcast/broadcaster/serverConnect.h"
#include "broadcast/calyxtone/displayMetadataPattern.h"
#include "broadcast/calyxtone/titleUpdateRequest.h"
#include "config/access/config.h"
#include "metadata/filename/filenameMetadata.h"
#include "metadata/model/metadataText.h"
#include "runtime/logging/message.h"
#include "runtime/logging/processLogger.h"
#include "runtime/sync/quitFlag.h"
#include "runtime/text/logSafeText.h"
#include "runtime/text/stringUtil.h"
#include "runtime/xml/xmlNode.h"

#include <algorithm>
#include <ctime>
#include <thread>

namespace
{
// Records later than this are dropped rather than sent.
constexpr std::int64_t staleSeconds = 300;

const char* const logTag = "[CALYXTONEMETADATA] ";

void logError(const std::string& text)
{
    processLog(makeErrorMessage(logTag + text));
}

uniString::utf8 trimmed(const metadata& tags, const char* id)
{
    return stripWhitespace(tags.valueText(id));
}

uniString::utf8 fromXml(const uniString::utf8& xml, const std::string& artistPath,
                        const std::string& albumPath, const std::string& titlePath, const char* kind)
{
    try
    {
        const auto root = xmlNode::parse(xml);
        return expandDisplayMetadataPattern(xmlNodeTextAt(root.get(), artistPath, ""),
                                            xmlNodeTextAt(root.get(), albumPath, ""),
                                            xmlNodeTextAt(root.get(), titlePath, ""), "", "");
    }
    catch (const std::exception& e)
    {
        processLog(
            makeErrorMessage(std::string("buildTitleUrlCould not parse ") + kind + " metadata " + e.what()));
    }
    catch (...)
    {
        processLog(makeErrorMessage(std::string("buildTitleUrlCould not parse ") + kind +
                                    " metadata due to unknown exception"));
    }
    return {};
}

} // namespace

calyxtoneMetadata::calyxtoneMetadata(const uniString::utf8& host, int port, const uniString::utf8& password)
    : calyxtoneMetadata(host, port, password, timing{})
{
}

calyxtoneMetadata::calyxtoneMetadata(const uniString::utf8& host, int port, const uniString::utf8& password,
                                     timing t)
    : m_host(host.toStdString()), m_port(port), m_password(password), m_timing(std::move(t))
{
}

void calyxtoneMetadata::queueMetadataRecord(const metadataRecord& record)
{
    m_queue.push(record);
}

metadataRecord calyxtoneMetadata::currentMetadata()
{
    stackLock guard(m_lock);
    return m_current;
}

std::pair<int, double> calyxtoneMetadata::metadataDelay()
{
    // The server puts a title into its listeners' streams where its source's
    // stream stands when the title arrives, and the stream sender holds
    // next to nothing outside the ring: only the correction is added.
    return {0, gConfig.calyxtonemetadatafudgefactor()};
}

std::int64_t calyxtoneMetadata::now() const
{
    return m_timing.now ? m_timing.now() : static_cast<std::int64_t>(std::time(nullptr));
}

std::int64_t calyxtoneMetadata::nowMilliseconds() const
{
    if (m_timing.now)
    {
        return m_timing.now() * 1000;
    }
    return dueClockMilliseconds();
}

std::int64_t calyxtoneMetadata::dueMilliseconds(const metadataRecord& record)
{
    return record.dueMilliseconds != 0 ? record.dueMilliseconds : std::int64_t{record.number} * 1000;
}

bool calyxtoneMetadata::pause(std::chrono::milliseconds length, bool wakeOnResend) const
{
    // Sleeps in short steps so that quit (and a resend, when asked) is seen soon.
    const auto end = std::chrono::steady_clock::now() + length;
    while (!quitRequested() && !(wakeOnResend && m_resend.load()))
    {
        const auto left = end - std::chrono::steady_clock::now();
        if (left <= std::chrono::milliseconds::zero())
        {
            return true;
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(50)));
    }
    return !quitRequested();
}

void calyxtoneMetadata::operator()()
{
    try
    {
        while (!quitRequested())
        {
            if (!serviceResend())
            {
                pause(m_timing.retry, false);
                continue;
            }
            metadataRecord record;
            if (!m_queue.popWithin(static_cast<int>(m_timing.step.count()), record))
            {
                continue;
            }
            while (!waitToSend(record) && !quitRequested())
            {
                pause(m_timing.retry, false);
            }
        }
    }
    catch (const std::exception& e)
    {
        logError(std::string("operator() - Fatal error ") + e.what());
    }
    catch (...)
    {
        logError("operator() - Fatal error unknown exception.");
    }
}

bool calyxtoneMetadata::serviceResend()
{
    if (!m_resend.exchange(false))
    {
        return true;
    }
    std::optional<metadataRecord> last;
    {
        stackLock guard(m_lock);
        last = m_lastDelivered;
    }
    if (!last || !m_streamUp.load())
    {
        return true;
    }
    try
    {
        processLog(makeInfoMessage(std::string(logTag) + "Sending metadata again after a reconnection"));
        sendTitle(buildTitleUrl(*last));
        m_resendRefusals = 0;
        return true;
    }
    catch (const titleRefused& e)
    {
        logError(std::string("waitToSend - ") + e.what() + titlePage());
        if (refusedTooOften(m_resendRefusals, "the title sent again"))
        {
            return true;
        }
    }
    catch (const std::exception& e)
    {
        logError(std::string("waitToSend - ") + e.what() + titlePage());
    }
    catch (...)
    {
        logError("waitToSend - Unknown exception");
    }
    m_resend.store(true);
    return false;
}

bool calyxtoneMetadata::waitToSend(const metadataRecord& record)
{
    {
        stackLock guard(m_lock);
        m_current = record;
    }
    try
    {
        for (;;)
        {
            if (quitRequested())
            {
                return true;
            }
            if (!serviceResend())
            {
                // The older title must reach the server before this one.
                return false;
            }
            const std::int64_t t = now();
            const std::int64_t due = dueMilliseconds(record);
            const std::int64_t early = due - nowMilliseconds();
            if (early > 0)
            {
                // Woken on time: a title a second late is a title of the
                // wrong audio.
                pause(std::min(m_timing.step, std::chrono::milliseconds(early)), true);
                continue;
            }
            if (t - due / 1000 > staleSeconds)
            {
                processLog(makeWarningMessage(std::string(logTag) + "Dropped stale metadata"));
                return true;
            }
            if (!m_streamUp.load())
            {
                // The stream presents it once it is up.
                deliver(record);
                return true;
            }
            const std::string request = buildTitleUrl(record);
            processLog(makeInfoMessage(std::string(logTag) + "Sending metadata"));
            sendTitle(request);
            m_recordRefusals = 0;
            deliver(record);
            return true;
        }
    }
    catch (const titleRefused& e)
    {
        logError(std::string("waitToSend - ") + e.what() + titlePage());
        if (refusedTooOften(m_recordRefusals, "the title"))
        {
            return true;
        }
    }
    catch (const std::exception& e)
    {
        logError(std::string("waitToSend - ") + e.what() + titlePage());
    }
    catch (...)
    {
        logError("waitToSend - Unknown exception");
    }
    return false;
}

std::string calyxtoneMetadata::titlePage() const
{
    return " (" + hostPort(m_host, m_port) + "/admin.cgi)";
}

bool calyxtoneMetadata::refusedTooOften(int& count, const char* what)
{
    if (++count < refusedTriesBeforeDrop)
    {
        return false;
    }
    count = 0;
    logError(std::string("Dropped ") + what + " after " + std::to_string(refusedTriesBeforeDrop) +
             " refused tries");
    return true;
}

void calyxtoneMetadata::deliver(const metadataRecord& record)
{
    stackLock guard(m_lock);
    m_lastDelivered = record;
}

void calyxtoneMetadata::sendTitle(const std::string& request)
{
    sendTitleUpdate(m_host, m_port, request, m_timing.replyTimeout);
}

uniString::utf8 calyxtoneMetadata::displayTitle(const metadataRecord& record) const
{
    if (record.metadataXml)
    {
        return fromXml(record.rawMetadata, "/metadata/song/artist", "/metadata/song/album",
                       "/metadata/song/name", "3901");
    }
    if (record.newMetadataXml)
    {
        return fromXml(record.rawMetadata, "/metadata/TPE1", "/metadata/TALB", "/metadata/TIT2", "3902");
    }
    if (record.plainTitle)
    {
        return record.text;
    }
    const metadata& tags = record.tags;
    if (!tags.titleMissing() && gConfig.usemetadata())
    {
        return expandDisplayMetadataPattern(trimmed(tags, "TPE1"), trimmed(tags, "TALB"),
                                            trimmed(tags, "TIT2"), trimmed(tags, "TYER"),
                                            trimmed(tags, "TCON"));
    }
    try
    {
        filenameMetadata fields;
        fields.setPattern(gConfig.metadatapattern());
        fields.parse(record.text);
        return expandDisplayMetadataPattern(fields["TPE1"], fields["TALB"], fields["TIT2"], fields["TYER"],
                                            fields["TCON"]);
    }
    catch (const std::exception& e)
    {
        processLog(makeErrorMessage(std::string("Failure converting filename to metadata ") + e.what()));
    }
    return titleFromFileName(record.text);
}

std::string calyxtoneMetadata::buildTitleUrl(const metadataRecord& record) const
{
    const uniString::utf8 title = displayTitle(record);
    processLog(makeInfoMessage(std::string(logTag) + "Metadata string [" + logSafeText(title.toStdString()) + "]"));
    return titleUpdateRequest(m_password, title);
}
